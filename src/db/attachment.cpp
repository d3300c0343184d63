/*
 * Opens, creates, closes and drops a Firebird connection and runs parameterless SQL on it.
 * attach() and create() turn the parameters into a parameter block, and store the handle, the
 * parameters and a new generation number only once the engine has reported success. detach() and
 * dropDatabase() first unprepare the registered statements, then abandon the registered
 * transactions, and only then touch the connection. Errors travel through the calling thread's
 * status object, which check() turns into a DbError.
 */
#include "db/attachment.h"

#include <algorithm>

#include "core/error.h"
#include "db/db_error.h"
#include "db/firebird_api.h"
#include "db/statement.h"
#include "db/transaction.h"

namespace kova::db {

using detail::check;
using detail::status;

namespace {

// Builds the database parameter block of an attach or create.
std::vector<unsigned char> buildDpb(const ConnectParams& p, const CreateOptions* create) {
    // The builder is an engine object that must be disposed by hand, so the calls that can throw
    // sit in a try block and both ways out dispose it. Empty user, password and role are left out
    // of the block rather than sent as empty strings.
    auto& st = status();
    Firebird::IXpbBuilder* dpb = detail::util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
    check(st);
    std::vector<unsigned char> out;
    try {
        dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
        check(st);
        if (!p.userName.empty()) {
            dpb->insertString(&st, isc_dpb_user_name, p.userName.c_str());
            check(st);
        }
        if (!p.password.empty()) {
            dpb->insertString(&st, isc_dpb_password, p.password.c_str());
            check(st);
        }
        if (!p.roleName.empty()) {
            dpb->insertString(&st, isc_dpb_sql_role_name, p.roleName.c_str());
            check(st);
        }
        dpb->insertString(&st, isc_dpb_lc_ctype, p.charSet.empty() ? "UTF8" : p.charSet.c_str());
        check(st);
        if (p.pageBuffers > 0) {
            dpb->insertInt(&st, isc_dpb_num_buffers, static_cast<int>(p.pageBuffers));
            check(st);
        }
        // Only a new database takes a default character set and a page size; attach() passes null
        // here.
        if (create != nullptr) {
            dpb->insertString(&st, isc_dpb_set_db_charset, create->defaultCharSet.c_str());
            check(st);
            dpb->insertInt(&st, isc_dpb_page_size, static_cast<int>(create->pageSize));
            check(st);
        }
        const unsigned len = dpb->getBufferLength(&st);
        check(st);
        const unsigned char* buf = dpb->getBuffer(&st);
        check(st);
        // The bytes belong to the builder, so they are copied before dispose() frees them.
        out.assign(buf, buf + len);
    } catch (...) {
        dpb->dispose();
        throw;
    }
    dpb->dispose();
    return out;
}

}  // namespace

Attachment::Attachment() = default;

Attachment::~Attachment() {
    // A destructor must not throw, so a failed detach ends in dropping the handle. Transactions
    // and statements may outlive the attachment; clearing their back pointers afterwards keeps
    // them from reaching into a destroyed object.
    try {
        detach();
    } catch (...) {
        releaseHandle();
    }
    for (Transaction* t : transactions_) {
        t->attachment_ = nullptr;
    }
    for (Statement* st : statements_) {
        st->attachment_ = nullptr;
    }
}

void Attachment::attach(const ConnectParams& params) {
    if (connected()) {
        throw kova::Error("The database connection is open already");
    }
    const auto dpb = buildDpb(params, nullptr);
    auto& st = status();
    Firebird::IAttachment* att = detail::provider()->attachDatabase(
        &st, params.database.c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
    // Throws before any member changes, so a failed attach leaves the old params_ and generation_
    // and connected() still false.
    check(st);
    handle_ = att;
    params_ = params;
    // A statement prepared under generation 1 can see after a second attach that the number is now
    // 2 and that its prepared form belongs to a closed connection.
    ++generation_;
}

void Attachment::create(const ConnectParams& params, const CreateOptions& options) {
    if (connected()) {
        throw kova::Error("The database connection is open already");
    }
    const auto dpb = buildDpb(params, &options);
    auto& st = status();
    Firebird::IAttachment* att = detail::provider()->createDatabase(
        &st, params.database.c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
    check(st);
    handle_ = att;
    params_ = params;
    ++generation_;
}

void Attachment::releaseStatements() {
    // Cursors and statements must go while the connection is still there: the client
    // library cannot close them afterwards.
    for (Statement* st : statements_) {
        // The loop walks statements_ itself, so unprepare() must not register or unregister a
        // statement.
        st->unprepare();
    }
}

void Attachment::endTransactions() {
    for (Transaction* t : transactions_) {
        // As above, abandon() must leave transactions_ unchanged while this loop runs.
        t->abandon();
    }
}

void Attachment::releaseHandle() {
    // Gives up the interface reference without asking the engine to detach; the way out when a
    // proper detach has failed.
    if (handle_ != nullptr) {
        handle_->release();
        handle_ = nullptr;
    }
}

void Attachment::detach() {
    if (!connected()) {
        return;
    }
    releaseStatements();
    endTransactions();
    // Fetched only after the two calls above, because status() clears and returns the same object
    // for each use on this thread.
    auto& st = status();
    handle_->detach(&st);
    if (st.getState() & Firebird::IStatus::STATE_ERRORS) {
        // A connection that is already gone cannot be closed; let it go.
        try {
            check(st);
        } catch (const DbError& e) {
            // The handle goes whatever the error was, so connected() is false even when the error
            // is passed on to the caller.
            releaseHandle();
            if (!e.isConnectionLost()) {
                throw;
            }
            return;
        }
    }
    handle_ = nullptr;  // a successful detach releases the interface
}

void Attachment::dropDatabase() {
    if (!connected()) {
        throw kova::Error("The database connection is not open");
    }
    releaseStatements();
    endTransactions();
    auto& st = status();
    handle_->dropDatabase(&st);
    // On failure the handle stays and the attachment is still connected, but its statements are
    // already unprepared and its transactions abandoned.
    check(st);
    handle_ = nullptr;
}

void Attachment::cancelOperation() {
    Firebird::IAttachment* h = handle_;
    if (h == nullptr) {
        return;
    }
    // The status object is per thread, so a call from another thread doesn't overwrite the errors
    // of the statement being cancelled. It is not checked afterwards, which is how errors are
    // ignored.
    auto& st = status();
    h->cancelOperation(&st, fb_cancel_raise);
}

void Attachment::abortConnection() {
    Firebird::IAttachment* h = handle_;
    if (h == nullptr) {
        return;
    }
    auto& st = status();
    h->cancelOperation(&st, fb_cancel_abort);
}

void Attachment::executeImmediate(Transaction& transaction, std::string_view sql) {
    if (!connected()) {
        throw kova::Error("The database connection is not open");
    }
    if (!transaction.active()) {
        throw kova::Error("The transaction is not active");
    }
    // The length is passed along with the text, so the view needs no terminating null. The 3 in
    // the call is the SQL dialect, the same as in buildDpb(); the null arguments stand for no
    // parameters and no result.
    const std::string text(sql);
    auto& st = status();
    handle_->execute(&st, transaction.handle(), static_cast<unsigned>(text.size()), text.c_str(), 3, nullptr,
                     nullptr, nullptr, nullptr);
    check(st);
}

void Attachment::registerTransaction(Transaction* t) {
    transactions_.push_back(t);
}

void Attachment::registerStatement(Statement* s) {
    statements_.push_back(s);
}

void Attachment::unregisterStatement(Statement* s) {
    // Removing a pointer that is not in the list does nothing.
    statements_.erase(std::remove(statements_.begin(), statements_.end(), s), statements_.end());
}

void Attachment::unregisterTransaction(Transaction* t) {
    transactions_.erase(std::remove(transactions_.begin(), transactions_.end(), t), transactions_.end());
}

}  // namespace kova::db
