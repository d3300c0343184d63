#include "collector/notice_mail.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "collector/iso2022jp.h"
#include "collector/usage_store.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/password.h"
#include "core/text.h"
#include "db/product_store.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"

namespace kova::collector {

namespace {

constexpr const char* kMailer = "kova_service";

// Replaces every occurrence of `key` (ASCII letters, any case) in text.
std::string replaceNoCase(std::string_view text, std::string_view key, const std::string& value) {
    // One pass from left to right; an inserted value is not scanned again, so a value that
    // contains the key cannot loop. The key must not be empty, since an empty match would leave i
    // where it is.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= key.size() && iequalsAscii(text.substr(i, key.size()), key)) {
            out += value;
            i += key.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The address of "name <addr>", or the whole trimmed text.
std::string addressOf(std::string_view entry) {
    const std::string t = trim(entry);
    // The last brackets count, so one inside the display name does no harm: "A <b> <c@d>" gives
    // "c@d". Without a proper pair, the whole trimmed entry is taken as the address.
    const auto open = t.rfind('<');
    const auto close = t.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        return trim(std::string_view(t).substr(open + 1, close - open - 1));
    }
    return t;
}

// The From: value. A non-ASCII display name becomes one encoded word (RFC 2047 phrase)
// and the address stays as it is: an address inside an encoded word is no address to
// a receiver. Text without an address in angle brackets is encoded whole.
std::string fromHeader(std::string_view sender) {
    const std::string t = trim(sender);
    if (isPlainAsciiHeaderText(t)) {
        return t;
    }
    const auto open = t.rfind('<');
    const auto close = t.rfind('>');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return encodedWord(t);
    }
    std::string name = trim(std::string_view(t).substr(0, open));
    // The quotes are header syntax, not part of the name. Inside an encoded word a receiver would
    // show them as text, so they come off here and go back on below for a plain ASCII name.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        name = trim(std::string_view(name).substr(1, name.size() - 2));
    }
    const std::string address = "<" + trim(std::string_view(t).substr(open + 1, close - open - 1)) + ">";
    if (name.empty()) {
        return address;
    }
    return (isPlainAsciiHeaderText(name) ? "\"" + name + "\"" : encodedWord(name)) + " " + address;
}

// Day and month names come from tables because the header needs the English ones whatever the
// locale of the process.
std::string rfc5322Date(std::time_t now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_gmtoff is in seconds east of UTC. 32400 gives 540 minutes and "+0900"; -12600 gives -210
    // and "-0330". The sign is printed separately because dividing a negative offset would put a
    // minus sign into both the hours and the minutes.
    const long offset = tm.tm_gmtoff / 60;
    const long absOffset = offset < 0 ? -offset : offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return buf;
}

// Two random words plus the time make the left part unique without any stored counter. The right
// part is the sender's domain, or this machine's host name when the sender has none, or
// "localhost" when that cannot be read either.
std::string messageId(const std::string& from, std::time_t now) {
    std::random_device rd;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08x%08x.%lld", rd(), rd(), static_cast<long long>(now));
    std::string domain;
    const auto at = from.rfind('@');
    if (at != std::string::npos && at + 1 < from.size()) {
        domain = from.substr(at + 1);
    } else {
        // Zero-filled and passed one byte short, so the name ends with NUL even when gethostname
        // had to truncate it.
        char host[256] = {};
        domain = gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' ? host : "localhost";
    }
    return "<" + std::string(buf) + "@" + domain + ">";
}

// LF, CR LF and CR all become CR LF; the text ends with a line break.
std::string crlfLines(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // CR LF is one line break: its LF is skipped here, or it would come out as a second,
            // empty line.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            out += "\r\n";
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    if (!out.ends_with("\r\n")) {
        out += "\r\n";
    }
    return out;
}

// Read position in a message that libcurl fetches piece by piece. The text is not owned and must
// outlive the transfer.
struct Reader {
    const std::string* data;
    size_t pos = 0;
};

