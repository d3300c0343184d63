#include "db/transaction_guard.h"

#include <exception>

#include "core/error.h"
#include "db/attachment.h"

namespace kova::db {

TransactionGuard::TransactionGuard(Attachment& attachment, TransactionOptions options)
    : owned_(std::make_unique<Transaction>(attachment, options)), transaction_(owned_.get()) {
    transaction_->start();
}

TransactionGuard::TransactionGuard(Transaction& transaction) : transaction_(&transaction) {
    if (transaction_->active()) {
        // Work that someone else started is not this unit's to commit or roll back.
        throw kova::Error("A unit of work needs a transaction of its own; this one is active already");
    }
    transaction_->start();
}

TransactionGuard::~TransactionGuard() {
    rollback();
}

void TransactionGuard::commit() {
    transaction_->commit();
    // Set only once the commit has returned, so a throwing commit still gets rolled back by the
    // destructor.
    done_ = true;
}

void TransactionGuard::rollback() {
    if (done_) {
        return;
    }
    done_ = true;
    rollbackQuietly(*transaction_);
}

void rollbackQuietly(Transaction& transaction) {
    try {
        if (transaction.active() && transaction.attachment().connected()) {
            transaction.rollback();
        }
    } catch (const std::exception&) {
        // The connection is going; its transactions end with it.
    }
}

}  // namespace kova::db
