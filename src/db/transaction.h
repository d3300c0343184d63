#pragma once

#include <cstdint>

namespace Firebird {
class ITransaction;
}

namespace kova::db {

class Attachment;

enum class Access { Read, Write };

// Parameters of a transaction. The defaults are the ones the programs use: no wait on
// lock conflicts, read committed with record versions.
struct TransactionOptions {
    Access access = Access::Write;
    bool wait = false;
    bool readCommitted = true;
    bool recordVersion = true;
};

// A transaction on one attachment, started and ended as often as needed. Several
// transactions may be active on one attachment at a time. A transaction that is
// active when its object is destroyed, or when its attachment detaches, is rolled back.
class Transaction {
  public:
    Transaction(Attachment& attachment, TransactionOptions options = {});
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Starts the transaction; throws when it is active already or the attachment is
    // not connected.
    void start();
    // Starts it unless it is active.
    void ensureStarted();

    void commit();
    void rollback();
    // End the work but keep the transaction context (and the transaction active).
    void commitRetaining();
    void rollbackRetaining();

    bool active() const { return handle_ != nullptr; }
    const TransactionOptions& options() const { return options_; }
    Attachment& attachment() const { return *attachment_; }
    Firebird::ITransaction* handle() const { return handle_; }
    // Counts the starts, so that cursors know whether the transaction they ran in ended.
    uint64_t serial() const { return serial_; }

  private:
    friend class Attachment;
    // Ends the transaction without reporting errors: used when the connection closes.
    void abandon();

    Attachment* attachment_;
    TransactionOptions options_;
    Firebird::ITransaction* handle_ = nullptr;
    uint64_t serial_ = 0;
};

}  // namespace kova::db
