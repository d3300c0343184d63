// The products on the basic options page against the server database: the licences
// owned from a day on, their history with its corrections and removals, refused values,
// a database that refuses, a database without the history, and what the servers issue.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "support/fb_test_env.h"
#include "tool/table_model.h"
#include "tool_fixture.h"

namespace kova::test {
namespace {

const TDateTime kToday = TDateTime::fromParts(2027, 1, 4);

class ProductsPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.serverExec({"delete from PRODUCT", "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-A', 3)",
                        "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-B', 1)"});
    }
    tool::TMainForm& openPage() {
        tool::TMainForm& form = env.open();
        form.setLicenceToday(kToday);
        form.show();
        QTest::mouseClick(form.btnOptions, Qt::LeftButton);
        QTest::mouseClick(form.btnOptionN[0], Qt::LeftButton);
        return form;
    }
    static void select(tool::TMainForm& form, const QString& product) {
        const int row = form.tblProduct->findRow(QStringLiteral("PRODUCT"), product);
        ASSERT_GE(row, 0);
        form.DBAdvGrid1->setCurrentIndex(form.tblProduct->index(row, 0));
    }
    static void change(tool::TMainForm& form, QDate from, const QString& count, QPushButton* button) {
        form.dateLicenceFrom->setDate(from);
        form.editLicenceCount->setText(count);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The history as the page lists it, "day|count" a row.
    static std::vector<std::string> shown(tool::TMainForm& form) {
        std::vector<std::string> out;
        for (int r = 0; r < form.gridLicenceHistory->rowCount(); ++r) {
            out.push_back((form.gridLicenceHistory->item(r, 0)->text() + "|" +
                           form.gridLicenceHistory->item(r, 1)->text())
                              .toStdString());
        }
        return out;
    }
    std::vector<std::string> stored() {
        return env.serverRows(
            "select PRODUCT || ' ' || VALIDFROM || '=' || LICENCE from PRODUCT_LICENCE "
            "order by PRODUCT, VALIDFROM");
    }
    // PRODUCT.LICENCE read back on a connection of its own.
    std::string licence(const char* product) {
        return env.serverRows(std::string("select LICENCE from PRODUCT where PRODUCT = '") + product + "'")
            .at(0);
    }
    static QString gridLicence(tool::TMainForm& form, const QString& product) {
        return form.tblProduct
            ->value(form.tblProduct->findRow(QStringLiteral("PRODUCT"), product), QStringLiteral("LICENCE"))
            .toString();
    }

    ToolEnv env;
};

TEST_F(ProductsPageTest, ChangesFromAPastAndAFutureDay) {
    tool::TMainForm& form = openPage();
    EXPECT_TRUE(form.groupLicenceHistory->isVisible());
    select(form, "CAD-A");
    // A product chosen starts from today and its present count, with no history yet.
    EXPECT_EQ(form.dateLicenceFrom->date(), QDate(2027, 1, 4));
    EXPECT_EQ(form.editLicenceCount->text(), QString("3"));
    EXPECT_EQ(form.labelLicenceProduct->text(), QString("CAD-A"));
    EXPECT_TRUE(shown(form).empty());

    // From a past day: in force today; the count before it keeps the whole past.
    change(form, QDate(2026, 12, 20), "5", form.btnLicenceSet);
    EXPECT_TRUE(env.messages.isEmpty()) << env.messages.join("\n").toStdString();
    EXPECT_EQ(licence("CAD-A"), "5");
    EXPECT_EQ(gridLicence(form, "CAD-A"), QString("5"));
    EXPECT_EQ(shown(form), (std::vector<std::string>{"（当初）|3", "2026/12/20|5"}));
    EXPECT_TRUE(form.SyncRequest);

    // From a future day: stored, while today's count stays.
    change(form, QDate(2027, 2, 1), "8", form.btnLicenceSet);
    EXPECT_EQ(licence("CAD-A"), "5");
    EXPECT_EQ(gridLicence(form, "CAD-A"), QString("5"));
    EXPECT_EQ(shown(form), (std::vector<std::string>{"（当初）|3", "2026/12/20|5", "2027/02/01|8"}));

    // A count typed into the grid holds from the day set beside it.
    QAbstractItemModel* m = form.DBAdvGrid1->model();
    const int row = form.tblProduct->findRow("PRODUCT", "CAD-B");
    form.dateLicenceFrom->setDate(QDate(2027, 3, 1));
    EXPECT_TRUE(m->setData(m->index(row, 1), "4", Qt::EditRole));
    EXPECT_EQ(m->index(row, 1).data().toString(), QString("1"));  // not yet in force
    EXPECT_EQ(licence("CAD-B"), "1");
    form.dateLicenceFrom->setDate(QDate(2027, 1, 4));
    EXPECT_TRUE(m->setData(m->index(row, 1), "2", Qt::EditRole));
    EXPECT_EQ(licence("CAD-B"), "2");
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"CAD-A 1900-01-01=3", "CAD-A 2026-12-20=5", "CAD-A 2027-02-01=8",
                                        "CAD-B 1900-01-01=1", "CAD-B 2027-01-04=2", "CAD-B 2027-03-01=4"}));
    EXPECT_TRUE(env.messages.isEmpty()) << env.messages.join("\n").toStdString();
}

