#include "service/worker/worker.h"
#include "collector/pass.h"
#include "core/text.h"
#include "service/settings/settings.h"
