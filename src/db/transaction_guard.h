#pragma once

#include "db/transaction.h"

namespace kova::db {

// One unit of work on a transaction: the guard starts the transaction (unless it is
// active already) and rolls it back when it goes out of scope without commit(), so a
// unit that throws leaves nothing half written. A rollback that fails because the
// connection went away is swallowed there: the engine ends the transaction with the
// connection.
//
//   TransactionGuard work(trans);
//   ... statements in trans ...
//   work.commit();   // without it, the destructor rolls back
class TransactionGuard {
  public:
    explicit TransactionGuard(Transaction& transaction);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;

    // Ends the work; the guard then does nothing more.
    void commit();
    // Ends the work and keeps the transaction context (the transaction stays active).
    void commitRetaining();
    // Ends the work now (errors of a lost connection swallowed, as in the destructor).
    void rollback();

    Transaction& transaction() const { return *transaction_; }

  private:
    Transaction* transaction_;
    bool done_ = false;
};

}  // namespace kova::db