TEST_F(ProductsPageTest, CorrectingAndRemovingAnEntry) {
    tool::TMainForm& form = openPage();
    select(form, "CAD-A");
    change(form, QDate(2026, 12, 20), "5", form.btnLicenceSet);
    change(form, QDate(2027, 2, 1), "8", form.btnLicenceSet);
    ASSERT_EQ(shown(form).size(), 3u);

    // Choosing an entry puts it into the fields; the correction replaces it.
    form.gridLicenceHistory->setCurrentCell(1, 0);
    EXPECT_EQ(form.dateLicenceFrom->date(), QDate(2026, 12, 20));
    EXPECT_EQ(form.editLicenceCount->text(), QString("5"));
    change(form, QDate(2026, 12, 22), "6", form.btnLicenceFix);
    EXPECT_TRUE(env.messages.isEmpty()) << env.messages.join("\n").toStdString();
    EXPECT_EQ(shown(form), (std::vector<std::string>{"（当初）|3", "2026/12/22|6", "2027/02/01|8"}));
    EXPECT_EQ(licence("CAD-A"), "6");
    EXPECT_EQ(gridLicence(form, "CAD-A"), QString("6"));

    // A removal asks first; no leaves it.
    form.gridLicenceHistory->setCurrentCell(1, 0);
    env.answer = false;
    QTest::mouseClick(form.btnLicenceRemove, Qt::LeftButton);
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_EQ(env.messages.front(), QString("CAD-A の 2026/12/22 からの保有数 6 を削除しますか？"));
    EXPECT_EQ(shown(form).size(), 3u);
    env.answer = true;
    QTest::mouseClick(form.btnLicenceRemove, Qt::LeftButton);
    EXPECT_EQ(shown(form), (std::vector<std::string>{"（当初）|3", "2027/02/01|8"}));
    EXPECT_EQ(licence("CAD-A"), "3");
    EXPECT_EQ(gridLicence(form, "CAD-A"), QString("3"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"CAD-A 1900-01-01=3", "CAD-A 2027-02-01=8"}));
}