// libcurl's read callback: hands over as much as fits into the buffer and moves on. Once
// everything has been given n is 0, which tells libcurl that the message is complete.
size_t readBody(char* buffer, size_t size, size_t nitems, void* userdata) {
    auto* r = static_cast<Reader*>(userdata);
    const size_t n = std::min(size * nitems, r->data->size() - r->pos);
    std::copy_n(r->data->data() + r->pos, n, buffer);
    r->pos += n;
    return n;
}

// call_once leaves the flag unset when the function throws, so after a failed initialisation the
// next mail tries again. Later callers pass straight through.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Error("libcurl を初期化出来ません");
        }
    });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string smtpUrl(const SmtpSettings& s) {
    std::string host = trim(s.host);
    if (host.find(':') != std::string::npos && !host.starts_with("[")) {
        host = "[" + host + "]";  // an IPv6 address
    }
    return "smtp://" + host + ":" + std::to_string(s.port > 0 ? s.port : 25);
}

}  // namespace

// Also used for the subject, so the same three placeholders work there and in the body.
std::string ExpandPlaceholders(std::string_view text, const NoticeProduct& p) {
    std::string out = replaceNoCase(text, "%PRODUCT%", p.product);
    out = replaceNoCase(out, "%LICENSE%", std::to_string(p.licence));
    return replaceNoCase(out, "%THRESHOLD%", std::to_string(p.threshold));
}

// For rows without a licence count: each one stands for a single licence.
int64_t CountInUse(const std::vector<std::pair<std::string, int64_t>>& rows) {
    std::vector<UsageChange> changes;
    changes.reserve(rows.size());
    for (const auto& [userPc, counter] : rows) {
        changes.push_back({userPc, counter, 1});
    }
    return CountLicencesInUse(changes);
}

// Replays the changes in the order given, so the rows must run from oldest to newest. For PC1 +1
// with 8 licences, pc1 -1 with 3 and PC2 -1 with 1, the first two leave 5 under one key, the third
// finds no holder and is ignored, and the result is 5. A counter of 0 changes nothing, and a
// licence count below 1 is taken as 1.
int64_t CountLicencesInUse(const std::vector<UsageChange>& rows) {
    std::map<std::string, int64_t> holders;  // by lower-case USERPC
    for (const auto& r : rows) {
        const std::string key = toLowerAscii(r.userPc);
        const int64_t licences = std::max<int64_t>(r.licences, 1);
        if (r.counter > 0) {
            holders[key] += licences;
        } else if (r.counter < 0) {
            auto it = holders.find(key);
            // A holder is dropped at zero or below, so surplus returns do not count against a
            // later checkout: +1, -1, -1, +1 ends at 1, not 0.
            if (it != holders.end() && (it->second -= licences) <= 0) {
                holders.erase(it);
            }
        }
    }
    int64_t n = 0;
    for (const auto& h : holders) {
        n += h.second;
    }
    return n;
}

std::vector<std::string> SplitAddresses(std::string_view list) {
    std::vector<std::string> out;
    for (const auto& part : split(list, ',')) {
        std::string a = addressOf(part);
        if (!a.empty()) {
            out.push_back(std::move(a));
        }
    }
    return out;
}

// The addresses are used twice: bare ones form the SMTP envelope, while the To: header keeps the
// entries with their display names. Empty entries, as from a trailing comma, are left out of both.
OutgoingMail BuildNotice(const NoticeTemplate& t, const NoticeProduct& p) {
    OutgoingMail mail;
    mail.envelopeFrom = addressOf(t.sender);
    mail.recipients = SplitAddresses(p.email);

    std::string to;
    for (const auto& part : split(p.email, ',')) {
        const std::string a = trim(part);
        if (!a.empty()) {
            to += (to.empty() ? "" : ", ") + a;
        }
    }
    const std::string from = fromHeader(t.sender);
    const std::time_t now = std::time(nullptr);

    std::string& d = mail.data;
    d += "Date: " + rfc5322Date(now) + "\r\n";
    d += "From: " + from + "\r\n";
    d += "To: " + to + "\r\n";
    d += "Subject: " + encodeHeaderValue(ExpandPlaceholders(t.subject, p), 9) + "\r\n";
    d += "Message-ID: " + messageId(mail.envelopeFrom, now) + "\r\n";
    d += "MIME-Version: 1.0\r\n";
    d += "Content-Type: text/plain; charset=ISO-2022-JP\r\n";
    d += "Content-Transfer-Encoding: 7bit\r\n";
    d += std::string("X-Mailer: ") + kMailer + "\r\n";
    // The empty line ends the header; whatever is appended after it is body text.
    d += "\r\n";
    // Line ends are made LF first so that each line break is converted in ASCII
    // state, then CR LF for the wire.
    std::string lf;
    for (size_t i = 0; i < t.body.size(); ++i) {
        if (t.body[i] == '\r') {
            lf += '\n';
            if (i + 1 < t.body.size() && t.body[i + 1] == '\n') {
                ++i;
            }
        } else {
            lf += t.body[i];
        }
    }
    // Placeholders are expanded before the conversion so that a Japanese product name is converted
    // too. In ISO-2022-JP the bytes of Japanese characters lie in the ASCII range, so a search for
    // "%" afterwards could hit the middle of a character.
    d += crlfLines(toIso2022jp(ExpandPlaceholders(lf, p)));
    return mail;
}

