// The threshold notice mail against a real SMTP server (aiosmtpd under Debian's
// python3) on 127.0.0.1 and a real Firebird database.

#include <gtest/gtest.h>

#include <iconv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "support/jis_decode.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "collector/iso2022jp.h"
#include "collector/notice_mail.h"
#include "collector_fixture.h"
#include "core/base64.h"
#include "core/ini_file.h"
#include "core/password.h"
#include "core/text.h"
#include "service/worker/kova_service.h"
#include "support/child_process.h"
#include "support/scoped_env.h"

namespace kova::test {
namespace {

using test::ScopedEnv;

namespace fs = std::filesystem;

// mailParams stores this pair in the database, and Authentication expects a login with it to
// succeed. That test also searches the events for the password, so its text must be too
// distinctive to turn up in a message by chance.
constexpr const char* kUser = "notice";
constexpr const char* kPassword = "s3cret-pw";

// A test CA and a certificate for "localhost" that it signed, made once per run.
struct TestCerts {
    // The four strings below are paths inside this folder, so they are of use only as long as this
    // object lives; get() keeps it to the end of the program.
    TempDir dir;
    // otherCa is a self-signed certificate that has signed nothing. A client that trusts just this
    // one has to refuse the server's certificate.
    std::string ca, cert, key, otherCa;

    TestCerts() {
        ca = dir.file("ca.pem");
        cert = dir.file("server.pem");
        key = dir.file("server.key");
        otherCa = dir.file("other-ca.pem");
        const std::string caKey = dir.file("ca.key");
        const std::string csr = dir.file("server.csr");
        const std::string ext = dir.file("ext.cnf");
        std::ofstream(ext) << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                              "extendedKeyUsage=serverAuth\n";
        // The order of the four runs matters: the CA's key and certificate and the signing request
        // must exist before the last run can sign. -nodes leaves the keys unencrypted, so that
        // openssl does not stop to ask for a passphrase.
        run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=KOVA Test CA", "-keyout", caKey, "-out", ca});
        run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=Unrelated CA", "-keyout", dir.file("other.key"), "-out", otherCa});
        run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
             key, "-out", csr});
        run({"/usr/bin/openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial",
             "-days", "2", "-extfile", ext, "-out", cert});
    }
    // A failed run throws out of the constructor. The static in get() then counts as not
    // initialised, so the next test that needs certificates tries again instead of working with
    // half a set of files.
    static void run(const std::vector<std::string>& argv) {
        const auto r = runProcess(argv);
        if (r.exitCode != 0) {
            throw std::runtime_error("openssl failed: " + r.err);
        }
    }
    // The certificates are made at the first call, so a run without TLS tests does not pay for the
    // key generation. Later callers share the same files and must not change them.
    static const TestCerts& get() {
        static TestCerts certs;
        return certs;
    }
};

// The defaults give a server without TLS or login that is told of no sender to refuse. An empty
// refuseSender leaves the option off the command line, while the mechanisms are passed even when
// auth is off.
struct ServerOptions {
    bool tls = false;
    bool auth = false;
    std::string mechanisms = "LOGIN,PLAIN";
    std::string refuseSender;
};

// The SMTP server of one test; messages land in its folder.
class SmtpServer {
  public:
    // Starts the server and returns once it has reported its port on its first line of output. No
    // port is passed to it, so tests need no fixed number that could be taken. If the line holds
    // no number, stoi throws, and the members made so far are destroyed without the destructor
    // below being run.
    explicit SmtpServer(const ServerOptions& o = {}) {
        std::vector<std::string> argv = {"/usr/bin/python3",   KOVA_SMTP_SERVER, "--out",
                                         dir_.path().string(), "--mechanisms",   o.mechanisms};
        if (o.tls) {
            argv.insert(argv.end(), {"--cert", TestCerts::get().cert, "--key", TestCerts::get().key});
        }
        if (o.auth) {
            argv.push_back("--auth");
        }
        if (!o.refuseSender.empty()) {
            argv.insert(argv.end(), {"--refuse-sender", o.refuseSender});
        }
        child_ = std::make_unique<ChildProcess>(argv);
        const std::string line = child_->readLine(30000);
        port = std::stoi(line);  // no port: the server did not start, and the test fails
    }
    // The input is closed before the wait, as the child's sign to stop. Waiting here also means
    // that the server has had its time to end before the message folder goes with the members.
    ~SmtpServer() {
        child_->closeInput();
        child_->wait(30000);
    }

    struct Message {
        std::string mailFrom;
        std::vector<std::string> rcptTos;
        bool tls = false;
        std::string login;
        std::string mechanism;
        std::string raw;
    };
    // Reads the folder afresh at each call, from 1.json upwards to the first number that is
    // missing. The result covers the server's whole life, so a test that expects one more mail
    // compares with the running total, not with the mails since its last call. The .json file
    // decides whether a message exists; its .eml file is read without a check.
    std::vector<Message> messages() const {
        std::vector<Message> out;
        for (int i = 1; fs::exists(dir_.path() / (std::to_string(i) + ".json")); ++i) {
            Message m;
            m.raw = slurp(dir_.path() / (std::to_string(i) + ".eml"));
            parseEnvelope(slurp(dir_.path() / (std::to_string(i) + ".json")), m);
            out.push_back(std::move(m));
        }
        return out;
    }

    int port = 0;

