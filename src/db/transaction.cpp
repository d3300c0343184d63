/*
 * Wraps a Firebird transaction handle whose being non-null is what "active" means. Starting needs
 * a connected attachment, and the commit and rollback calls throw unless the transaction is
 * active. Engine errors land in a status object that check turns into exceptions, so the handle is
 * changed with care around those checks.
 */
#include "db/transaction.h"

#include <vector>

#include "core/error.h"
#include "db/attachment.h"
#include "db/firebird_api.h"

namespace kova::db {

using detail::check;
using detail::status;

Transaction::Transaction(Attachment& attachment, TransactionOptions options)
    : attachment_(&attachment), options_(options) {
    attachment_->registerTransaction(this);
}

Transaction::~Transaction() {
    abandon();
    if (attachment_ != nullptr) {
        attachment_->unregisterTransaction(this);
    }
}

void Transaction::start() {
    if (active()) {
        throw kova::Error("The transaction is active already");
    }
    if (attachment_ == nullptr || !attachment_->connected()) {
        throw kova::Error("The database connection is not open");
    }
    // The default options give version3, write, nowait, read_committed, rec_version. The record
    // version flag belongs to read committed only, so the concurrency branch leaves it out.
    std::vector<unsigned char> tpb{isc_tpb_version3};
    tpb.push_back(options_.access == Access::Read ? isc_tpb_read : isc_tpb_write);
    tpb.push_back(options_.wait ? isc_tpb_wait : isc_tpb_nowait);
    if (options_.readCommitted) {
        tpb.push_back(isc_tpb_read_committed);
        tpb.push_back(options_.recordVersion ? isc_tpb_rec_version : isc_tpb_no_rec_version);
    } else {
        tpb.push_back(isc_tpb_concurrency);
    }
    auto& st = status();
    Firebird::ITransaction* t =
        attachment_->handle()->startTransaction(&st, static_cast<unsigned>(tpb.size()), tpb.data());
    check(st);
    // Reached only when the start succeeded; a failed start leaves the object inactive and the
    // serial unchanged.
    handle_ = t;
    ++serial_;
}

void Transaction::ensureStarted() {
    if (!active()) {
        start();
    }
}

void Transaction::commit() {
    if (!active()) {
        throw kova::Error("The transaction is not active");
    }
    auto& st = status();
    handle_->commit(&st);
    check(st);
    // A failed commit throws before this line, so the transaction still counts as active and can
    // be rolled back.
    handle_ = nullptr;
}

void Transaction::rollback() {
    if (!active()) {
        throw kova::Error("The transaction is not active");
    }
    auto& st = status();
    handle_->rollback(&st);
    if (st.getState() & Firebird::IStatus::STATE_ERRORS) {
        // The transaction is unusable either way; do not keep a dead handle.
        handle_->release();
        handle_ = nullptr;
        // Throws only after the handle is cleared, so the object can be started again.
        check(st);
    }
    handle_ = nullptr;
}

void Transaction::commitRetaining() {
    if (!active()) {
        throw kova::Error("The transaction is not active");
    }
    auto& st = status();
    handle_->commitRetaining(&st);
    check(st);
}

void Transaction::rollbackRetaining() {
    if (!active()) {
        throw kova::Error("The transaction is not active");
    }
    auto& st = status();
    handle_->rollbackRetaining(&st);
    check(st);
}

// Works like rollback but drops errors, and does nothing when inactive, so the destructor can call
// it unconditionally.
void Transaction::abandon() {
    if (handle_ == nullptr) {
        return;
    }
    auto& st = status();
    handle_->rollback(&st);
    if (st.getState() & Firebird::IStatus::STATE_ERRORS) {
        handle_->release();
    }
    handle_ = nullptr;
}

}  // namespace kova::db