namespace {

// What one attempt saw: the mechanisms of the server's last AUTH line (after
// STARTTLS the server greets again) and libcurl's own error text.
struct Attempt {
    std::string mechanisms;  // upper-case, blank-separated, with a blank at each end
    std::string lastReply;   // the server's last line
    char errbuf[CURL_ERROR_SIZE] = {};
};

// Only the server's lines are looked at; what the client sends (credentials
// included) is never kept.
int watchServer(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
    if (type != CURLINFO_HEADER_IN) {
        return 0;
    }
    const std::string line = toUpperAscii(trim(std::string_view(data, size)));
    if (!line.starts_with("221")) {  // the goodbye after QUIT says nothing of the mail
        static_cast<Attempt*>(userdata)->lastReply = trim(std::string_view(data, size));
    }
    if (line.size() > 8 && line.starts_with("250") && line.compare(4, 4, "AUTH") == 0) {
        static_cast<Attempt*>(userdata)->mechanisms = " " + line.substr(8) + " ";
    }
    return 0;
}

// One connection that delivers the mail to all its recipients. A null loginOptions means no login.
// The result code is returned rather than thrown so that SendMail can decide on a second attempt;
// only a lack of memory or of a libcurl handle throws.
CURLcode perform(const SmtpSettings& smtp, const OutgoingMail& mail, const char* loginOptions,
                 Attempt& attempt) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        throw Error("libcurl を初期化出来ません");
    }
    CURL* c = curl.get();
    const std::string url = smtpUrl(smtp);
    std::unique_ptr<curl_slist, SlistDeleter> rcpt;
    for (const auto& r : mail.recipients) {
        curl_slist* next = curl_slist_append(rcpt.get(), r.c_str());
        if (next == nullptr) {
            throw Error("メモリが足りません");
        }
        // curl_slist_append returns the head of the list, which from the second recipient on is
        // the pointer already held. Without the release, reset would free the list it is about to
        // keep. When the append fails, the old list is still owned and gets freed.
        rcpt.release();
        rcpt.reset(next);
    }
    Reader reader{&mail.data};

    // libcurl writes its detailed error text here during the transfer, so the Attempt must outlive
    // the handle.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, attempt.errbuf);
    // Keeps libcurl from using signals for timeouts, which would disturb other threads of the
    // process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail.envelopeFrom.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &reader);
    // curl_easy_setopt is variadic and converts nothing, so the argument must have exactly the
    // type the option expects: curl_off_t here, long for the numeric options around it.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mail.data.size()));
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds watchServer, prints nothing
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watchServer);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &attempt);
    // STARTTLS whenever the server offers it; a server without it is used in the clear.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Names a file of CA certificates to check the server against, for instance for an in-house
    // authority. Unset or empty leaves libcurl's default.
    if (const char* ca = std::getenv("KOVA_SMTP_CAFILE"); ca != nullptr && *ca != '\0') {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, smtp.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, smtp.transferTimeoutMs);
    if (loginOptions != nullptr) {
        curl_easy_setopt(c, CURLOPT_USERNAME, smtp.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, smtp.password.c_str());
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, loginOptions);
    }
    return curl_easy_perform(c);
}