  private:
    // Binary mode keeps the line ends and every byte as the server stored them, which the 7-bit
    // and CRLF checks depend on. A file that cannot be opened gives an empty string.
    static std::string slurp(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // The few JSON fields the server writes: strings, a list of strings, booleans.
    static void parseEnvelope(const std::string& json, Message& m) {
        // Returns what stands between the next two quotes at or after pos. Escapes are not
        // decoded, so the values used in these tests must not contain a quote or other characters
        // that JSON would escape.
        auto stringAt = [&](size_t pos) {
            const size_t a = json.find('"', pos);
            const size_t b = json.find('"', a + 1);
            return json.substr(a + 1, b - a - 1);
        };
        m.mailFrom = stringAt(json.find(':', json.find("\"mail_from\"")));
        const size_t l = json.find('[', json.find("\"rcpt_tos\""));
        const size_t r = json.find(']', l);
        // p stands on the opening quote of an item. The inner find goes to its closing quote, the
        // outer one to the next opening quote: in ["a", "b"], counted from the bracket, p goes
        // from 1 over 3 to 6. The bound r keeps quotes of later fields from being taken as
        // recipients.
        for (size_t p = json.find('"', l); p != std::string::npos && p < r;
             p = json.find('"', json.find('"', p + 1) + 1)) {
            m.rcptTos.push_back(stringAt(p));
        }
        // This matches the exact spacing that Python's json module writes by default; with other
        // spacing the field would read as false.
        m.tls = json.find("\"tls\": true") != std::string::npos;
        // The server writes null for a login or mechanism that was not used. The first four
        // characters after the colon and its spaces tell null from a string, and null becomes an
        // empty string.
        auto optionalString = [&](const char* key) {
            const size_t p = json.find(':', json.find(std::string("\"") + key + "\""));
            return json.compare(json.find_first_not_of(' ', p + 1), 4, "null") == 0 ? std::string()
                                                                                    : stringAt(p);
        };
        m.login = optionalString("login");
        m.mechanism = optionalString("mechanism");
    }

    TempDir dir_;
    std::unique_ptr<ChildProcess> child_;
};

// A port on which nothing listens.
int closedPort() {
    // The socket is bound but never put into the listening state. After the close the number
    // belongs to no listener, so a connection to it is refused at once and the test need not wait
    // for a timeout.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves the port at 0, which asks the kernel to choose a free one;
    // getsockname then tells which it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    // The address holds the port in network byte order, while mailParams stores a plain number.
    return ntohs(a.sin_port);
}

using test::fromJis;

// Header fields (unfolded) and body of a raw message.
struct Parsed {
    // A name that occurs twice keeps its last value, since parse assigns and does not append.
    std::map<std::string, std::string> headers;  // by lower-case name
    std::string body;
};
// Splits at the first empty line, which ends the header in a mail. Without one the whole text is
// taken as header and the body is empty.
Parsed parse(const std::string& raw) {
    Parsed p;
    const size_t end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    p.body = end == std::string::npos ? "" : raw.substr(end + 4);
    std::string last;
    std::istringstream in(head);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A line that begins with a blank continues the header before it. Its blank is kept and
        // just the line end dropped, as unfolding requires, so two encoded words on two lines end
        // up with a space between them.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            p.headers[last] += line;
            continue;
        }
        const size_t colon = line.find(':');
        // Header names do not depend on case, so they are stored in lower case and the tests look
        // them up that way.
        last = toLowerAscii(line.substr(0, colon));
        p.headers[last] = trim(line.substr(colon + 1));
    }
    return p;
}

// The text of a header made of RFC 2047 ISO-2022-JP B words (or plain text).
std::string decodeWords(const std::string& value) {
    const std::string head = "=?ISO-2022-JP?B?";
    if (value.rfind(head, 0) != 0) {
        return value;
    }
    std::string out;
    // Each word is decoded by itself, since RFC 2047 requires every encoded word to stand alone.
    // The search for the next head skips the blanks between words, which are not part of the text;
    // anything else between or after the words is dropped too. The head is 16 characters long, so
    // the Base64 text runs from p + 16 to the closing mark at e.
    for (size_t p = value.find(head); p != std::string::npos; p = value.find(head, p)) {
        const size_t e = value.find("?=", p + head.size());
        out += fromJis(base64Decode(value.substr(p + head.size(), e - p - head.size())));
        p = e + 2;
    }
    return out;
}

// The address and display name of From: as a strict receiver reads them (Python's
// email package with its standard policy), "addr|display".
std::string strictFrom(const std::string& raw) {
    // The raw message goes in on standard input, so no shell or argument quoting can alter it. The
    // environment entry makes Python write the display name in UTF-8 whatever the locale is. A
    // failure comes back as text, which lets the caller's comparison show Python's own reason.
    const auto r =
        runProcess({"/usr/bin/python3", "-c",
                    "import sys, email, email.policy\n"
                    "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.strict)\n"
                    "a = m['from'].addresses\n"
                    "assert len(a) == 1 and not m['from'].defects, m['from'].defects\n"
                    "sys.stdout.write(a[0].addr_spec + '|' + a[0].display_name)\n"},
                   raw, {"PYTHONIOENCODING=utf-8"});
    return r.exitCode == 0 ? r.out : "error: " + r.err;
}

struct Use {
    std::string userPc;
    // The sign selects the status that use() stores: above zero OUT, below zero IN, zero DENIED.
    // The number of licences is kept apart from it.
    int counter;
    int minute;  // after the newest licence-manager start
    int licences = 1;
};

