/*
 * Sends one test mail with the settings stored in the database to the first address found among
 * the products, and returns that address with the mail server's answer. Missing settings or a
 * missing address throw before the mail server is contacted.
 */
#include "collector/test_mail.h"

#include <optional>

#include "collector/notice_mail.h"
#include "core/error.h"
#include "core/text.h"
#include "db/mail_params_store.h"
#include "db/product_store.h"

namespace kova::collector {

TestMailResult SendTestMail(db::Attachment& server) {
    const std::optional<db::MailParams> params = db::MailParamsStore(server).read();
    if (!params || trim(params->server).empty()) {
        throw Error("メール設定がありません");
    }
    db::ProductStore products(server);
    std::optional<NoticeProduct> target;
    TestMailResult result;
    for (const auto& row : products.rows()) {
        // PRODUCT, LICENCE, MEMO, THRESHOLD, NOTICE, EMAIL, SENT
        const auto addresses = SplitAddresses(db::Field(row[5]).asString());
        // NOTICE is not looked at, so a product with notices off can be chosen too. Of several
        // addresses the first is taken.
        if (!addresses.empty()) {
            target = NoticeProduct{db::Field(row[0]).asString(), db::Field(row[1]).asInt64(),
                                   db::Field(row[3]).asInt64(), addresses.front()};
            result.recipient = addresses.front();
            break;
        }
    }
    if (!target) {
        throw Error("通知先のメールアドレスがありません");
    }
    SmtpSettings smtp;
    smtp.host = trim(params->server);
    smtp.port = params->port.value_or(25);
    smtp.auth = SmtpAuthOf(params->userAuth, SmtpAuth::None);
    smtp.user = params->user;
    smtp.password = params->password;
    // The operator waits in front of the window.
    smtp.transferTimeoutMs = 20000;
    try {
        // The answer is filled in through a pointer, so that the catch block can still add it to
        // the error text when SendMail throws.
        SendMail(smtp, BuildNotice({params->sender, params->subject, params->body}, *target),
                 &result.serverAnswer);
    } catch (const std::exception& e) {
        std::string text =
            std::string("テストメールを送信出来ませんでした To:") + result.recipient + "\n" + e.what();
        if (!result.serverAnswer.empty()) {
            text += "\n" + result.serverAnswer;
        }
        throw Error(text);
    }
    return result;
}

}  // namespace kova::collector
