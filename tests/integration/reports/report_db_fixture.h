/*
 * Gives each test its own cache database in a temporary directory and lets it fill the tables with
 * short calls. SetUp creates the schema and attaches, the insert helpers all write through that
 * one attachment, and run() then opens a read transaction bundled with the report source the
 * engines take. Sessions draw their keys from a counter kept in the fixture, so the order of the
 * addSession calls decides the keys.
 */
#pragma once

// A cache database with the full schema, and helpers that insert the rows the
// reports read: products, usage sessions, licence-manager runs, user and PC
// attributes.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/datetime.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "engine/view_helpers.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"
#include "unit/engine/sampling_reference.h"

namespace kova::test {

// One session row of LOG_SUMMARY; an open one has inKey 0 and no check-in time.
struct SessionRow {
    TDateTime out;
    TDateTime in;
    std::string product;
    std::string user;
    std::string pc;
    int rental = 0;  // 0 ordinary, 1 borrowed, -1 refused
    int outKey = 0;
    int inKey = 0;
    int counter = 0;
    int licences = 1;
};

class ReportDb : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = dir_.file("cache.fdb");
        createSchemaDatabase(embeddedParams(file_));
        db_.attach(embeddedParams(file_));
    }
    // Detaches while file_ and dir_ are still alive; both are destroyed later, with the fixture.
    void TearDown() override { db_.detach(); }

    void exec(const std::string& sql, const std::function<void(db::Statement&)>& bind = {}) {
        execStatement(db_, sql, bind);
    }

    void addProduct(const std::string& name, int licence, const std::string& memo = "") {
        exec("insert into PRODUCT(PRODUCT, LICENCE, MEMO) values (:P, :L, :M)", [&](db::Statement& q) {
            q.set("P", name);
            q.set("L", licence);
            q.set("M", memo);
        });
    }

    // Keys follow the insertion order unless given.
    void addSession(SessionRow r) {
        if (r.outKey == 0) {
            r.outKey = nextKey_++;
        }
        // An ordinary first session gets keys 100 and 101. A refusal takes its check-out key
        // again, so it uses up one number.
        if (r.inKey == 0 && !r.in.isNone()) {
            r.inKey = r.rental == -1 ? r.outKey : nextKey_++;
        }
        // A row still without a check-in key is open and is stored with counter 1; a closed row
        // keeps the counter it was given.
        if (r.inKey == 0 && r.counter == 0) {
            r.counter = 1;
        }
        exec(
            "insert into LOG_SUMMARY(OUTTIME, INTIME, PRODUCTCODE, PRODUCT, COUNTER, USERID, PCID, RENTAL,"
            " OUTKEY, INKEY, LICENCES) values (:O, :I, :C, :P, :N, :U, :PC, :R, :OK, :IK, :L)",
            [&](db::Statement& q) {
                q.set("O", r.out);
                q.set("I", r.in);
                // The product name also serves as the product code.
                q.set("C", r.product);
                q.set("P", r.product);
                q.set("N", r.counter);
                q.set("U", r.user);
                q.set("PC", r.pc);
                q.set("R", r.rental);
                q.set("OK", r.outKey);
                q.set("IK", r.inKey);
                q.set("L", r.licences);
            });
    }

    // A licence-manager run of the licence server `server`.
    void addRun(TDateTime pidTime, int pid, int logKey, TDateTime lastDate, int server = 1) {
        exec(
            "insert into LOG_LOG(PIDTIME, PID, LINES, LOGKEY, LASTDATE, SERVERKEY) values (:T, :P, 0, :K, "
            ":L, "
            ":S)",
            [&](db::Statement& q) {
                q.set("T", pidTime);
                q.set("P", pid);
                q.set("K", logKey);
                q.set("L", lastDate);
                q.set("S", server);
            });
    }

    void addUserInfo(const std::string& user, const std::string& info3) {
        exec("insert into USERINFO(USERID, INFO3) values (:U, :I)", [&](db::Statement& q) {
            q.set("U", user);
            q.set("I", info3);
        });
    }

    // A read transaction over the cache for one report run.
    struct Run {
        // Must stay above source: members are initialised in declaration order, and source is
        // built from tr.
        db::Transaction tr;
        engine::TReportSource source;
        explicit Run(db::Attachment& db, engine::TUserOfPc users = {})
            : tr(db, {db::Access::Read}), source{db, tr, std::move(users), {}} {
            tr.start();
        }
    };
    std::unique_ptr<Run> run(engine::TUserOfPc users = {}) {
        // A test holds the result in a local, so the run ends before TearDown detaches the
        // database.
        return std::make_unique<Run>(db_, std::move(users));
    }

    // Declared first and so destroyed last, after the attachment to the file inside it.
    TempDir dir_;
    std::string file_;
    db::Attachment db_;
    int nextKey_ = 100;
};

}  // namespace kova::test