// GoogleTest makes a new fixture object for each test, so the service and what it remembers
// between checks start anew each time. Within one test they carry over, which is why the
// table-driven tests clean up after each case.
class NoticeMailTest : public ::testing::Test {
  protected:
    // The start record is needed for anything to be counted: the check looks at usage after the
    // newest LOG_LOG row and does nothing when the table is empty.
    void SetUp() override {
        svc_ = env_.service();
        exec("insert into LOG_LOG (PIDTIME, PID, LINES) values (:T, 100, 0)", {{"T", start_}});
    }

    using Params = std::vector<std::pair<std::string, db::Value>>;
    // Runs one statement on a connection of its own and commits it before returning, so that the
    // service, on another connection, sees the change at its next check.
    void exec(const std::string& sql, const Params& params = {}) {
        db::Attachment att;
        att.attach(embeddedParams(env_.dbFile()));
        db::Transaction tr(att);
        tr.start();
        db::Statement q(att, tr, sql);
        for (const auto& [name, value] : params) {
            q.set(name, value);
        }
        q.execute();
        tr.commit();
    }

    // Writes the whole row, so a second call for the same product also puts SENT back to the given
    // value. No email is stored as NULL. The licence count is fixed at 10, the number that
    // %license% shows in the mail.
    void product(const std::string& name, int64_t threshold, std::optional<std::string> email,
                 int64_t sent = 0, int64_t notice = 1) {
        exec(
            "update or insert into PRODUCT (PRODUCT, LICENCE, THRESHOLD, NOTICE, SENT, EMAIL) "
            "values (:P, 10, :T, :N, :S, :E) matching (PRODUCT)",
            {{"P", name},
             {"T", threshold},
             {"N", notice},
             {"S", sent},
             {"E", email ? db::Value(*email) : db::Value()}});
    }
    // The key comes from the sequence, so records are numbered in the order of the calls. The time
    // is counted from start_, and a negative minute gives usage before the licence manager's
    // start.
    void use(const std::string& productName, const Use& u) {
        exec(
            "insert into LM_LOG (LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCT, USERPC, LICENCES) "
            "values (gen_id(SEQ_LOGKEY, 1), :T, :S, :C, :P, :U, :L)",
            {{"T", start_.addMinutes(u.minute)},
             {"S", std::string(u.counter > 0 ? "OUT" : (u.counter < 0 ? "IN" : "DENIED"))},
             {"C", int64_t{u.counter}},
             {"P", productName},
             {"U", u.userPc},
             {"L", int64_t{u.licences}}});
    }
    // Adds n checkouts of one licence by n different users, all at the same minute: n = 4 gives
    // user0@PC0 to user3@PC3. These names let a test return one of them later.
    void holders(const std::string& productName, int n, int minute = 10) {
        for (int i = 0; i < n; ++i) {
            use(productName, {"user" + std::to_string(i) + "@PC" + std::to_string(i), 1, minute});
        }
    }
    // Replaces the settings row, so a test can call this again to move to another server. userAuth
    // is 0 for no login, 1 to choose among the mechanisms offered and 2 for AUTH LOGIN. The
    // default texts spell the placeholders in different cases because they are replaced without
    // regard to case.
    void mailParams(int port, int userAuth = 0, const std::string& host = "127.0.0.1",
                    const std::string& storedPassword = EncryptString(kPassword),
                    const std::string& sender = "kova@example.com",
                    const std::string& subject = "%PRODUCT% の使用数が %THRESHOLD% を超えました",
                    const std::string& body = "製品: %product%\n保有: %License%\n閾値: %threshold%\n") {
        exec("delete from MAILPARAMS");
        exec(
            "insert into MAILPARAMS (IDKEY, SMTPSERVER, PORTNO, USERAUTH, USERID, PASSWD, SENDER, SUBJECT, "
            "BODY) "
            "values (1, :H, :PORT, :A, :U, :PW, :S, :SUB, :B)",
            {{"H", host},
             {"PORT", int64_t{port}},
             {"A", int64_t{userAuth}},
             {"U", std::string(kUser)},
             {"PW", storedPassword},
             {"S", sender},
             {"SUB", subject},
             {"B", body}});
    }
    // Reads the flag from the database, not from the service. A product that does not exist makes
    // at() throw, which fails the test.
    int64_t sent(const std::string& productName) {
        const auto r = env_.rows("select SENT from PRODUCT where PRODUCT = '" + productName + "'");
        return std::stoll(r.at(0));
    }

    CollectorEnv env_;
    // Declared after env_, so the service is destroyed first, while the environment that made it
    // still exists.
    std::unique_ptr<collector::TkovaService> svc_;
    TDateTime start_ = TDateTime::fromParts(2026, 12, 14, 8, 0, 0);
};

