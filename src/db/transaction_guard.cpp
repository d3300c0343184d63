/*
 * Ties a unit of work to a scope through one flag, which tells the destructor whether anything is
 * left to roll back.
 */
#include "db/transaction_guard.h"

#include <exception>

#include "db/attachment.h"

namespace kova::db {

TransactionGuard::TransactionGuard(Transaction& transaction) : transaction_(&transaction) {
    transaction_->ensureStarted();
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

void TransactionGuard::commitRetaining() {
    transaction_->commitRetaining();
    done_ = true;
}

void TransactionGuard::rollback() {
    if (done_) {
        return;
    }
    done_ = true;
    try {
        if (transaction_->active() && transaction_->attachment().connected()) {
            transaction_->rollback();
        }
    } catch (const std::exception&) {
        // The connection is going; its transactions end with it.
    }
}

}  // namespace kova::db
