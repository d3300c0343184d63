// The site's licence servers through their store: what an edit writes, what it refuses
// (and that a refused one writes nothing), and the port@host lists it accepts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/attachment.h"
#include "db/server_store.h"
#include "support/fb_test_env.h"
#include "support/server_db_fixture.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

// Each test starts with the first server's unnamed row in place, so servers that a test adds get
// keys from 2 upwards.
class ServerStoreTest : public test::ServerDbTest {
  protected:
    void SetUp() override {
        // The base class goes first, since ensureFirstServer needs the connection it prepares.
        ServerDbTest::SetUp();
        ASSERT_TRUE(ensureFirstServer(att));
    }
    // Reads through queryRows and not through the store, one string per server with the fields
    // joined by "|". NULL shows as "-" and an empty string as nothing, so the two can be told
    // apart.
    std::vector<std::string> rows() {
        return test::queryRows(params,
                               "select SERVERKEY, NAME, coalesce(PORTS, '-'), coalesce(TIMEZONE, '-'), "
                               "coalesce(NOTE, '-'), RETIRED from LICSERVER order by SERVERKEY");
    }
    // The key is not set here; add() assigns one and returns it.
    static LicServer server(std::string name, std::string ports = {}) {
        LicServer s;
        s.name = std::move(name);
        s.ports = std::move(ports);
        return s;
    }
};

TEST_F(ServerStoreTest, NamesTheFirstServerAddsRetiresAndBringsBack) {
    ServerStore store(att);
    ASSERT_TRUE(store.available());
    ASSERT_EQ(rows(), std::vector<std::string>{"1||-|-|-|0"});

    LicServer first = store.servers().at(0);
    first.name = "mlm-tokyo";
    first.ports = "27000@tk1";
    first.timeZone = "JST";
    // The note was never set, so the update writes an empty string where NULL was: the "-" seen
    // above becomes an empty field below.
    store.update(first);
    LicServer triad = server("cae-triad", "27000@a,27000@b,27000@c");
    triad.timeZone = "CET";
    // The apostrophe and the Japanese text must come back exactly as they were given.
    triad.note = "解析用'三重化";
    EXPECT_EQ(store.add(triad), 2);
    store.setRetired(1, true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"1|mlm-tokyo|27000@tk1|JST||1",
                                                "2|cae-triad|27000@a,27000@b,27000@c|CET|解析用'三重化|0"}));
    store.setRetired(1, false);
    EXPECT_FALSE(store.servers().at(0).retired);
    // Renaming keeps the key, so every row of the server's history keeps its server.
    LicServer renamed = store.servers().at(1);
    renamed.name = "cae";
    store.update(renamed);
    ASSERT_TRUE(store.find("cae").has_value());
    EXPECT_EQ(store.find("cae")->key, 2);
    EXPECT_FALSE(store.find("cae-triad").has_value());
}

TEST_F(ServerStoreTest, RefusedEditsWriteNothing) {
    ServerStore store(att);
    store.add(server("a"));
    store.add(server("b"));
    // Keys 1 to 3 exist now: the unnamed first server, "a" and "b". Every refused edit is measured
    // against this state.
    const std::vector<std::string> before = rows();
    LicServer ghost = server("ghost");
    ghost.key = 99;

    struct Case {
        const char* what;
        std::function<void()> edit;
        const char* message;  // a part of the message
    };
    const std::vector<Case> cases = {
        {"add under a used name", [&] { store.add(server("a")); }, "既に使われています"},
        {"add without a name", [&] { store.add(server("")); }, "入力してください"},
        {"add under a blank name", [&] { store.add(server("  ")); }, "入力してください"},
        {"rename to another's name",
         [&] {
             // Index 2 is "b" with key 3, and the name it asks for belongs to key 2.
             LicServer s = store.servers().at(2);
             s.name = "a";
             store.update(s);
         },
         "既に使われています"},
        {"take a name away",
         [&] {
             // Index 1 is "a". A server that has a name may not lose it, while the first server
             // may stay unnamed, as the end of the test shows.
             LicServer s = store.servers().at(1);
             s.name = "";
             store.update(s);
         },
         "入力してください"},
        {"update a key nobody has", [&] { store.update(ghost); }, "見つかりません"},
        {"retire a key nobody has", [&] { store.setRetired(99, true); }, "見つかりません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A try block rather than EXPECT_THROW, because the message is checked too. ADD_FAILURE
        // does not stop the test, so the rows are compared even if an edit was not refused.
        try {
            c.edit();
            ADD_FAILURE() << "not refused";
        } catch (const kova::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(rows(), before);
    }
    // The first server, still without a name, may be edited without naming it.
    LicServer first = store.servers().at(0);
    first.note = "not named yet";
    store.update(first);
    EXPECT_EQ(rows().at(0), "1||||not named yet|0");
}

TEST_F(ServerStoreTest, AnEditMadeMeanwhileIsNotOverwritten) {
    ServerStore store(att);
    store.add(server("a", "27000@a"));
    // The record as this administrator saw it, kept as the state the later updates are compared
    // with.
    const LicServer seen = store.servers().at(1);
    // Another administrator, on a connection of their own, changes the ports.
    Attachment other;
    other.attach(params);
    LicServer theirs = seen;
    theirs.ports = "27001@a";
    // The second argument is the state the edit was based on. It still matches here, so the change
    // goes through.
    ServerStore(other).update(theirs, seen);

    LicServer mine = seen;
    mine.note = "mine";
    // The stored ports are now 27001@a and no longer match seen, so the edit is refused before it
    // writes the note.
    EXPECT_THROW(store.update(mine, seen), ServerChanged);
    EXPECT_EQ(rows().at(1), "2|a|27001@a|||0");
    // Read again, the edit goes through.
    store.update(mine, store.servers().at(1));
    // An update writes the whole record, so the 27000@a that mine still carries replaces the other
    // administrator's port along with adding the note.
    EXPECT_EQ(rows().at(1), "2|a|27000@a||mine|0");
}

TEST(ServerPorts, ListsAreCheckedAndTidied) {
    struct Case {
        const char* typed;
        const char* stored;  // nullptr: refused
    };
    // Blanks around entries are removed, and a blank list becomes an empty one. A host without a
    // port passes, but a port without a host does not. An empty entry is refused even after the
    // last comma, and so is 99999, which exceeds the highest port, 65535.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"27000@licsrv", "27000@licsrv"},
        {"@licsrv", "@licsrv"},
        {" 27000@a , 27000@b,27000@c ", "27000@a,27000@b,27000@c"},
        {"27000@10.0.0.5", "27000@10.0.0.5"},
        {"licsrv", nullptr},
        {"27000@", nullptr},
        {"port@licsrv", nullptr},
        {"99999@licsrv", nullptr},
        {"123456@licsrv", nullptr},
        {"27000@a,,27000@b", nullptr},
        {"27000@a,", nullptr},
        {"27000@a@b", nullptr},
        {"27000@a b", nullptr},
        {"27000@a:27000@b", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Refusal is marked by nullptr because an empty string is a valid result.
        if (c.stored != nullptr) {
            EXPECT_EQ(normalizeServerPorts(c.typed), c.stored);
        } else {
            EXPECT_THROW(normalizeServerPorts(c.typed), kova::Error);
        }
    }
}

}  // namespace
}  // namespace kova::db