TEST_F(NoticeMailTest, JapaneseNoticeReachesEveryRecipient) {
    SmtpServer server;
    // The body holds two hard cases: half-width kana, which ISO-2022-JP cannot carry and which
    // must arrive as full-width, and a line with a single dot, which would end the message in SMTP
    // if it were not escaped.
    mailParams(server.port, 0, "127.0.0.1", EncryptString(kPassword), "通知係 <kova@example.com>",
               "%product% の使用数が %Threshold% を超えました",
               "製品 %PRODUCT% の使用数が閾値 %THRESHOLD% を超えました。\r\n保有数 %license%\r\nｶﾞｲﾄﾞ ﾊﾟｽ "
               "ﾃﾞｽ\r\n.\r\n");
    // The uneven blanks around the commas must be gone from the envelope and the To header, while
    // the event quotes the stored text unchanged.
    product("ZEPRA", 3, "a@example.com, b@example.com ,c@example.com");
    holders("ZEPRA", 4);
    env_.events.clear();

    svc_->NoticeCheck();

    const auto msgs = server.messages();
    ASSERT_EQ(msgs.size(), 1u);
    const auto& m = msgs[0];
    EXPECT_EQ(m.mailFrom, "kova@example.com");
    EXPECT_EQ(m.rcptTos, (std::vector<std::string>{"a@example.com", "b@example.com", "c@example.com"}));
    // The loop variable is unsigned because a plain char can be negative for bytes from 0x80 up,
    // and those would then pass the comparison.
    for (unsigned char c : m.raw) {
        ASSERT_LT(c, 0x80) << "7-bit message";
    }
    const Parsed p = parse(m.raw);
    EXPECT_EQ(p.headers.at("mime-version"), "1.0");
    EXPECT_EQ(p.headers.at("content-type"), "text/plain; charset=ISO-2022-JP");
    EXPECT_EQ(p.headers.at("content-transfer-encoding"), "7bit");
    EXPECT_EQ(p.headers.at("x-mailer"), "kova_service");
    EXPECT_EQ(p.headers.at("to"), "a@example.com, b@example.com, c@example.com");
    // Only the display name is encoded: the address stays readable to every receiver.
    EXPECT_EQ(p.headers.at("from"), collector::encodedWord("通知係") + " <kova@example.com>");
    EXPECT_EQ(strictFrom(m.raw), "kova@example.com|通知係");
    EXPECT_EQ(decodeWords(p.headers.at("subject")), "ZEPRA の使用数が 3 を超えました");
    EXPECT_TRUE(p.headers.count("date"));
    EXPECT_TRUE(p.headers.at("message-id").starts_with("<"));
    EXPECT_TRUE(p.headers.at("message-id").ends_with("@example.com>"));
    EXPECT_EQ(fromJis(p.body),
              "製品 ZEPRA の使用数が閾値 3 を超えました。\r\n保有数 10\r\nガイド パス デス\r\n.\r\n");
    // ESC ( B switches back to ASCII. ISO-2022-JP requires this before each line end, so that a
    // reader can begin any line in a known state.
    EXPECT_NE(p.body.find("\x1b(B\r\n"), std::string::npos) << "lines end in ASCII";

    EXPECT_EQ(
        env_.events.infos(),
        std::vector<std::string>{"メールを送信しました To:a@example.com, b@example.com ,c@example.com"});
    EXPECT_TRUE(env_.events.errors().empty());
    EXPECT_EQ(sent("ZEPRA"), 1);
}

TEST_F(NoticeMailTest, SentFollowsTheCountAcrossPasses) {
    SmtpServer server;
    mailParams(server.port);
    product("ZEPRA", 3, "ops@example.com");
    holders("ZEPRA", 4);

    struct Step {
        const char* what;
        std::vector<Use> change;
        size_t mails;
        int64_t sent;
    };
    // The steps build on each other, and the mail numbers are totals. A mail is due when the count
    // is above the threshold and SENT is 0: 4 > 3 sends and sets it, 3 > 3 is false and clears it,
    // and the next 4 > 3 sends again.
    const std::vector<Step> steps = {
        {"4 in use, threshold 3: one mail", {}, 1, 1},
        {"still 4: nothing new", {}, 1, 1},
        {"down to 3: flag cleared", {{"user0@PC0", -1, 20}}, 1, 0},
        {"3 again: nothing", {}, 1, 0},
        {"up to 4: mailed again", {{"user9@PC9", 1, 21}}, 2, 1},
    };
    for (const auto& s : steps) {
        for (const auto& u : s.change) {
            use("ZEPRA", u);
        }
        svc_->NoticeCheck();
        EXPECT_EQ(server.messages().size(), s.mails) << s.what;
        EXPECT_EQ(sent("ZEPRA"), s.sent) << s.what;
    }
    EXPECT_TRUE(env_.events.errors().empty());
}

// The threshold crossed by one checkout of eight licences: three single uses are below
// ten, the eight-licence run takes the product to eleven; its checkin brings it back.
TEST_F(NoticeMailTest, OneEightLicenceCheckoutCrossesTheThreshold) {
    SmtpServer server;
    mailParams(server.port);
    product("SOLVER", 10, "cae@example.com");
    holders("SOLVER", 3);
    svc_->NoticeCheck();
    EXPECT_EQ(server.messages().size(), 0u);
    EXPECT_EQ(sent("SOLVER"), 0);

    use("SOLVER", {"kimura@HPC01", 1, 20, 8});
    svc_->NoticeCheck();
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(server.messages()[0].rcptTos, std::vector<std::string>{"cae@example.com"});
    EXPECT_EQ(sent("SOLVER"), 1);

    use("SOLVER", {"kimura@HPC01", -1, 40, 8});
    svc_->NoticeCheck();
    // The total stays at 1 because a return sends nothing; 11 - 8 leaves 3, below the threshold of
    // 10, so just the flag changes.
    EXPECT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(sent("SOLVER"), 0);
    EXPECT_TRUE(env_.events.errors().empty()) << testing::PrintToString(env_.events.errors());
}