TEST_F(ProductsPageTest, RefusedValuesAreShownAndChangeNothing) {
    tool::TMainForm& form = openPage();
    select(form, "CAD-A");
    change(form, QDate(2026, 12, 20), "5", form.btnLicenceSet);
    const std::vector<std::string> before = stored();
    struct Case {
        const char* what;
        bool productSelected;
        int historyRow;  // the entry chosen, -1 none
        QDate day;
        const char* count;
        QPushButton* tool::TMainForm::*button;
        const char* message;
    };
    const Case cases[] = {
        {"a negative count", true, -1, QDate(2027, 1, 4), "-1", &tool::TMainForm::btnLicenceSet,
         "保有数は 0 以上で入力してください"},
        {"no count", true, -1, QDate(2027, 1, 4), "", &tool::TMainForm::btnLicenceSet,
         "保有数を入力してください"},
        {"no product", false, -1, QDate(2027, 1, 4), "4", &tool::TMainForm::btnLicenceSet,
         "製品を選択してください"},
        {"a negative correction", true, 1, QDate(2026, 12, 20), "-3", &tool::TMainForm::btnLicenceFix,
         "保有数は 0 以上で入力してください"},
        {"a correction onto another entry's day", true, 1, QDate(1900, 1, 1), "4",
         &tool::TMainForm::btnLicenceFix, "その日の変更はすでにあります: 1900/01/01"},
        {"a correction of no entry", true, -1, QDate(2027, 1, 4), "4", &tool::TMainForm::btnLicenceFix,
         "修正する変更を選択してください"},
        {"a removal of no entry", true, -1, QDate(2027, 1, 4), "4", &tool::TMainForm::btnLicenceRemove,
         "削除する変更を選択してください"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.productSelected) {
            select(form, "CAD-A");
        } else {
            form.DBAdvGrid1->setCurrentIndex({});
        }
        form.gridLicenceHistory->setCurrentCell(c.historyRow, 0);
        env.messages.clear();
        change(form, c.day, c.count, form.*c.button);
        ASSERT_EQ(env.messages.size(), 1);
        EXPECT_EQ(env.messages.front(), QString::fromUtf8(c.message));
        EXPECT_EQ(env.kinds.back(), ui::TMessageBox::Kind::Error);
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(licence("CAD-A"), "5");
    }

    // The product removed by another administrator meanwhile.
    select(form, "CAD-B");
    env.serverExec({"delete from PRODUCT where PRODUCT = 'CAD-B'"});
    env.messages.clear();
    change(form, QDate(2027, 1, 4), "2", form.btnLicenceSet);
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_EQ(env.messages.front(), QString("製品がありません: CAD-B"));
    EXPECT_EQ(stored(), before);
    // A count typed into the grid is refused the same way, and the cell keeps its value.
    QAbstractItemModel* m = form.DBAdvGrid1->model();
    const int row = form.tblProduct->findRow("PRODUCT", "CAD-A");
    env.messages.clear();
    EXPECT_FALSE(m->setData(m->index(row, 1), "-2", Qt::EditRole));
    EXPECT_FALSE(m->setData(m->index(row, 1), "", Qt::EditRole));
    EXPECT_EQ(env.messages, (QStringList{"保有数は 0 以上で入力してください", "保有数を入力してください"}));
    EXPECT_EQ(m->index(row, 1).data().toString(), QString("5"));
    EXPECT_EQ(stored(), before);
}

// Another program holds the product's row: the change fails whole and says why.
TEST_F(ProductsPageTest, DatabaseErrorIsShownAndNothingIsKept) {
    tool::TMainForm& form = openPage();
    select(form, "CAD-A");
    db::Attachment other;
    other.attach(serverParams(env.serverFile));
    db::Transaction tr(other);
    tr.start();
    db::Statement hold(other, tr, "update PRODUCT set MEMO = 'busy' where PRODUCT = 'CAD-A'");
    hold.execute();
    env.messages.clear();
    change(form, QDate(2026, 12, 20), "5", form.btnLicenceSet);
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_NE(env.messages.front().indexOf("lock", 0, Qt::CaseInsensitive), -1)
        << env.messages.front().toStdString();
    EXPECT_EQ(env.kinds.back(), ui::TMessageBox::Kind::Error);
    tr.rollback();
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(licence("CAD-A"), "3");
    EXPECT_TRUE(shown(form).empty());
    // Once the other program is done, the same change goes through.
    QTest::mouseClick(form.btnLicenceSet, Qt::LeftButton);
    EXPECT_EQ(licence("CAD-A"), "5");
}

// A server database without the history (from before it): the grid sets the count as it
// always did, and neither the history nor the issued column is shown.
TEST_F(ProductsPageTest, DatabaseWithoutHistoryKeepsTheCountAlone) {
    env.serverExec({"drop table PRODUCT_LICENCE", "drop table SERVER_FEATURE"});
    tool::TMainForm& form = openPage();
    EXPECT_FALSE(form.groupLicenceHistory->isVisible());
    EXPECT_TRUE(form.DBAdvGrid1->isColumnHidden(6));
    QAbstractItemModel* m = form.DBAdvGrid1->model();
    const int row = form.tblProduct->findRow("PRODUCT", "CAD-A");
    form.dateLicenceFrom->setDate(QDate(2027, 3, 1));  // no bearing without the history
    EXPECT_TRUE(m->setData(m->index(row, 1), "7", Qt::EditRole));
    EXPECT_EQ(licence("CAD-A"), "7");
    EXPECT_EQ(m->index(row, 1).data().toString(), QString("7"));
    EXPECT_TRUE(m->setData(m->index(row, 1), "", Qt::EditRole));
    EXPECT_EQ(env.serverRows("select coalesce(LICENCE, -9) from PRODUCT where PRODUCT = 'CAD-A'"),
              std::vector<std::string>{"-9"});
    EXPECT_TRUE(env.messages.isEmpty()) << env.messages.join("\n").toStdString();
}