// The blanks on both sides make it a whole-word match, so a mechanism is not found inside a longer
// name.
bool offers(const Attempt& a, std::string_view mechanism) {
    return a.mechanisms.find(" " + std::string(mechanism) + " ") != std::string::npos;
}

}  // namespace

void SendMail(const SmtpSettings& smtp, const OutgoingMail& mail, std::string* serverAnswer) {
    globalInit();
    // libcurl picks among the allowed mechanisms in an order of its own (PLAIN before
    // LOGIN, challenge-response first) and the server's list is known only once
    // connected. So LOGIN is tried first; when the server did not offer it, SASL
    // takes the first of PLAIN, DIGEST-MD5, CRAM-MD5 that it did offer, on a second
    // connection.
    static constexpr const char* kSaslOrder[] = {"PLAIN", "DIGEST-MD5", "CRAM-MD5"};
    const char* options = smtp.auth == SmtpAuth::None ? nullptr : "AUTH=LOGIN";
    auto attempt = std::make_unique<Attempt>();
    CURLcode rc = perform(smtp, mail, options, *attempt);
    if (rc == CURLE_LOGIN_DENIED && smtp.auth == SmtpAuth::Sasl && !offers(*attempt, "LOGIN")) {
        for (const char* mechanism : kSaslOrder) {
            if (offers(*attempt, mechanism)) {
                const std::string retry = std::string("AUTH=") + mechanism;
                attempt = std::make_unique<Attempt>();
                rc = perform(smtp, mail, retry.c_str(), *attempt);
                break;
            }
        }
    }
    if (serverAnswer != nullptr) {
        *serverAnswer = attempt->lastReply;
    }
    if (rc != CURLE_OK) {
        std::string reason = curl_easy_strerror(rc);
        if (attempt->errbuf[0] != '\0') {
            reason += ": ";
            reason += attempt->errbuf;
        }
        throw Error(reason);
    }
}

SmtpAuth SmtpAuthOf(int64_t userAuth, SmtpAuth otherwise) {
    switch (userAuth) {
        case 0:
            return SmtpAuth::None;
        case 1:
            return SmtpAuth::Sasl;
        case 2:
            return SmtpAuth::Login;
        default:
            return otherwise;
    }
}

bool ReadMailParams(db::Attachment& db, db::Transaction& read, SmtpSettings& smtp, NoticeTemplate& notice) {
    db::Statement q(db, read, "select * from MAILPARAMS");
    q.execute();
    if (q.eof()) {
        return false;
    }
    smtp.host = q.field("SMTPSERVER").asString();
    smtp.port = q.field("PORTNO").asInt();
    // An unknown value keeps the previous setting.
    smtp.auth = SmtpAuthOf(q.field("USERAUTH").asInt(), smtp.auth);
    smtp.user = q.field("USERID").asString();
    // The stored form is protected; a value that an earlier installation stored in the
    // clear is accepted in the plain form "[password]".
    smtp.password = DecryptPassword(q.field("PASSWD").asString());
    notice = {q.field("SENDER").asString(), q.field("SUBJECT").asString(), q.field("BODY").asString()};
    return true;
}

// Logs the outermost message first, then each cause beneath it. rethrow_if_nested returns quietly
// when there is no nested exception, which ends the recursion; a cause that is not a
// std::exception is passed over.
void TNoticeMail::logExceptionChain(const std::exception& e) {
    events_.error(e.what());
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        logExceptionChain(inner);
    } catch (...) {
    }
}

bool TNoticeMail::SendNotice(const NoticeProduct& p, bool quiet) {
    try {
        try {
            SendMail(smtp_, BuildNotice(template_, p));
        } catch (const std::exception&) {
            std::throw_with_nested(Error("SendNotice: メールを送信出来ませんでした To:" + p.email));
        }
        ++sent_;
        if (debugMode_) {
            events_.info("メールを送信しました To:" + p.email);
        }
        return true;
    } catch (const std::exception& e) {
        ++failed_;
        if (!quiet) {
            logExceptionChain(e);
        }
        return false;
    }
}