TEST_F(NoticeMailTest, CountingRules) {
    SmtpServer server;
    mailParams(server.port);
    // An older licence-manager start: usage before the newest one is not counted.
    exec("insert into LOG_LOG (PIDTIME, PID, LINES) values (:T, 99, 0)",
         {{"T", TDateTime::fromParts(2026, 12, 13, 8, 0, 0)}});
    struct Case {
        const char* product;
        int64_t threshold;
        std::vector<Use> uses;
        bool mailed;
    };
    // Each case has a product and address of its own, so one check covers them all. The count must
    // exceed the threshold: ONEHOLDER2 has 2 > 1. In UNKNOWNIN the return by someone who holds
    // nothing takes nothing away, leaving 3 > 2. BEFORESTART stays at 1, so a checkout at the very
    // moment of the start does not count either. In PARTRETURNED 4 + 4 - 2 = 6 is above 5. In
    // MORERETURNED a return of 8 releases the 2 held, and the later checkout makes 1.
    const std::vector<Case> cases = {
        {"EQUAL", 3, {{"a@p", 1, 1}, {"b@p", 1, 2}, {"c@p", 1, 3}}, false},
        {"ONEHOLDER2", 1, {{"a@p", 1, 1}, {"a@p", 1, 2}}, true},
        {"UNKNOWNIN", 2, {{"a@p", 1, 1}, {"b@p", 1, 2}, {"c@p", 1, 3}, {"zz@p", -1, 4}}, true},
        {"CASEFOLD", 2, {{"Ann@PC1", 1, 1}, {"ANN@pc1", -1, 2}, {"b@p", 1, 3}, {"c@p", 1, 4}}, false},
        {"INTHENOUT", 1, {{"a@p", 1, 1}, {"a@p", -1, 2}, {"a@p", 1, 3}, {"b@p", 1, 4}}, true},
        {"DENIED", 1, {{"a@p", 1, 1}, {"b@p", 0, 2}, {"c@p", 0, 3}}, false},
        {"BEFORESTART", 1, {{"a@p", 1, -60}, {"b@p", 1, -1}, {"c@p", 1, 0}, {"d@p", 1, 5}}, false},
        // Licences, not checkouts: one run of eight is above seven.
        {"EIGHT", 7, {{"a@p", 1, 1, 8}}, true},
        {"EIGHTRETURNED", 7, {{"a@p", 1, 1, 8}, {"a@p", -1, 2, 8}}, false},
        // A holder's checkin returns its own licences, not the holder's all.
        {"PARTRETURNED", 5, {{"a@p", 1, 1, 4}, {"a@p", 1, 2, 4}, {"a@p", -1, 3, 2}}, true},
        {"PARTRETURNEDEQUAL", 6, {{"a@p", 1, 1, 4}, {"a@p", 1, 2, 4}, {"a@p", -1, 3, 2}}, false},
        {"MORERETURNED", 1, {{"a@p", 1, 1, 2}, {"a@p", -1, 2, 8}, {"b@p", 1, 3, 1}}, false},
    };
    for (const auto& c : cases) {
        product(c.product, c.threshold, std::string(c.product) + "@example.com");
        for (const auto& u : c.uses) {
            use(c.product, u);
        }
    }
    // Another product's usage does not count.
    holders("OTHER", 5);

    svc_->NoticeCheck();

    // Recipients are gathered over all mails, so the test does not depend on the order in which
    // products are handled.
    std::vector<std::string> mailedTo;
    for (const auto& m : server.messages()) {
        mailedTo.insert(mailedTo.end(), m.rcptTos.begin(), m.rcptTos.end());
    }
    for (const auto& c : cases) {
        const std::string to = std::string(c.product) + "@example.com";
        EXPECT_EQ(std::count(mailedTo.begin(), mailedTo.end(), to), c.mailed ? 1 : 0) << c.product;
        EXPECT_EQ(sent(c.product), c.mailed ? 1 : 0) << c.product;
    }
}

TEST_F(NoticeMailTest, ProductsNotCheckedKeepTheirFlag) {
    SmtpServer server;
    mailParams(server.port);
    product("NOEMAIL", 3, std::nullopt, 0);
    product("NOTHRESHOLD", 0, "x@example.com", 1);
    product("NONOTICE", 3, "y@example.com", 1, 0);
    for (const char* p : {"NOEMAIL", "NOTHRESHOLD", "NONOTICE"}) {
        // NONOTICE gets no usage on purpose. A product that is checked has its flag cleared when
        // its count is not above the threshold, so the 1 that remains shows that it was passed
        // over.
        holders(p, std::string(p) == "NONOTICE" ? 0 : 5);
    }
    svc_->NoticeCheck();
    EXPECT_TRUE(server.messages().empty());
    EXPECT_EQ(sent("NOEMAIL"), 0);
    EXPECT_EQ(sent("NOTHRESHOLD"), 1);
    EXPECT_EQ(sent("NONOTICE"), 1);
}

