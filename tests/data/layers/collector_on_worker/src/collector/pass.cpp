#include "service/worker/worker.h"
