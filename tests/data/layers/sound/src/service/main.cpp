#include "service/cli.h"
#include "service/worker/worker.h"