TEST_F(NoticeMailTest, NoMailSettingsOrNoStartChangesNothing) {
    SmtpServer server;
    product("ZEPRA", 3, "ops@example.com");
    holders("ZEPRA", 4);
    svc_->NoticeCheck();  // MAILPARAMS is empty
    EXPECT_TRUE(server.messages().empty());
    EXPECT_EQ(sent("ZEPRA"), 0);

    mailParams(server.port);
    // Now the settings are there but no start is known. The four checkouts are still stored, so
    // the missing start alone holds the notice back.
    exec("delete from LOG_LOG");
    svc_->NoticeCheck();
    EXPECT_TRUE(server.messages().empty());
    EXPECT_EQ(sent("ZEPRA"), 0);
    EXPECT_TRUE(env_.events.errors().empty());
}

TEST_F(NoticeMailTest, StartTlsVerifiesTheServer) {
    struct Case {
        const char* what;
        std::string host;
        std::optional<std::string> caFile;
        bool delivered;
        std::string reason;  // in the reported cause of a refusal
    };
    const auto& certs = TestCerts::get();
    // All three cases use the same server certificate; just the host name or the trusted CA
    // changes. The reasons are parts of the TLS library's messages, so a library with other
    // wording needs other texts here.
    const std::vector<Case> cases = {
        {"trusted CA, matching name", "localhost", certs.ca, true, ""},
        {"name does not match the certificate", "127.0.0.1", certs.ca, false, "subject name"},
        {"certificate from an unknown CA", "localhost", certs.otherCa, false, "certificate problem"},
    };
    for (const auto& c : cases) {
        SmtpServer server({.tls = true, .auth = false, .mechanisms = "LOGIN,PLAIN", .refuseSender = ""});
        ScopedEnv ca("KOVA_SMTP_CAFILE", c.caFile);
        mailParams(server.port, 0, c.host);
        product("ZEPRA", 3, "ops@example.com", 0);
        holders("ZEPRA", 4);
        env_.events.clear();

        svc_->NoticeCheck();

        const auto msgs = server.messages();
        ASSERT_EQ(msgs.size(), c.delivered ? 1u : 0u) << c.what;
        if (c.delivered) {
            EXPECT_TRUE(msgs[0].tls) << c.what;
            EXPECT_EQ(parse(msgs[0].raw).headers.at("from"), "kova@example.com") << "an ASCII sender stays";
            EXPECT_TRUE(env_.events.errors().empty()) << c.what;
        } else {
            const auto errors = env_.events.errors();
            // One error says that the mail failed and the next gives the cause, which is why the
            // reason is looked for in the second.
            ASSERT_EQ(errors.size(), 2u) << c.what;
            EXPECT_NE(errors[1].find(c.reason), std::string::npos) << c.what << ": " << errors[1];
            EXPECT_TRUE(env_.events.infos().empty()) << c.what;
        }
        EXPECT_EQ(sent("ZEPRA"), c.delivered ? 1 : 0) << c.what << ": set only when the server took the mail";
        // The service object is shared by the cases, and a notice that keeps failing is reported
        // once. Without a check at count zero, the second failing case in a row would pass for the
        // same failure and its two errors would not appear.
        exec("delete from LM_LOG");
        svc_->NoticeCheck();  // the count falls back: the next case starts afresh
    }
}

TEST_F(NoticeMailTest, Authentication) {
    struct Case {
        const char* what;
        int userAuth;
        std::string mechanisms;
        std::string storedPassword;
        bool tls;
        bool delivered;
        std::string mechanism;  // the one the server saw used
    };
    // With userAuth 1 the choice follows the client's preference and not the order offered: LOGIN,
    // then PLAIN, then CRAM-MD5. With 2 nothing but LOGIN will do, so an offer of PLAIN alone
    // fails. With 0 no login is tried, and this server, which demands one, does not take the mail.
    const std::vector<Case> cases = {
        {"AUTH LOGIN", 2, "LOGIN,PLAIN", EncryptString(kPassword), false, true, "LOGIN"},
        {"SASL prefers LOGIN", 1, "PLAIN,LOGIN,CRAM-MD5", EncryptString(kPassword), false, true, "LOGIN"},
        {"SASL PLAIN before CRAM-MD5", 1, "PLAIN,CRAM-MD5", EncryptString(kPassword), false, true, "PLAIN"},
        {"SASL CRAM-MD5 when nothing else is offered", 1, "CRAM-MD5", EncryptString(kPassword), false, true,
         "CRAM-MD5"},
        {"SASL LOGIN over STARTTLS", 1, "LOGIN,PLAIN", EncryptString(kPassword), true, true, "LOGIN"},
        {"password stored in the plain form", 1, "LOGIN", std::string("[") + kPassword + "]", false, true,
         "LOGIN"},
        {"wrong password", 1, "LOGIN,PLAIN", EncryptString("wrong-pw"), false, false, ""},
        {"wrong password, CRAM-MD5", 1, "CRAM-MD5", EncryptString("wrong-pw"), false, false, ""},
        {"AUTH LOGIN not offered", 2, "PLAIN", EncryptString(kPassword), false, false, ""},
        {"no authentication configured", 0, "LOGIN,PLAIN", EncryptString(kPassword), false, false, ""},
    };
    // Set for all cases, though it matters just for the one that uses STARTTLS.
    ScopedEnv ca("KOVA_SMTP_CAFILE", TestCerts::get().ca);
    for (const auto& c : cases) {
        SmtpServer server({.tls = c.tls, .auth = true, .mechanisms = c.mechanisms, .refuseSender = ""});
        mailParams(server.port, c.userAuth, c.tls ? "localhost" : "127.0.0.1", c.storedPassword);
        product("ZEPRA", 3, "ops@example.com", 0);
        holders("ZEPRA", 4);
        env_.events.clear();

        svc_->NoticeCheck();

        const auto msgs = server.messages();
        ASSERT_EQ(msgs.size(), c.delivered ? 1u : 0u) << c.what;
        if (c.delivered) {
            EXPECT_EQ(msgs[0].login, kUser) << c.what;
            EXPECT_EQ(msgs[0].mechanism, c.mechanism) << c.what;
            EXPECT_EQ(msgs[0].tls, c.tls) << c.what;
        } else {
            EXPECT_GE(env_.events.errors().size(), 2u) << c.what;
        }
        // This runs for delivered and failed mails alike, because the reason for a failed login is
        // the likeliest place for credentials to be repeated.
        for (const auto& e : env_.events.entries()) {
            EXPECT_EQ(e.message.find(kPassword), std::string::npos) << "a password reached the events";
            EXPECT_EQ(e.message.find("wrong-pw"), std::string::npos) << "a password reached the events";
        }
        EXPECT_EQ(sent("ZEPRA"), c.delivered ? 1 : 0) << c.what;
        exec("delete from LM_LOG");
        svc_->NoticeCheck();  // the count falls back: the next case starts afresh
    }
}

