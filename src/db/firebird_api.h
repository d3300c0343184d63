#pragma once
// Access to the Firebird 3 OO API shared by the database layer. Not part of the public
// interface of kova_db: only its own .cpp files include it.

#include <firebird/Interface.h>
#include <ibase.h>

#include <string_view>

namespace kova::db::detail {

Firebird::IMaster* master();
Firebird::IProvider* provider();
Firebird::IUtil* util();

// A status object of this thread, cleared and ready for one API call. The returned
// wrapper is reused by every call on the thread; call check() right after the call.
Firebird::CheckStatusWrapper& status();

// Throws DbError with the engine's message when the thread's status holds an error.
void check(Firebird::CheckStatusWrapper& st);

// Throws DbError built from the status (which must hold an error).
[[noreturn]] void raise(Firebird::IStatus* st);

// Points the client library at KOVA's Firebird root folder (embedded engine settings)
// unless FIREBIRD is already set. Must run before the first call into the client.
void prepareEnvironment();

}  // namespace kova::db::detail
