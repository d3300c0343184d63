#pragma once

#include <string>

namespace kova::db {
class Attachment;
}

namespace kova::collector {

// What a test mail did.
struct TestMailResult {
    std::string recipient;     // the address it went to
    std::string serverAnswer;  // the SMTP server's last reply line
};

// Sends the notice of the first product (by name) that has recipients to the first of
// its addresses, with the mail settings stored in MAILPARAMS on the server database,
// as the notice check would send it. Throws kova::Error: without mail settings or
// recipients ("メール設定がありません", "通知先のメールアドレスがありません"), or with the
// reason and the server's last reply when the server refused or could not be reached.
TestMailResult SendTestMail(db::Attachment& server);

}  // namespace kova::collector