TEST_F(NoticeMailTest, FailuresAreReportedAndTheNoticeStaysDue) {
    struct Case {
        const char* what;
        bool serverUp;
    };
    // The two cases fail at different stages: in one no connection is made, in the other the
    // server answers but turns down the sender address.
    for (const Case& c : {Case{"server down", false}, Case{"sender refused", true}}) {
        std::unique_ptr<SmtpServer> server;
        if (c.serverUp) {
            server = std::make_unique<SmtpServer>(ServerOptions{.refuseSender = "kova@example.com"});
        }
        mailParams(server ? server->port : closedPort());
        product("FIRST", 3, "first@example.com", 0);
        product("SECOND", 1, "second@example.com", 0);
        holders("FIRST", 4);
        holders("SECOND", 2);
        env_.events.clear();

        svc_->NoticeCheck();

        const auto errors = env_.events.errors();
        // Errors 0 and 1 belong to FIRST, 2 and 3 to SECOND. The second pair shows that a failed
        // mail does not end the check for the products after it.
        ASSERT_EQ(errors.size(), 4u) << c.what << ": two per failed mail, the error and its reason";
        EXPECT_EQ(errors[0], "SendNotice: メールを送信出来ませんでした To:first@example.com") << c.what;
        EXPECT_EQ(errors[2], "SendNotice: メールを送信出来ませんでした To:second@example.com") << c.what;
        EXPECT_TRUE(env_.events.infos().empty()) << c.what;
        if (server) {
            EXPECT_TRUE(server->messages().empty());
        }
        EXPECT_EQ(sent("FIRST"), 0) << c.what << ": not delivered, so not sent";
        EXPECT_EQ(sent("SECOND"), 0) << c.what;
        exec("delete from LM_LOG");
        svc_->NoticeCheck();  // the count falls back: the next case starts afresh
    }
}

// The mail server refuses for a while, then accepts: the notice goes out once, at a
// later check, its failure reported once and not at every check in between, and the
// attempts in between back off.
TEST_F(NoticeMailTest, ANoticeThatFailedIsSentWhenTheServerAcceptsAgain) {
    auto refusing = std::make_unique<SmtpServer>(ServerOptions{.refuseSender = "kova@example.com"});
    mailParams(refusing->port);
    product("FIRST", 3, "first@example.com", 0);
    holders("FIRST", 4);
    env_.events.clear();
    // Enough checks in a row for the waits between attempts to grow, so that the first check after
    // the change of server falls inside a wait.
    constexpr int kChecksRefused = 12;
    for (int i = 0; i < kChecksRefused; ++i) {
        svc_->NoticeCheck();
        EXPECT_EQ(sent("FIRST"), 0) << "check " << i;
    }
    EXPECT_EQ(env_.events.errors().size(), 2u)
        << "one failure, reported once: " << env_.events.errors().size();
    EXPECT_TRUE(refusing->messages().empty());
    refusing.reset();

    SmtpServer accepting;
    mailParams(accepting.port);
    int checks = 0;
    // The bound allows one check more than the longest wait: the checks skipped, then the one that
    // makes the attempt. The condition also ends the loop at the first delivery, so checks holds
    // the number that was needed.
    while (accepting.messages().empty() && checks <= collector::TNoticeMail::kMaxChecksBetweenAttempts) {
        svc_->NoticeCheck();
        ++checks;
    }
    ASSERT_EQ(accepting.messages().size(), 1u) << "delivered within the longest wait";
    // Were the attempts not spaced out, or did new mail settings end the wait, the first check
    // would already have delivered.
    EXPECT_GT(checks, 1) << "the attempts back off after repeated failures";
    EXPECT_EQ(sent("FIRST"), 1);
    for (int i = 0; i < 3; ++i) {
        svc_->NoticeCheck();
    }
    EXPECT_EQ(accepting.messages().size(), 1u) << "sent once";
    EXPECT_EQ(env_.events.errors().size(), 2u);
}

