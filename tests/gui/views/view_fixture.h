#pragma once

// A test window for the report views: the database module over two fresh embedded
// databases (a cache and a server), the host interface the main window implements,
// and helpers that insert what the reports read.

#include <gtest/gtest.h>

#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "engine/name_dictionary.h"
#include "support/temp_dir.h"
#include "ui/report_host.h"

namespace kova::test {

class TestHost : public ui::TReportHost {
  public:
    explicit TestHost(db::TDBModule& module);
    ~TestHost() override;

    db::TDBModule& DBModule() override { return module_; }
    [[nodiscard]] bool isWorking() const override { return working; }
    void setWorking(bool w) override { working = w; }
    [[nodiscard]] bool FormClosing() const override { return closing; }
    void setFormClosing(bool c) override { closing = c; }
    void closeAfterReport() override { closed = true; }
    void EnableSummaryButtons(bool enabled) override { buttonsEnabled = enabled; }
    void ShowProgress(const QString& text) override {
        progress << text;
        label.setText(text);
    }
    QLabel* labelMessage() override { return &label; }
    QWidget* toolBar() override { return &toolBarWidget; }
    QWidget* summaryMenu() override { return &menuWidget; }
    [[nodiscard]] QString ProductAlias(const QString& name) const override;
    [[nodiscard]] const std::vector<std::pair<QString, QString>>& AliasList() const override {
        return aliases;
    }
    std::vector<engine::TLicensedProduct> GetLicensedProducts(TDateTime begin, TDateTime end) override;
    int32_t FindRestartLogKey(TDateTime time) override;
    engine::TNameDictionay& NameDic() override { return names; }
    [[nodiscard]] int TransitionSpan() const override { return span; }

    bool working = false;
    bool closing = false;
    bool closed = false;
    bool buttonsEnabled = true;
    int span = 60;
    QStringList progress;
    QLabel label;
    QWidget toolBarWidget;
    QWidget menuWidget;
    std::vector<std::pair<QString, QString>> aliases;

  private:
    db::TDBModule& module_;
    engine::TNameDictionay names;
};

// One LOG_SUMMARY row of the cache; an open session has no check-in time.
struct Session {
    TDateTime out;
    TDateTime in;
    std::string product;
    std::string user;
    std::string pc;
    int rental = 0;  // 0 ordinary, 1 borrowed, -1 refused
    int outKey = 0;  // given: also a checkout record in the cache's LM_LOG
};

class ViewTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs one statement in a transaction of its own on the cache or the server.
    void cacheExec(const std::string& sql, const std::function<void(db::Statement&)>& bind = {});
    void serverExec(const std::string& sql, const std::function<void(db::Statement&)>& bind = {});
    std::vector<std::string> cacheRows(const std::string& sql);
    std::vector<std::string> serverRows(const std::string& sql);

    void addProduct(const std::string& name, int licence, const std::string& memo = "");
    // Stores the session; with outKey its checkout record in LM_LOG too.
    void addSession(const Session& s);

    TempDir dir;
    std::string cacheFile;
    std::string serverFile;
    std::unique_ptr<db::TDBModule> module;
    std::unique_ptr<TestHost> host;
    QStringList messages;
    int nextKey = 1000;
};

// 2026/12/14 hh:mm local time.
TDateTime at(int hour, int minute = 0, int day = 14);

}  // namespace kova::test
