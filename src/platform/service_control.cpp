/*
 * Gives the service control interface its out-of-line virtual destructor.
 */
#include "platform/service_control.h"

namespace kova::platform {

ServiceControl::~ServiceControl() = default;

}  // namespace kova::platform
