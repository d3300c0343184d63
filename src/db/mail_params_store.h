#pragma once

#include <optional>
#include <string>

namespace kova::db {

class Attachment;

// The notice mail's settings: the one MAILPARAMS row (IDKEY 1).
struct MailParams {
    std::string server;
    std::optional<int> port;  // empty: no port stored
    int userAuth = 0;         // 0 none, 1 SASL, 2 AUTH LOGIN
    std::string user;
    std::string password;  // in the clear: kept in memory only
    std::string sender;
    std::string subject;
    std::string body;
    bool operator==(const MailParams&) const = default;
};

// The one writer of MAILPARAMS on the server database. The password is stored in the
// protected form of the settings files; a value an earlier installation stored in the
// plain form "[password]" is still read. Each call is a unit of work with a transaction
// of its own, committed for good before it returns; a failure changes nothing and
// throws.
class MailParamsStore {
  public:
    // On the server attachment, which must outlive the store and be connected when a
    // call is made.
    explicit MailParamsStore(Attachment& server);

    // The row with IDKEY 1, or nothing when there is none.
    std::optional<MailParams> read();
    // Writes the row with IDKEY 1, whether it was there or not.
    void write(const MailParams& params);

  private:
    Attachment& server_;
};

}  // namespace kova::db