bool TNoticeMail::attemptDue(const std::string& product) {
    const auto it = retries_.find(product);
    if (it == retries_.end() || it->second.wait == 0) {
        return true;
    }
    --it->second.wait;
    return false;
}

bool TNoticeMail::readDue(std::vector<DueProduct>& due) {
    // Every read of one check in one read-only transaction of its own, ended before any
    // mail goes out: nothing of the check holds a transaction open while it waits on the
    // mail server, or between two checks.
    db::TransactionGuard read(dm_.dbLocal, {db::Access::Read});
    db::Transaction& tr = read.transaction();
    {
        db::Statement q(dm_.dbLocal, tr,
                        "select * from PRODUCT where NOTICE = 1 and THRESHOLD > 0 and EMAIL is not null");
        for (q.execute(); !q.eof(); q.next()) {
            due.push_back({{q.field("PRODUCT").asString(), q.field("LICENCE").asInt64(),
                            q.field("THRESHOLD").asInt64(), q.field("EMAIL").asString()},
                           q.field("SENT").asInt64(),
                           0});
        }
    }
    if (due.empty() || !ReadMailParams(dm_.dbLocal, tr, smtp_, template_)) {
        return false;
    }
    // The site's use: every server counted since its own newest start.
    std::vector<std::pair<std::optional<int32_t>, TDateTime>> starts;
    if (HasColumn(dm_.dbLocal, tr, "LOG_LOG", "SERVERKEY")) {
        db::Statement last(
            dm_.dbLocal, tr,
            "select SERVERKEY, max(PIDTIME) from LOG_LOG group by SERVERKEY order by SERVERKEY");
        for (last.execute(); !last.eof(); last.next()) {
            starts.emplace_back(last.field(0).asInt(), last.field(1).asDateTime());
        }
    } else {
        db::Statement last(dm_.dbLocal, tr, "select first 1 PIDTIME from LOG_LOG order by PIDTIME desc");
        last.execute();
        if (!last.eof()) {
            starts.emplace_back(std::nullopt, last.field("PIDTIME").asDateTime());
        }
    }
    if (starts.empty()) {
        return false;
    }
    const bool counted = HasColumn(dm_.dbLocal, tr, "LM_LOG", "LICENCES");
    for (DueProduct& row : due) {
        for (const auto& [server, since] : starts) {
            row.inUse += LicencesInUse(dm_.dbLocal, tr, row.p.product, since, counted, server);
        }
    }
    read.commit();
    return true;
}

void TNoticeMail::NoticeCheck() {
    try {
        std::vector<DueProduct> products;
        if (!readDue(products)) {
            return;
        }
        db::ProductStore store(dm_.dbRemote);
        for (const auto& row : products) {
            const bool over = row.inUse > row.p.threshold;
            // SENT says that the notice went out: a notice the server did not accept is
            // tried again at a later check as long as the count stays above the threshold.
            bool sent = over;
            if (row.sent == 0 && over) {
                sent = false;
                if (attemptDue(row.p.product)) {
                    Retry& retry = retries_[row.p.product];
                    sent = SendNotice(row.p, retry.failures > 0);
                    if (sent) {
                        if (retry.failures > 0) {
                            events_.notice("SendNotice: " + std::to_string(retry.failures + 1) +
                                           " 回目の送信でメールを送信しました To:" + row.p.email);
                        }
                        retries_.erase(row.p.product);
                    } else {
                        ++retry.failures;
                        retry.wait =
                            std::min(kMaxChecksBetweenAttempts, (1 << std::min(retry.failures, 8)) / 2);
                    }
                }
            }
            if (!over) {
                retries_.erase(row.p.product);
            }
            // Each flag is a unit of work of its own (the store commits it): one that fails
            // leaves the others.
            try {
                store.setSent(row.p.product, sent);
            } catch (const std::exception& e) {
                events_.error(std::string("NoticeCheck: ") + e.what());
            }
        }
    } catch (const std::exception& e) {
        events_.error(std::string("NoticeCheck: ") + e.what());
    }
}

}  // namespace kova::collector
