#include "db/module.h"