TEST_F(ProductsPageTest, IssuedBesideOwnedMarkedWhenTheyDiffer) {
    env.serverExec({"delete from PRODUCT", "insert into PRODUCT(PRODUCT, LICENCE) values('ZEPRA', 5)",
                    "insert into PRODUCT(PRODUCT, LICENCE) values('ZEPRA Lite', 2)",
                    "insert into PRODUCT(PRODUCT, LICENCE) values('ZEPRA Pro', 1)",
                    "insert into LICSERVER(SERVERKEY, NAME) values(2, 'lic-b')",
                    "insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, POLLED) "
                    "values(1, 'ZP21_BASE_JPN', 3, '2027-01-04 09:00')",
                    "insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, POLLED) "
                    "values(2, 'ZEPRA_JPN', 2, '2027-01-04 09:00')",
                    "insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, POLLED) "
                    "values(2, 'ZP21_LITE_JPN', 4, '2027-01-04 09:00')"});
    tool::TMainForm& form = openPage();
    QAbstractItemModel* m = form.DBAdvGrid1->model();
    EXPECT_EQ(m->headerData(6, Qt::Horizontal).toString(), QString("発行数"));
    EXPECT_FALSE(form.DBAdvGrid1->isColumnHidden(6));
    // Shown beside the licences owned, and not on the mail page.
    EXPECT_EQ(form.DBAdvGrid1->horizontalHeader()->visualIndex(6),
              form.DBAdvGrid1->horizontalHeader()->visualIndex(1) + 1);
    EXPECT_TRUE(form.DBAdvGrid2->isColumnHidden(6));
    struct Case {
        const char* product;
        const char* owned;
        const char* issued;
        bool marked;
    };
    const Case cases[] = {
        {"ZEPRA", "5", "5", false},      // two servers' features summed, as owned
        {"ZEPRA Lite", "2", "4", true},  // the servers issue more than the site owns
        {"ZEPRA Pro", "1", "", false},   // no poll told: empty, not marked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        const int row = form.tblProduct->findRow("PRODUCT", c.product);
        ASSERT_GE(row, 0);
        EXPECT_EQ(m->index(row, 1).data().toString(), QString(c.owned));
        EXPECT_EQ(m->index(row, 6).data().toString(), QString(c.issued));
        EXPECT_EQ(m->index(row, 6).data(Qt::BackgroundRole).isValid(), c.marked);
        EXPECT_EQ(m->index(row, 6).data(Qt::ToolTipRole).toString(),
                  c.marked ? QString("保有数とライセンスサーバーの発行数が違います") : QString());
        EXPECT_FALSE(m->flags(m->index(row, 6)) & Qt::ItemIsEditable);
    }
    // Nothing replaces the licences owned: setting them to what is issued clears the mark.
    const int lite = form.tblProduct->findRow("PRODUCT", "ZEPRA Lite");
    EXPECT_EQ(licence("ZEPRA Lite"), "2");
    EXPECT_TRUE(m->setData(m->index(lite, 1), "4", Qt::EditRole));
    EXPECT_FALSE(m->index(lite, 6).data(Qt::BackgroundRole).isValid());
    // The next poll's figures show when the page is prepared again.
    env.serverExec({"update SERVER_FEATURE set ISSUED = 6 where FEATURE = 'ZP21_LITE_JPN'",
                    "delete from SERVER_FEATURE where SERVERKEY = 2 and FEATURE = 'ZEPRA_JPN'"});
    QTest::mouseClick(form.btnOptionN[1], Qt::LeftButton);
    QTest::mouseClick(form.btnOptionN[0], Qt::LeftButton);
    const int zepra = form.tblProduct->findRow("PRODUCT", "ZEPRA");
    EXPECT_EQ(m->index(zepra, 6).data().toString(), QString("3"));
    EXPECT_TRUE(m->index(zepra, 6).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(m->index(form.tblProduct->findRow("PRODUCT", "ZEPRA Lite"), 6).data().toString(), QString("6"));
}

}  // namespace
}  // namespace kova::test
