// The window state: which values are kept, in which order, and how they map to the
// controls.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QRect>
#include <QTabWidget>
#include <functional>
#include <vector>

#include "platform/window_state.h"
#include "tool/main_form.h"
#include "ui/range_frame.h"
#include "ui/report_pages.h"

namespace kova::tool {

namespace {

// Only the calendar and clock fields are carried over, down to the millisecond; the time zone or
// UTC offset of the QDateTime is dropped.
TDateTime fromQt(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    return TDateTime::fromParts(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

// The result is in local time, the default of this QDateTime constructor, so fields that went
// through fromQt() come back with the same clock reading.
QDateTime toQt(TDateTime t) {
    const DateTimeParts p = t.parts();
    return {QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec)};
}

// Index 0 gives "clListProduct0". Reader and writer both build the name here, so they agree on it.
QString markName(int index) {
    return QStringLiteral("clListProduct") + QString::number(index);
}

}  // namespace

// While the list is empty the marks stay in pending for a later call. Otherwise marks and items
// are paired by index up to the shorter of the two: 3 marks on 5 items set items 0 to 2 and leave
// 3 and 4 as they are, while 5 marks on 3 items lose the last two.
void applyProductMarks(QListWidget* list, std::vector<bool>& pending) {
    if (list->count() == 0) {
        return;
    }
    for (int i = 0; i < list->count() && static_cast<size_t>(i) < pending.size(); ++i) {
        list->item(i)->setCheckState(pending[static_cast<size_t>(i)] ? Qt::Checked : Qt::Unchecked);
    }
    // Emptied once applied, so that a further call cannot overwrite what the operator has checked
    // since.
    pending.clear();
}

// Reads or writes one value at a time; the reader stops at the first value it
// lacks by letting StateValueError through.
struct TMainForm::StateIO {
    virtual ~StateIO() = default;
    // Each value comes with both directions: the writer calls only get, the reader only set. This
    // lets visitState() describe a control once for loading and saving.
    virtual void integer(const QString& name, const std::function<int()>& get,
                         const std::function<void(int)>& set) = 0;
    virtual void boolean(const QString& name, const std::function<bool()>& get,
                         const std::function<void(bool)>& set) = 0;
    virtual void dateTime(QDateTimeEdit* picker) = 0;
    virtual void frame(const QString& prefix, ui::TframeRange* frame) = 0;
    // The product marks of the usage list, one value per product, "clListProduct" and
    // the item index. The list is filled only when its page is first shown, so the
    // marks read at start wait in `pending` until then.
    virtual void productMarks(QListWidget* list, std::vector<bool>& pending) = 0;

