#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/attachment.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace kova::test {

// A server database of the current schema in a folder of its own, attached: what the
// stores' tests write through and read back.
class ServerDbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        params = embeddedParams(dir.file("server.fdb"));
        createSchemaDatabase(params, true);
        att.attach(params);
    }
    // The rows of a query in a read transaction of its own, columns joined by "|".
    std::vector<std::string> rows(const std::string& sql) { return queryRows(params, sql); }

    TempDir dir;
    db::ConnectParams params;
    db::Attachment att;
};

}  // namespace kova::test
