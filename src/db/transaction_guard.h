#pragma once

#include <memory>

#include "db/transaction.h"

namespace kova::db {

class Attachment;

// One unit of work and the transaction it owns. The guard starts the transaction and
// rolls it back when it goes out of scope without commit(), so a unit that throws leaves
// nothing half written. It never adopts work in progress: a transaction that is active
// already is refused (kova::Error), so nothing the guard did not start is ended by it.
// A rollback that fails because the connection went away is swallowed there: the engine
// ends the transaction with the connection.
//
//   TransactionGuard work(attachment);            // a transaction of its own
//   Statement q(attachment, work.transaction(), "...");
//   ... q.execute() ...
//   work.commit();   // a hard commit; without it, the destructor rolls back
//
// A caller whose statements are prepared once on a Transaction object of its own
// (bound to it for their lifetime) passes that object instead; it must not be active.
class TransactionGuard {
  public:
    // Starts a new transaction on attachment, owned by the guard.
    explicit TransactionGuard(Attachment& attachment, TransactionOptions options = {});
    // Starts transaction, which must not be active.
    explicit TransactionGuard(Transaction& transaction);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;

    // Ends the work; the guard then does nothing more.
    void commit();
    // Ends the work now (errors of a lost connection swallowed, as in the destructor).
    void rollback();

    Transaction& transaction() const { return *transaction_; }

  private:
    std::unique_ptr<Transaction> owned_;
    Transaction* transaction_;
    bool done_ = false;
};

// Rolls back transaction when it is active, swallowing the errors of a connection that
// went away. For the end of a failed unit whose transaction outlives it.
void rollbackQuietly(Transaction& transaction);

}  // namespace kova::db