TEST(NoticeSender, OnlyTheDisplayNameIsEncoded) {
    struct Case {
        std::string sender, from, envelope;
    };
    const std::string name = collector::encodedWord("通知係");
    // Quotes and blanks around the name do not reach the header, and one space is put before the
    // address. A name in plain ASCII is left as it is. Without angle brackets the text serves as a
    // whole: encoded in the header if it is not ASCII, unchanged in the envelope.
    const Case cases[] = {
        {"通知係 <kova@example.com>", name + " <kova@example.com>", "kova@example.com"},
        {"\"通知係\" <kova@example.com>", name + " <kova@example.com>", "kova@example.com"},
        {"通知係<kova@example.com>", name + " <kova@example.com>", "kova@example.com"},
        {"  通知係   <kova@example.com>  ", name + " <kova@example.com>", "kova@example.com"},
        {"Kova Notice <kova@example.com>", "Kova Notice <kova@example.com>", "kova@example.com"},
        {"kova@example.com", "kova@example.com", "kova@example.com"},
        // Without an address there is nothing to keep apart.
        {"通知係", name, "通知係"},
    };
    for (const auto& c : cases) {
        const auto mail = collector::BuildNotice({c.sender, "s", "b"}, {"ZEPRA", 1, 1, "ops@example.com"});
        // The search text is 8 characters long, two for the line end and six for the field name,
        // colon and space, so begin is the first character of the value. The leading line end
        // keeps the match at the start of a header line.
        const auto begin = mail.data.find("\r\nFrom: ") + 8;
        EXPECT_EQ(mail.data.substr(begin, mail.data.find("\r\n", begin) - begin), c.from) << c.sender;
        EXPECT_EQ(mail.envelopeFrom, c.envelope) << c.sender;
    }
}

// A failed log read still runs the notice check; its write transaction must end with
// the check, or it pins the oldest active transaction for as long as the log is gone.
TEST_F(NoticeMailTest, CheckLeavesNoWriteTransactionOpen) {
    SmtpServer server;
    mailParams(server.port);
    product("ZEPRA", 3, "ops@example.com");
    holders("ZEPRA", 4);
    svc_->IniFileName = env_.dir().file("kova_service.ini");
    // The named log does not exist, so the reading part of each step fails and just the notice
    // check has work to do.
    IniFile(svc_->IniFileName).writeString("Log", "LogFile", env_.dir().file("missing.log"));
    svc_->RunScheduledStep();
    svc_->RunScheduledStep();
    // This must hold before the count below means anything: it proves that the check ran and wrote
    // to the database, so a write transaction did exist.
    ASSERT_EQ(sent("ZEPRA"), 1);
    // The monitoring table lists transactions of all connections. The query leaves out its own
    // connection and read-only transactions, so what remains would be a write transaction still
    // held by the service.
    EXPECT_EQ(env_.rows("select count(*) from MON$TRANSACTIONS where MON$READ_ONLY = 0 and "
                        "MON$ATTACHMENT_ID <> current_connection"),
              std::vector<std::string>{"0"});
}

// The collection step of the service runs the check after its pass.
TEST(NoticeMailService, ScheduledStepMailsAfterTheCollectionPass) {
    TempDir profile;
    // Set before the service is made, so that its settings file is looked for in the temporary
    // folder and not in that of the machine.
    ScopedEnv all("ALLUSERSPROFILE", profile.path().string());
    CollectorEnv env;
    SmtpServer server;
    // The two OUT lines give a count of 2, above the threshold of 1 set below. The feature
    // ZEPRA_JPN in the log is counted under the product ZEPRA.
    env.writeLog(
        " 1:56:00 (lmgrd) pid 3372\n"
        " 1:56:05 (lmgrd) FlexNet Licensing (v11.12.0.0) started on SERVER01 (IBM PC) (3/30/2016)\n"
        " 1:56:09 (kovad) Server started on SERVER01 for:\tZEPRA_JPN\n"
        " 9:00:01 (kovad) OUT: \"ZEPRA_JPN\" taro@PC01  \n"
        " 9:00:02 (kovad) OUT: \"ZEPRA_JPN\" jiro@PC02  \n");
    {
        IniFile ini(profile.path() / "Tovimark" / "KOVA" / "kova_service.ini");
        ini.writeString("Log", "LogFile", env.logPath);
    }
    auto svc = env.service();
    {
        // The block closes this connection and its transaction before the step runs, so nothing
        // here can hold up the service's own writes.
        db::Attachment att;
        att.attach(embeddedParams(env.dbFile()));
        db::Transaction tr(att);
        tr.start();
        db::Statement q(att, tr,
                        "update or insert into PRODUCT (PRODUCT, THRESHOLD, NOTICE, SENT, EMAIL) "
                        "values ('ZEPRA', 1, 1, 0, 'ops@example.com') matching (PRODUCT)");
        q.execute();
        q.setSql(
            "insert into MAILPARAMS (IDKEY, SMTPSERVER, PORTNO, USERAUTH, SENDER, SUBJECT, BODY) "
            "values (1, '127.0.0.1', :PORT, 0, 'kova@example.com', '%PRODUCT%', 'body')");
        q.set("PORT", int64_t{server.port});
        q.execute();
        tr.commit();
    }
    // No usage is put into the database by hand. The mail can go out in this one step just because
    // the log lines are stored before the check counts them.
    EXPECT_TRUE(svc->RunScheduledStep());
    const auto msgs = server.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].rcptTos, std::vector<std::string>{"ops@example.com"});
    EXPECT_EQ(env.rows("select SENT from PRODUCT where PRODUCT = 'ZEPRA'"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace kova::test
