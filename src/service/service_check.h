#pragma once

#include <ostream>

namespace kova::service {

// kova_service --check: reads the service's settings and writes one line per check
// ("OK  …" or "NG  …"): the log is readable (its size and the time of its last timed
// line), the database answers with schema 1.9 or later, the service user can read
// both, lmutil runs and answers, the SMTP server of the notices answers. A check that
// is not configured (no lmutil, no mail settings) passes with "--". Returns 0 when
// every check passed, 1 otherwise.
int runCheck(std::ostream& out);

}  // namespace kova::service
