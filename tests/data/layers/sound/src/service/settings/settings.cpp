#include "service/settings/settings.h"
#include "core/text.h"
#include "db/module.h"
