// Two real processes open one database file through the embedded engine at once.
#include <gtest/gtest.h>

#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

TEST(EmbeddedSharing, TwoProcessesUseOneFileAtOnce) {
    test::TempDir dir;
    const std::string file = dir.file("shared.fdb");
    Attachment att;
    att.create(test::embeddedParams(file));
    {
        Transaction ddl(att);
        ddl.start();
        att.executeImmediate(ddl, "create table T (ID integer not null primary key, WHO varchar(10))");
        ddl.commit();
    }
    // This process keeps its attachment open while the other one attaches.
    test::ChildProcess probe({KOVA_SHARE_PROBE, file});
    ASSERT_EQ(probe.readLine(), "ready") << probe.err();

    Transaction tr(att);
    tr.start();
    Statement q(att, tr, "select WHO from T where ID = 1");
    q.execute();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("WHO").asString(), "probe");
    Statement(att, tr, "insert into T (ID, WHO) values (2, 'test')").execute();
    tr.commit();

    probe.write("go\n");
    EXPECT_EQ(probe.readLine(), "count=2");
    EXPECT_EQ(probe.wait(), 0) << probe.err();
}

}  // namespace
}  // namespace kova::db
