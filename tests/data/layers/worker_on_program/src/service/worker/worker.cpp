#include "service/service_cli.h"