    // The control's object name is also the name of the stored value, so renaming the control
    // makes its earlier value unfindable.
    void check(QCheckBox* box) {
        boolean(
            box->objectName(), [box] { return box->isChecked(); }, [box](bool v) { box->setChecked(v); });
    }
    void combo(QComboBox* c) {
        // A stored index that no longer fits selects nothing: with 4 entries, 7 becomes -1.
        integer(
            c->objectName(), [c] { return c->currentIndex(); },
            [c](int v) { c->setCurrentIndex(v >= 0 && v < c->count() ? v : -1); });
    }
};

namespace {

struct StateReader : TMainForm::StateIO {
    explicit StateReader(const platform::TWindowState& r) : reg(r) {}
    void integer(const QString& name, const std::function<int()>&,
                 const std::function<void(int)>& set) override {
        set(reg.readInteger(name));
    }
    void boolean(const QString& name, const std::function<bool()>&,
                 const std::function<void(bool)>& set) override {
        set(reg.readBool(name));
    }
    void dateTime(QDateTimeEdit* picker) override {
        picker->setDateTime(toQt(reg.readDateTime(picker->objectName())));
    }
    void frame(const QString& prefix, ui::TframeRange* f) override { f->LoadRegistry(reg, prefix); }
    void productMarks(QListWidget* list, std::vector<bool>& pending) override {
        // Marks of an earlier reading must not mix with these. The loop below ends at the first
        // missing index, so stored marks 0, 1 and 3 yield two entries.
        pending.clear();
        // As many as were stored: the list's own count is not known yet.
        for (int i = 0; reg.hasValue(markName(i)); ++i) {
            pending.push_back(reg.readBool(markName(i)));
        }
        // If the list is already filled the marks go straight into it; if not, this call changes
        // nothing and they stay in pending.
        applyProductMarks(list, pending);
    }
    // Held by reference, so the window state must outlive the reader.
    const platform::TWindowState& reg;
};

struct StateWriter : TMainForm::StateIO {
    explicit StateWriter(platform::TWindowState& r) : reg(r) {}
    void integer(const QString& name, const std::function<int()>& get,
                 const std::function<void(int)>&) override {
        reg.writeInteger(name, get());
    }
    void boolean(const QString& name, const std::function<bool()>& get,
                 const std::function<void(bool)>&) override {
        reg.writeBool(name, get());
    }
    void dateTime(QDateTimeEdit* picker) override {
        reg.writeDateTime(picker->objectName(), fromQt(picker->dateTime()));
    }
    void frame(const QString& prefix, ui::TframeRange* f) override { f->SaveRegistry(reg, prefix); }
    void productMarks(QListWidget* list, std::vector<bool>& pending) override {
        if (list->count() == 0) {
            // The page was not opened this time: keep what was restored.
            for (size_t i = 0; i < pending.size(); ++i) {
                reg.writeBool(markName(static_cast<int>(i)), pending[i]);
            }
            return;
        }
        // Once the list has items, their check states are what counts and pending is not
        // consulted.
        for (int i = 0; i < list->count(); ++i) {
            reg.writeBool(markName(i), list->item(i)->checkState() == Qt::Checked);
        }
    }
    platform::TWindowState& reg;
};

}  // namespace

void TMainForm::visitState(StateIO& io) {
    io.check(statePage->checkStateAuto);
    io.check(statePage->checkState3D);
    io.check(statePage->checkStateRental);

    ui::TTransPage& t = *transPage;
    io.integer(
        QStringLiteral("radioTransUnit"),
        [&t] { return t.radioTransMonth->isChecked() ? 0
                      : t.radioTransDay->isChecked() ? 1
                                                     : 2; },
        [&t](int v) {
            (v == 0 ? t.radioTransMonth : v == 1 ? t.radioTransDay : t.radioTransHour)->setChecked(true);
        });
    io.integer(
        QStringLiteral("radioTransMethod"), [&t] { return t.radioTransMax->isChecked() ? 0 : 1; },
        [&t](int v) { (v == 0 ? t.radioTransMax : t.radioTransAve)->setChecked(true); });
    io.dateTime(t.dtTransBegin);
    io.dateTime(t.dtTransEnd);
    io.combo(t.comboTransKind);
    io.combo(t.comboTransGraph);
    io.check(t.checkTrans3D);
    io.frame(QStringLiteral("frameTrans_"), t.frameTrans);

    ui::TRatePage& r = *ratePage;
    io.dateTime(r.dtRateBegin);
    io.dateTime(r.dtRateEnd);
    io.check(r.cboxRateRental);
    io.check(r.cboxRateBlank);
    io.combo(r.comboRateGraph);
    io.check(r.checkRate3D);
    io.frame(QStringLiteral("frameRate_"), r.frameRate);

    ui::TTotalPage& c = *totalPage;
    io.dateTime(c.dtTotalBegin);
    io.dateTime(c.dtTotalEnd);
    io.combo(c.comboTotalKind);
    io.combo(c.comboTotalGraph);
    io.check(c.checkTotal3D);
    io.frame(QStringLiteral("frameTotal_"), c.frameTotal);

    ui::TListPage& l = *listPage;
    io.check(l.checkListLicense);
    io.dateTime(l.dtListBegin);
    io.dateTime(l.dtListEnd);
    io.check(l.checkListUse);
    io.check(l.checkListRental);
    io.check(l.checkListDeny);
    io.productMarks(l.clListProduct, listProductMarks_);
    io.frame(QStringLiteral("frameList_"), l.frameList);

    // A maximised window keeps the place and size it returns to.
    const bool maximised = isMaximized();
    const QRect normal =
        maximised && normalRect_.isValid() ? normalRect_ : QRect(x(), y(), width(), height());
    io.integer(
        QStringLiteral("MainFormTop"), [normal] { return normal.y(); }, [this](int v) { move(x(), v); });
    io.integer(
        QStringLiteral("MainFormLeft"), [normal] { return normal.x(); }, [this](int v) { move(v, y()); });
    io.integer(
        QStringLiteral("MainFormHeight"), [normal] { return normal.height(); },
        [this](int v) { resize(width(), v); });
    io.integer(
        QStringLiteral("MainFormWith"), [normal] { return normal.width(); },
        [this](int v) { resize(v, height()); });
    // After the values of the original store, so that an older store still reads:
    // the window maximised, the report page last shown and the usage list's tab.
    io.boolean(
        QStringLiteral("MainFormMaximized"), [maximised] { return maximised; },
        [this](bool v) { restored_.maximised = v; });
    io.integer(
        QStringLiteral("CurSumPanel"), [this] { return static_cast<int>(CurSumPanel); },
        [this](int v) { restored_.sumPanel = v; });
    io.integer(
        QStringLiteral("pcListTab"), [this] { return listPage->pcList->currentIndex(); },
        [this](int v) { restored_.listTab = v; });
}

// Without a stored state the controls keep the values they already have. Otherwise each value is
// applied as soon as it is read, so a reading that breaks off leaves the earlier controls restored
// and the later ones untouched.
void TMainForm::LoadFormState() {
    try {
        const platform::TWindowState reg;
        if (!reg.exists()) {
            return;
        }
        StateReader reader(reg);
        visitState(reader);
    } catch (const std::exception&) {
        // A value missing or of another kind ends the reading; what was read stays.
    }
}

// Unlike loading, nothing is caught here: a failure reaches the caller and skips flush(), which
// runs only after the whole walk has succeeded.
void TMainForm::SaveFormState() {
    platform::TWindowState reg;
    StateWriter writer(reg);
    visitState(writer);
    reg.flush();
}

}  // namespace kova::tool
