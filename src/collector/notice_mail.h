#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova {
class EventSink;
}
namespace kova::db {
class Attachment;
class TDBModule;
class Transaction;
}  // namespace kova::db

namespace kova::collector {

// How the SMTP client logs in (MAILPARAMS.USERAUTH).
enum class SmtpAuth { None = 0, Sasl = 1, Login = 2 };

// How MAILPARAMS.USERAUTH asks the client to log in; `otherwise` for a value it does
// not know.
SmtpAuth SmtpAuthOf(int64_t userAuth, SmtpAuth otherwise);

// The SMTP connection of the notices.
//
// STARTTLS is used whenever the server offers it, and then the certificate chain
// and the host name are verified against the system's trusted certificates, or
// against the CA file named by $KOVA_SMTP_CAFILE when that is set (for a site CA
// or tests). SASL takes the first of LOGIN, PLAIN, DIGEST-MD5, CRAM-MD5 that the
// server offers; AUTH LOGIN allows only LOGIN.
struct SmtpSettings {
    std::string host;
    int port = 25;
    SmtpAuth auth = SmtpAuth::None;
    std::string user;
    std::string password;  // clear text: kept in memory only, never reported
    long connectTimeoutMs = 5000;
    // An unattended service must not hang on a server that stops answering.
    long transferTimeoutMs = 60000;
};

// One message ready for the envelope.
struct OutgoingMail {
    std::string envelopeFrom;
    std::vector<std::string> recipients;
    std::string data;  // header and body, CR LF line ends
};

// A product whose notice may be due.
struct NoticeProduct {
    std::string product;
    int64_t licence = 0;
    int64_t threshold = 0;
    std::string email;
};

// The mail settings row.
struct NoticeTemplate {
    std::string sender;
    std::string subject;
    std::string body;
};

// %PRODUCT%, %LICENSE% and %THRESHOLD%, in any letter case, every occurrence.
std::string ExpandPlaceholders(std::string_view text, const NoticeProduct& p);

// Licences in use from (USERPC, COUNTER) rows in the order given: per holder,
// holders compared without regard to letter case, a positive counter adds one, a
// negative one removes one when the holder is present.
int64_t CountInUse(const std::vector<std::pair<std::string, int64_t>>& rows);

// One usage record as the count of licences in use reads it.
struct UsageChange {
    std::string userPc;
    int64_t counter = 0;   // +1 checkout, -1 checkin, 0 otherwise
    int64_t licences = 1;  // taken or returned
};

// Licences in use from usage records in the order given: per holder (compared without
// regard to letter case) a checkout adds its licences, a checkin takes its licences
// off what the holder has (never below none).
int64_t CountLicencesInUse(const std::vector<UsageChange>& rows);

// Addresses of a comma-separated list, trimmed, the empty ones dropped; an address
// written "name <addr>" gives addr.
std::vector<std::string> SplitAddresses(std::string_view list);

// The notice for a product: ISO-2022-JP text with its MIME header.
OutgoingMail BuildNotice(const NoticeTemplate& t, const NoticeProduct& p);

// Sends one message; throws kova::Error (with the reason nested) when it fails. With
// serverAnswer, the server's last reply line is put there, whether the send succeeded
// or failed.
void SendMail(const SmtpSettings& smtp, const OutgoingMail& mail, std::string* serverAnswer = nullptr);

// The first MAILPARAMS row as the notices use it: the SMTP connection (password
// unprotected) and the sender, subject and body templates. False without a row;
// throws on database errors. USERAUTH values other than 0, 1 and 2 keep smtp.auth.
bool ReadMailParams(db::Attachment& db, db::Transaction& read, SmtpSettings& smtp, NoticeTemplate& notice);

// The threshold notice check of the collection service.
class TNoticeMail {
  public:
    // Information events are written only while debugMode (the service's Debug
    // setting) is on; errors always.
    TNoticeMail(db::TDBModule& dm, EventSink& events, const bool& debugMode)
        : dm_(dm), events_(events), debugMode_(debugMode) {}

    // Counts the licences in use of every product with notices enabled since the
    // newest licence-manager start, mails a notice when a count first rises above
    // its threshold and keeps PRODUCT.SENT. Reports its errors; never throws.
    void NoticeCheck();
    // Mails the notice of one product; reports success, and failure unless `quiet`.
    // True when the server accepted the mail.
    bool SendNotice(const NoticeProduct& p, bool quiet = false);
    // Notices sent and notices that failed since this object was made.
    int64_t Sent() const { return sent_; }
    int64_t Failed() const { return failed_; }

    // The most checks a product whose notice keeps failing waits between two attempts.
    static constexpr int kMaxChecksBetweenAttempts = 16;

  private:
    void logExceptionChain(const std::exception& e);
    // A notice that could not be delivered is tried again at later checks, with waits
    // that double up to kMaxChecksBetweenAttempts; its failure is reported once, when it
    // first fails, and its delivery when it finally goes.
    struct Retry {
        int failures = 0;
        int wait = 0;  // checks to let pass before the next attempt
    };
    bool attemptDue(const std::string& product);
    std::map<std::string, Retry> retries_;
    // A product with notices on, its flag and its licences in use now.
    struct DueProduct {
        NoticeProduct p;
        int64_t sent = 0;
        int64_t inUse = 0;
    };
    // Reads the products with notices on, the mail settings and the counts in one read
    // transaction of its own. False when no notice can be due (no such product, no mail
    // settings, no start collected yet).
    bool readDue(std::vector<DueProduct>& due);

    db::TDBModule& dm_;
    EventSink& events_;
    const bool& debugMode_;
    SmtpSettings smtp_;
    NoticeTemplate template_;
    int64_t sent_ = 0;
    int64_t failed_ = 0;
};

}  // namespace kova::collector
