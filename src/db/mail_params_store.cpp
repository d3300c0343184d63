#include "db/mail_params_store.h"

#include "core/password.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction_guard.h"

namespace kova::db {

MailParamsStore::MailParamsStore(Attachment& server) : server_(server) {}

std::optional<MailParams> MailParamsStore::read() {
    TransactionGuard work(server_, {Access::Read});
    Statement q(server_, work.transaction(),
                "select SMTPSERVER, PORTNO, USERAUTH, USERID, PASSWD, SENDER, SUBJECT, BODY from MAILPARAMS "
                "where IDKEY = 1");
    q.execute();
    if (q.eof()) {
        return std::nullopt;
    }
    MailParams m;
    m.server = q.field("SMTPSERVER").asString();
    if (!q.field("PORTNO").isNull()) {
        m.port = q.field("PORTNO").asInt();
    }
    m.userAuth = q.field("USERAUTH").asInt();
    m.user = q.field("USERID").asString();
    m.password = DecryptPassword(q.field("PASSWD").asString());
    m.sender = q.field("SENDER").asString();
    m.subject = q.field("SUBJECT").asString();
    m.body = q.field("BODY").asString();
    q.close();
    work.commit();
    return m;
}

void MailParamsStore::write(const MailParams& m) {
    TransactionGuard work(server_);
    Statement q(
        server_, work.transaction(),
        "update or insert into MAILPARAMS (IDKEY, SMTPSERVER, PORTNO, USERAUTH, USERID, PASSWD, SENDER, "
        "SUBJECT, BODY) values (1, :SMTPSERVER, :PORTNO, :USERAUTH, :USERID, :PASSWD, :SENDER, :SUBJECT, "
        ":BODY) matching (IDKEY)");
    q.set("SMTPSERVER", m.server);
    if (m.port) {
        q.set("PORTNO", *m.port);
    } else {
        q.setNull("PORTNO");
    }
    q.set("USERAUTH", m.userAuth);
    q.set("USERID", m.user);
    q.set("PASSWD", EncryptString(m.password));
    q.set("SENDER", m.sender);
    q.set("SUBJECT", m.subject);
    q.set("BODY", m.body);
    q.execute();
    q.close();
    work.commit();
}

}  // namespace kova::db
