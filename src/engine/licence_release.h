#pragma once

#include <cstdint>

#include <string>

#include "core/datetime.h"
#include "core/error.h"

namespace kova::db {
class Attachment;
}

namespace kova::engine {

// The manual release of a licence that the database still shows as held: a check-in
// record ("IN", COUNTER -1) at returnTime for the session of checkout record outKey,
// keyed from the server's SEQ_LOGKEY and stamped with the server's CURRENT_TIMESTAMP.
// CONTENT is "ACTIVATED" for a borrowed licence (the builder then treats it as its
// return), otherwise "MANUAL RESET".
//
// The record is written to the server in a transaction of its own and committed; then
// the same record, under the same key, is written to the cache so that the window can
// show the release at once. The cache row carries the zero date-time as REPLTIME: the
// replication takes the newest cached REPLTIME as the point up to which it has copied
// the server, and a server stamp here would let it pass over server rows not yet
// copied. The next pass replaces the row with the server's own (same values, the
// server's REPLTIME). Should the cache write fail, the server row stands and
// replication brings it over.
//
// Returns false, writing nothing, when the cache has no record under outKey. A return
// before the checkout or after now would close the session with a negative length or
// in the future, and every report would count the product one lower over the gap: it
// is refused with a ReleaseTimeError, writing nothing. Database errors propagate; the
// server write is then rolled back unless it was committed.
bool ReleaseLicence(db::Attachment& server, db::Attachment& cache, int32_t outKey, TDateTime returnTime,
                    bool borrowed, TDateTime now);

// The return time lies before the checkout or after now.
class ReleaseTimeError : public Error {
  public:
    using Error::Error;
};

// The texts that tell the operator why a return time is refused, or the empty text
// when checkout <= returnTime <= now.
std::string ReleaseTimeProblem(TDateTime checkout, TDateTime returnTime, TDateTime now);

}  // namespace kova::engine
