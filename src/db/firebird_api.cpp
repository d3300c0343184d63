/*
 * Gives the rest of the database code its access to the Firebird client library and turns the
 * library's errors into DbError. The first use of master() sets up the environment, fetches the
 * root interface and registers the engine's shutdown at exit; provider(), util() and the
 * per-thread status objects are all obtained through it. A caller takes status(), makes an engine
 * call with it and passes it to check(), which leaves it to raise() to build the exception. The
 * DbError tests then sort failures by the engine codes collected there.
 */
#include "db/firebird_api.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "db/db_error.h"

extern "C" Firebird::IMaster* ISC_EXPORT fb_get_master_interface();

namespace kova::db {

bool DbError::hasCode(intptr_t gdsCode) const {
    // Looks through all codes and not just the first, since the telling one may stand behind a
    // more general one.
    for (auto c : gdsCodes_) {
        if (c == gdsCode) {
            return true;
        }
    }
    return false;
}

bool DbError::isLockConflict() const {
    return hasCode(isc_lock_conflict) || hasCode(isc_update_conflict) || hasCode(isc_deadlock);
}

bool DbError::isConnectionLost() const {
    return hasCode(isc_network_error) || hasCode(isc_net_read_err) || hasCode(isc_net_write_err) ||
           hasCode(isc_shutdown) || hasCode(isc_att_shutdown) || hasCode(isc_conn_lost) ||
           hasCode(isc_lost_db_connection) || hasCode(isc_bad_db_handle);
}

bool DbError::isRowFault() const {
    // Anything the database itself suffers (I/O, a full disk, a read-only or locked file,
    // a lost connection, a conflict with another transaction) is not the row's fault,
    // whatever else the status vector says.
    if (isConnectionLost() || isLockConflict() || hasCode(isc_io_error) || hasCode(isc_io_write_err) ||
        hasCode(isc_io_read_err) || hasCode(isc_read_only_database) || hasCode(isc_read_only_trans) ||
        hasCode(isc_read_only_field) || hasCode(isc_no_priv) || hasCode(isc_db_corrupt) ||
        hasCode(isc_bug_check)) {
        return false;
    }
    // Reached only when none of the codes above is present. A vector with both
    // isc_unique_key_violation and isc_lock_conflict has thus already given false.
    static constexpr intptr_t rowCodes[] = {
        isc_no_dup,
        isc_unique_key_violation,
        isc_foreign_key,
        isc_check_constraint,
        isc_not_valid,
        isc_not_valid_for_var,
        isc_arith_except,
        isc_string_truncation,
        isc_numeric_out_of_range,
        isc_convert_error,
        isc_malformed_string,
        isc_transliteration_failed,
        isc_date_range_exceeded,
        isc_expression_eval_err,
        isc_except,
        isc_except2,
    };
    for (intptr_t c : rowCodes) {
        if (hasCode(c)) {
            return true;
        }
    }
    // An unlisted code counts as the database's fault, so a caller does not go on writing rows
    // after an error nobody has classified.
    return false;
}

namespace detail {

namespace {

std::once_flag envOnce;

bool isRootFolder(const std::filesystem::path& p) {
    std::error_code ec;
    // The error_code overloads make an unreadable path count as "not a root folder" instead of
    // throwing.
    return std::filesystem::exists(p / "firebird.conf", ec) && std::filesystem::exists(p / "plugins", ec);
}

}  // namespace

void prepareEnvironment() {
    // Runs once per process, even when several threads arrive together. A FIREBIRD value set from
    // outside wins; otherwise the first candidate that looks like a root folder is taken, the
    // install folder before the build folder. If neither fits, the variable stays unset.
    std::call_once(envOnce, [] {
        const char* current = std::getenv("FIREBIRD");
        if (current != nullptr && *current != '\0') {
            return;
        }
        for (const char* candidate : {KOVA_FIREBIRD_ROOT_INSTALL, KOVA_FIREBIRD_ROOT_BUILD}) {
            if (isRootFolder(candidate)) {
                ::setenv("FIREBIRD", candidate, 0);
                return;
            }
        }
    });
}

namespace {

// The embedded engine runs threads of its own; a process that leaves without shutting
// it down can hang or crash in the library's exit handlers.
void shutdownEngine() {
    // Uses a status object of its own because status() keeps its object in thread-local storage,
    // which the exiting thread has already destroyed when atexit handlers run.
    Firebird::IMaster* m = fb_get_master_interface();
    Firebird::IStatus* raw = m->getStatus();
    Firebird::CheckStatusWrapper st(raw);
    m->getDispatcher()->shutdown(&st, 5000, fb_shutrsn_app_stopped);
    raw->dispose();
}

}  // namespace

Firebird::IMaster* master() {
    // A function-local static is initialised once, also with several threads, so the shutdown
    // handler is registered a single time. The environment must be ready before the library is
    // first called.
    static Firebird::IMaster* m = [] {
        prepareEnvironment();
        Firebird::IMaster* fb = fb_get_master_interface();
        std::atexit(shutdownEngine);
        return fb;
    }();
    return m;
}

Firebird::IProvider* provider() {
    static Firebird::IProvider* p = master()->getDispatcher();
    return p;
}

Firebird::IUtil* util() {
    static Firebird::IUtil* u = master()->getUtilInterface();
    return u;
}

namespace {

struct ThreadStatus {
    // Must stay declared before wrapper, which is constructed from it. The struct owns the raw
    // status and disposes it when its thread ends, hence no copying.
    Firebird::IStatus* raw;
    Firebird::CheckStatusWrapper wrapper;
    ThreadStatus() : raw(master()->getStatus()), wrapper(raw) {}
    ~ThreadStatus() { raw->dispose(); }
    ThreadStatus(const ThreadStatus&) = delete;
    ThreadStatus& operator=(const ThreadStatus&) = delete;
};

}  // namespace

Firebird::CheckStatusWrapper& status() {
    thread_local ThreadStatus ts;
    // Clears what the previous call left behind. Each call on a thread returns the same object, so
    // an error has to be checked before status() is called again.
    ts.wrapper.init();
    return ts.wrapper;
}

void check(Firebird::CheckStatusWrapper& st) {
    // Only errors throw; a status that carries nothing but warnings passes.
    if (st.getState() & Firebird::IStatus::STATE_ERRORS) {
        raise(&st);
    }
}

void raise(Firebird::IStatus* st) {
    // The buffer starts out zero-filled, so if nothing is written to it the message is empty and
    // the fallback text below is used.
    std::vector<char> buffer(4096);
    util()->formatStatus(buffer.data(), static_cast<unsigned>(buffer.size()), st);
    std::string message(buffer.data());
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }

    std::vector<intptr_t> codes;
    const intptr_t* v = st->getErrors();
    int sqlCode = 0;
    if (v != nullptr) {
        // The vector is a list of (argument type, value) pairs ending with isc_arg_end.
        while (v[0] != isc_arg_end) {
            // Other argument types, such as strings that fill in the message, are stepped over.
            // The pairs (gds, A), (string, p), (gds, B) followed by the end mark give the codes A
            // and B, in that order.
            if (v[0] == isc_arg_gds) {
                codes.push_back(v[1]);
            }
            v += 2;
        }
        sqlCode = isc_sqlcode(st->getErrors());
    }
    if (message.empty()) {
        message = "Firebird error";
    }
    throw DbError(message, std::move(codes), sqlCode);
}

}  // namespace detail
}  // namespace kova::db
