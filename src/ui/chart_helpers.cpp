#include "ui/chart_helpers.h"

#include <QAbstractBarSeries>
#include <QAbstractSeries>
#include <QBarCategoryAxis>
#include <QBarLegendMarker>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QDateTimeAxis>
#include <QFontDatabase>
#include <QGraphicsLayout>
#include <QGraphicsTextItem>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPieLegendMarker>
#include <QPieSeries>
#include <QPieSlice>
#include <QRubberBand>
#include <QSet>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <array>
#include <cmath>

namespace kova::ui {

namespace {

// The keys of the dynamic properties. This one holds a legend entry's text without its check mark,
// because the marker's own label includes the mark.
constexpr const char* kText = "kovaText";
constexpr const char* kHidden = "kovaHidden";
// Set on a bar set (a list, one value per bar) or on a pie slice (a single number) while its
// legend entry is unchecked, to bring the values back.
constexpr const char* kValues = "kovaValues";
constexpr const char* kColor = "kovaColor";
constexpr const char* k3D = "kova3D";
constexpr const char* kChecks = "kovaChecks";
constexpr const char* kBarLabels = "kovaBarLabels";
// Has two uses: on a chart it is a flag that the plot area signal is connected, on an axis or
// legend it is the font from before the first fitting.
constexpr const char* kFitting = "kovaFitting";
constexpr const char* kRelay = "kovaRelay";

// Room the chart keeps on either side of an axis label, and a little more.
constexpr qreal kLabelGap = 3;

QString checkMark(bool checked) {
    return checked ? QStringLiteral("☑ ") : QStringLiteral("☐ ");
}

// The colour a bar set or slice was given, kept across shading.
QColor baseColor(QObject* item, const QColor& current) {
    // The first call records the colour and later calls return that record, because once a
    // gradient brush is set the item's own colour() no longer tells the given colour.
    const QVariant v = item->property(kColor);
    if (v.isValid()) {
        return v.value<QColor>();
    }
    item->setProperty(kColor, current);
    return current;
}

QBrush shaded(const QColor& color, bool raised) {
    if (!raised) {
        return QBrush(color);
    }
    // The gradient runs from 0 to 1 in the bounding box of whatever is painted, so one brush suits
    // bars of every height: light at the top, dark at the bottom.
    QLinearGradient g(0, 0, 0, 1);
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    g.setColorAt(0, color.lighter(160));
    g.setColorAt(1, color.darker(140));
    return QBrush(g);
}

}  // namespace

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

std::string toStdString(const QString& text) {
    return text.toStdString();
}

QDateTime toQDateTime(TDateTime t) {
    // The fields are taken over one by one and the result is in local time, as QDateTime assumes
    // when no zone is given.
    const DateTimeParts p = t.parts();
    return {QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec)};
}

TDateTime fromQDateTime(const QDateTime& t) {
    const QDate d = t.date();
    const QTime time = t.time();
    return TDateTime::fromParts(d.year(), d.month(), d.day(), time.hour(), time.minute(), time.second(),
                                time.msec());
}

qreal chartTime(TDateTime t) {
    // A chart of a year holds hundreds of thousands of points, and each conversion of a
    // local time asks the C library for the zone (a look at the zone file each time).
    // The zone's offset is therefore found once per day: on a day whose offset at its
    // start is the one at the next day's start, every time of it has that offset; a day
    // with a change of offset (or one whose midnight does not exist) converts each time.
    struct Day {
        int64_t date = -1;
        bool steady = false;
        int64_t offsetMs = 0;
    };
    thread_local Day day;
    const TDateTime date = t.date();
    if (day.date != date.milliseconds()) {
        const QDateTime start = toQDateTime(date);
        const QDateTime next = toQDateTime(date.addDays(1));
        day.date = date.milliseconds();
        day.steady = start.isValid() && next.isValid() && start.time() == QTime(0, 0) &&
                     next.time() == QTime(0, 0) && start.offsetFromUtc() == next.offsetFromUtc();
        day.offsetMs = static_cast<int64_t>(start.offsetFromUtc()) * 1000;
    }
    if (!day.steady) {
        return static_cast<qreal>(toQDateTime(t).toMSecsSinceEpoch());
    }
    // 1970-01-01 is day 25569 of TDateTime's count.
    constexpr int64_t kUnixEpochMs = 25569 * TDateTime::msPerDay;
    return static_cast<qreal>(t.milliseconds() - kUnixEpochMs - day.offsetMs);
}

QColor paletteColor(int index) {
    static const std::array<QColor, 19> palette = {
        QColor(0x4f, 0x81, 0xbd), QColor(0xc0, 0x50, 0x4d), QColor(0x9b, 0xbb, 0x59),
        QColor(0x80, 0x64, 0xa2), QColor(0x4b, 0xac, 0xc6), QColor(0xf7, 0x96, 0x46),
        QColor(0x2c, 0x4d, 0x75), QColor(0x77, 0x2c, 0x2a), QColor(0x5f, 0x75, 0x30),
        QColor(0x4d, 0x3b, 0x62), QColor(0x27, 0x6a, 0x7c), QColor(0xb6, 0x57, 0x08),
        QColor(0x72, 0x9a, 0xca), QColor(0xcd, 0x73, 0x71), QColor(0xaf, 0xc9, 0x7a),
        QColor(0xa5, 0x90, 0xbe), QColor(0x6f, 0xbd, 0xd1), QColor(0xf9, 0xab, 0x6b),
        QColor(0x00, 0x99, 0x88)};
    const auto n = static_cast<int>(palette.size());
    // Negative indexes take the first colour. Index 20 gives 20 % 19 = 1 and round 20 / 19 = 1, so
    // the second colour made lighter; index 57 is round 3, which starts again with the plain first
    // colour.
    const int i = index < 0 ? 0 : index;
    const QColor base = palette[static_cast<size_t>(i % n)];
    // Further rounds: the same hues, lighter, then darker. Grey stays for "未使用".
    switch ((i / n) % 3) {
        case 1:
            return base.lighter(145);
        case 2:
            return base.darker(160);
        default:
            return base;
    }
}

QColor unusedColor() {
    return {0xc8, 0xc8, 0xc8};
}

void clearChart(QChart* chart) {
    // Deletes the series along with their legend markers, and so also the text, check state and
    // click connections kept on those.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        // removeAxis() hands the ownership back to the caller, so the axis would leak without this
        // delete.
        delete axis;
    }
    // An invalid QVariant removes the property. The 3D flag and the fitting flag stay on the
    // chart, so view3D() keeps its answer over a rebuild, but setView3D() must run again to shade
    // the new series.
    chart->setProperty(kChecks, QVariant());
    QLinearGradient g(0, 0, 0, 1);
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    g.setColorAt(0, QColor(0xED, 0xF3, 0xFC));
    g.setColorAt(1, Qt::white);
    chart->setBackgroundBrush(QBrush(g));
    chart->setBackgroundVisible(true);
}

void setView3D(QChart* chart, bool on) {
    chart->setProperty(k3D, on);
    chart->setDropShadowEnabled(on);
    for (QAbstractSeries* s : chart->series()) {
        if (auto* bars = qobject_cast<QAbstractBarSeries*>(s)) {
            for (QBarSet* set : bars->barSets()) {
                // Both directions start from the recorded colour, so switching on and off
                // repeatedly neither drifts nor loses it. Series other than bars and pies get only
                // the drop shadow.
                set->setBrush(shaded(baseColor(set, set->color()), on));
            }
        } else if (auto* pie = qobject_cast<QPieSeries*>(s)) {
            for (QPieSlice* slice : pie->slices()) {
                slice->setBrush(shaded(baseColor(slice, slice->color()), on));
            }
        }
    }
}

bool view3D(const QChart* chart) {
    return chart->property(k3D).toBool();
}

QString japaneseFamily() {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families(QFontDatabase::Japanese);
        // Chosen by name: families that carry the Latin and the Japanese glyphs in one
        // design. Whatever else claims Japanese (a fallback font with the ideographs
        // only, such as Droid Sans Fallback) would leave the Latin texts to another
        // family and put two on one line and in one PDF.
        static const char* const preferred[] = {"Noto Sans CJK JP", "Noto Sans JP",     "Source Han Sans JP",
                                                "IPAexGothic",      "IPAGothic",        "TakaoGothic",
                                                "VL Gothic",        "Noto Serif CJK JP"};
        for (const char* name : preferred) {
            if (installed.contains(QLatin1String(name))) {
                return QString::fromLatin1(name);
            }
        }
        QString found;
        for (const QString& f : installed) {
            if (f.contains(QLatin1String("Fallback"))) {
                continue;
            }
            if (found.isEmpty() ||
                (f.contains(QLatin1String("Sans")) && !found.contains(QLatin1String("Sans")))) {
                found = f;
            }
        }
        return found.isEmpty() && !installed.isEmpty() ? installed.first() : found;
    }();
    return family;
}

void setVerticalTitle(QAbstractAxis* axis, const QString& title) {
    const QString family = japaneseFamily();
    // Without a Japanese family the axis keeps its title font and only the text is set.
    if (!family.isEmpty()) {
        QFont font = axis->titleFont();
        font.setFamilies({family});
        axis->setTitleFont(font);
    }
    axis->setTitleText(title);
}

void setCountRange(QValueAxis* axis, int max) {
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setRange(0, max);
    if (max <= 20) {
        // One tick more than intervals: max 5 gives 6 ticks, 0 to 5.
        axis->setTickCount(max + 1);
        return;
    }
    // Above 20: a whole step of 1, 2 or 5 times a power of ten with at most 10
    // intervals, so that the "%d" labels never repeat.
    int64_t step = 1;
    // For max 137 the steps 1, 2, 5 and 10 need 137, 69, 28 and 14 intervals, and 20 needs 7, so
    // the step is 20 and the axis runs from 0 to 140 with 8 ticks. The arithmetic is 64-bit so
    // that rounding up cannot overflow near the largest int.
    for (int64_t scale = 1;; scale *= 10) {
        const int64_t candidates[] = {scale, 2 * scale, 5 * scale};
        const auto fit = std::find_if(std::begin(candidates), std::end(candidates),
                                      [max](int64_t c) { return (max + c - 1) / c <= 10; });
        if (fit != std::end(candidates)) {
            step = *fit;
            break;
        }
    }
    const int64_t intervals = (max + step - 1) / step;
    // Replaces the range set above: the end is rounded up to a whole number of steps, otherwise
    // the ticks would fall between whole numbers.
    axis->setRange(0, static_cast<qreal>(intervals * step));
    axis->setTickCount(static_cast<int>(intervals + 1));
}

void setWholeRange(QValueAxis* axis, qreal low, qreal high) {
    // A hair off a whole number (a thousandth of the range) counts as that number.
    const qreal hair = std::max<qreal>(1e-6, (high - low) * 1e-3);
    const auto lo = static_cast<int64_t>(std::floor(low + hair));
    auto hi = static_cast<int64_t>(std::ceil(high - hair));
    if (hi <= lo) {
        hi = lo + 1;
    }
    const int64_t span = hi - lo;
    int64_t step = 1;
    if (span > 20) {
        for (int64_t scale = 1;; scale *= 10) {
            const int64_t candidates[] = {scale, 2 * scale, 5 * scale};
            const auto fit = std::find_if(std::begin(candidates), std::end(candidates),
                                          [span](int64_t c) { return (span + c - 1) / c <= 10; });
            if (fit != std::end(candidates)) {
                step = *fit;
                break;
            }
        }
    }
    const int64_t first = lo >= 0 ? lo / step * step : -((-lo + step - 1) / step) * step;
    const int64_t intervals = (hi - first + step - 1) / step;
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setRange(static_cast<qreal>(first), static_cast<qreal>(first + intervals * step));
    axis->setTickCount(static_cast<int>(intervals + 1));
}

int dateTickCount(int64_t spanMs, int64_t incrementMs) {
    // Guards the division below; two ticks are just the two ends of the axis.
    if (incrementMs <= 0) {
        return 2;
    }
    int64_t steps = spanMs / incrementMs;
    // Dividing the step count by whole factors keeps the ticks on multiples of the increment. A
    // day by hours goes 24, 12, 6 and returns 7 ticks, one every 4 hours.
    while (steps > 8 && steps % 2 == 0) {
        steps /= 2;
    }
    // Odd factors are tried once halving no longer works: 27 steps go to 9 and then 3, giving 4
    // ticks. A prime count such as 31 ends at 1 step, so only the two ends are ticked.
    for (int64_t d = 3; steps > 8 && d <= steps; d += 2) {
        while (steps > 8 && steps % d == 0) {
            steps /= d;
        }
    }
    // The lower bound matters when the span is shorter than the increment: 0 steps would give a
    // single tick.
    return static_cast<int>(std::clamp<int64_t>(steps + 1, 2, 9));
}

QStringList distinctTimeLabels(const std::vector<QDateTime>& times, const QStringList& formats) {
    QStringList labels;
    for (const QString& format : formats) {
        labels.clear();
        QSet<QString> seen;
        for (const QDateTime& t : times) {
            labels << t.toString(format);
            seen.insert(labels.back());
        }
        // The set drops duplicates, so equal sizes mean that all labels differ. Two midnights on
        // different days collide under a format of hours only and move on to the next format.
        if (seen.size() == labels.size()) {
            break;
        }
    }
    return labels;
}

QCategoryAxis* newBarLabelAxis(QObject* parent, const QStringList& labels) {
    auto* axis = new QCategoryAxis(parent);
    // The axis's own categories are thinned out when room is short, so the full list is kept here
    // for barLabels() and for later fittings.
    axis->setProperty(kBarLabels, labels);
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Half a unit on either side centres the bars in their slots: 3 labels give -0.5 to 2.5. With
    // no labels the range is still one slot wide, not empty.
    axis->setRange(-0.5, std::max<qsizetype>(labels.size(), 1) - 0.5);
    // Must lie below the first category's end value, 0, and be set before the first append. The
    // labels must be unique, as QCategoryAxis refuses a repeated one.
    axis->setStartValue(-0.5);
    axis->setGridLineVisible(false);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        axis->append(labels[i], static_cast<qreal>(i));
    }
    return axis;
}

QStringList barLabels(const QAbstractAxis* axis) {
    return axis == nullptr ? QStringList() : axis->property(kBarLabels).toStringList();
}

namespace {

// Labels every `step`-th bar (from the first), at the given angle.
void labelBars(QCategoryAxis* axis, qsizetype step, int angle) {
    const QStringList labels = barLabels(axis);
    QStringList wanted;
    for (qsizetype i = 0; i < labels.size(); i += step) {
        wanted << labels[i];
    }
    // Touching the axis only when something differs stops a loop: a label change can move the plot
    // area, which calls the fitting again.
    if (axis->categoriesLabels() != wanted || axis->labelsAngle() != angle) {
        for (const QString& l : axis->categoriesLabels()) {
            axis->remove(l);
        }
        // The value stays the bar's own index, so a label remains under its bar: 8 bars at step 3
        // are labelled at 0, 3 and 6. The step must be at least 1 or the loop would not end.
        for (qsizetype i = 0; i < labels.size(); i += step) {
            axis->append(labels[i], static_cast<qreal>(i));
        }
        axis->setLabelsAngle(angle);
    }
}

// The size a label takes on the axis, measured as the chart measures it (a text item
// with its document margin), with the room the axis keeps on either side of it.
QSizeF labelRoom(const QFont& font, const QString& text) {
    // One item is reused for all measurements, so font and text are both set on each call. It is a
    // graphics item and belongs to the GUI thread.
    static QGraphicsTextItem probe;
    probe.setFont(font);
    probe.setPlainText(text);
    return probe.boundingRect().size() + QSizeF(2 * kLabelGap, 2 * kLabelGap);
}

// Qt Charts lets an axis beside the plot, or a legend beside it, take at most this
// share of the chart's width, and cuts longer texts to "...".
constexpr qreal kSidePortion = 0.4;

// The font, from the one the item had before any fitting (kept in kFitting), made
// smaller in half points until its widest text fits the room, but not below a size
// still read.
QFont fittedFont(QObject* item, const QFont& current, const QStringList& texts, qreal room) {
    // Remembered on the first call only. Each fitting starts from this font rather than the
    // current one, so the text grows back when the chart gets wider.
    if (!item->property(kFitting).isValid()) {
        item->setProperty(kFitting, current);
    }
    auto widest = [&texts](const QFont& f) {
        qreal w = 0;
        for (const QString& text : texts) {
            w = std::max(w, labelRoom(f, text).width());
        }
        return w;
    };
    QFont font = item->property(kFitting).value<QFont>();
    constexpr qreal smallest = 7;
    // From 9 points it tries 8.5, 8 and so on down to 7, and stops there even if the text is still
    // too wide. A font sized in pixels reports -1 points and is returned unchanged.
    while (font.pointSizeF() > smallest && widest(font) > room) {
        font.setPointSizeF(std::max(smallest, font.pointSizeF() - 0.5));
    }
    return font;
}

// The user@PC rows of a category axis on the left, beside the axis title.
void fitLeftLabels(QChart* chart) {
    const QList<QAbstractAxis*> axes = chart->axes(Qt::Vertical);
    auto* rows = axes.isEmpty() ? nullptr : qobject_cast<QBarCategoryAxis*>(axes.first());
    // The width is 0 until the chart has been laid out; the plot area signal brings another try
    // afterwards.
    if (rows == nullptr || rows->count() == 0 || chart->plotArea().width() <= 0) {
        return;
    }
    // The title is drawn turned, so its height is what it takes from the width.
    const qreal title =
        rows->titleText().isEmpty() ? 0 : labelRoom(rows->titleFont(), rows->titleText()).height();
    // Measured from the plot's right edge because its left edge moves with the width of these very
    // labels.
    const qreal room =
        kSidePortion * (chart->plotArea().right() - chart->margins().left()) - title - 2 * kLabelGap;
    const QFont font = fittedFont(rows, rows->labelsFont(), rows->categories(), room);
    if (rows->labelsFont() != font) {
        rows->setLabelsFont(font);
    }
}

// The entries of a legend beside the plot (user@PC with a percentage).
void fitLegend(QChart* chart) {
    QLegend* legend = chart->legend();
    if (!legend->isVisible() ||
        (legend->alignment() != Qt::AlignRight && legend->alignment() != Qt::AlignLeft) ||
        chart->size().width() <= 0) {
        return;
    }
    QStringList entries;
    for (const QLegendMarker* m : legend->markers()) {
        if (m->isVisible()) {
            entries << m->label();
        }
    }
    // The marker, the margins around it and the legend's own border.
    constexpr qreal entryFrame = 40;
    QFont font =
        fittedFont(legend, legend->font(), entries, kSidePortion * chart->size().width() - entryFrame);
    // A legend beside the plot shows only the entries its height holds (the others lie
    // below its edge): the font is made smaller until all of them are in it.
    const qreal room = legend->geometry().height();
    constexpr qreal smallest = 5;
    // An entry is as high as its text (in the taller of the font and the Japanese one
    // that stands in for the glyphs the font lacks) or its marker (10), with a margin
    // of 4 above and below; the legend keeps a few pixels of border.
    auto entriesHeight = [&entries](const QFont& f) {
        QFont japanese = f;
        if (!japaneseFamily().isEmpty()) {
            japanese.setFamilies({japaneseFamily()});
        }
        const qreal text = std::max(QFontMetricsF(f).height(), QFontMetricsF(japanese).height());
        return static_cast<qreal>(entries.size()) * (std::max<qreal>(text, 10) + 8) + 12;
    };
    while (room > 0 && font.pointSizeF() > smallest && entriesHeight(font) > room) {
        font.setPointSizeF(std::max(smallest, font.pointSizeF() - 0.5));
    }
    if (legend->font() != font) {
        legend->setFont(font);
    }
}

void fitLabels(QChart* chart) {
    fitLeftLabels(chart);
    fitLegend(chart);
    const QList<QAbstractAxis*> axes = chart->axes(Qt::Horizontal);
    const qreal width = chart->plotArea().width();
    if (axes.isEmpty() || width <= 0) {
        return;
    }
    QAbstractAxis* axis = axes.first();
    // The chart gives each label the plot's width shared by the labels plus one and
    // cuts a label that does not fit its share to "...".
    auto share = [width](qsizetype labels) { return width / static_cast<qreal>(labels + 1); };
    // QCategoryAxis derives from QValueAxis, so this test must come first or a bar label axis
    // would be handled as plain numbers.
    if (auto* bars = qobject_cast<QCategoryAxis*>(axis);
        bars != nullptr && bars->property(kBarLabels).isValid()) {
        const QStringList labels = barLabels(bars);
        if (labels.isEmpty()) {
            return;
        }
        QSizeF largest;
        // Measures the full list, not just the labels now shown, so that labels dropped in a
        // narrow chart return when it widens.
        for (const QString& l : labels) {
            largest = largest.expandedTo(labelRoom(bars->labelsFont(), l));
        }
        if (largest.width() <= share(labels.size())) {
            labelBars(bars, 1, 0);
            return;
        }
        // Steps that divide a day of hours, then whole days and weeks, so that the
        // labelled bars fall on the same hours every day.
        auto nextStep = [](qsizetype step) -> qsizetype {
            constexpr qsizetype steps[] = {1, 2, 3, 4, 6, 12, 24, 48, 72, 96, 120, 144, 168};
            // Takes the first listed step greater than the current one; past 168 it goes on by a
            // week of hours at a time.
            const auto* next = std::upper_bound(std::begin(steps), std::end(steps), step);
            return next != std::end(steps) ? *next : step + 168;
        };
        qsizetype step = 1;
        // Upright labels need their height, and rounding up counts the labels left at this step.
        // With 96 bars, a plot 480 wide and labels 20 high, step 4 leaves 24 labels with 480 / 25
        // = 19.2 each, too little; step 6 leaves 16 with about 28, so 6 is used.
        while (step < labels.size() && largest.height() > share((labels.size() + step - 1) / step)) {
            step = nextStep(step);
        }
        labelBars(bars, step, -90);
    } else if (auto* values = qobject_cast<QValueAxis*>(axis)) {
        // At least two, because the tick positions below divide by ticks - 1.
        const int ticks = std::max(values->tickCount(), 2);
        const QString format = values->labelFormat();
        // The argument must match the format: "%d" needs an int, and a double passed to it would
        // be undefined behaviour.
        const bool whole = format.contains(QLatin1Char('d')) || format.contains(QLatin1Char('i'));
        qreal widest = 0;
        for (int i = 0; i < ticks; ++i) {
            const qreal v = values->min() + (values->max() - values->min()) * i / (ticks - 1);
            const QString text = whole
                                     ? QString::asprintf(qPrintable(format), static_cast<int>(std::lround(v)))
                                     : QString::asprintf(qPrintable(format), v);
            widest = std::max(widest, labelRoom(values->labelsFont(), text).width());
        }
        // share() adds one to its count, so each tick gets the width divided by the ticks: 600
        // with 6 ticks gives 100. Here labels are only turned, not thinned out.
        const int angle = widest <= share(ticks - 1) ? 0 : -90;
        if (values->labelsAngle() != angle) {
            values->setLabelsAngle(angle);
        }
    } else if (auto* dates = qobject_cast<QDateTimeAxis*>(axis)) {
        const int ticks = std::max(dates->tickCount(), 2);
        const qint64 from = dates->min().toMSecsSinceEpoch();
        const qint64 to = dates->max().toMSecsSinceEpoch();
        qreal widest = 0;
        for (int i = 0; i < ticks; ++i) {
            // Ticks are evenly spaced between the ends, and each label is measured in the axis's
            // own format.
            const QDateTime t = QDateTime::fromMSecsSinceEpoch(from + (to - from) * i / (ticks - 1));
            widest = std::max(widest, labelRoom(dates->labelsFont(), t.toString(dates->format())).width());
        }
        const int angle = widest <= share(ticks - 1) ? 0 : -90;
        if (dates->labelsAngle() != angle) {
            dates->setLabelsAngle(angle);
        }
    }
}

}  // namespace

void keepLabelsWhole(QChart* chart) {
    // Connects once per chart, however often this is called; the flag outlives clearChart(), as
    // does the connection.
    if (!chart->property(kFitting).isValid()) {
        chart->setProperty(kFitting, true);
        QObject::connect(chart, &QChart::plotAreaChanged, chart, [chart] { fitLabels(chart); });
    }
    // Also fits at once, since new labels after a rebuild need not change the plot area and so may
    // raise no signal.
    fitLabels(chart);
}

void setStairPoints(QLineSeries* series, const std::vector<TStepPoint>& points) {
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(points.size() * 2));
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0) {
            // The extra point carries the old level to the new time: (0, 2) and (5, 4) become (0,
            // 2), (5, 2), (5, 4), so n points give 2n - 1.
            out.append(QPointF(points[i].x, points[i - 1].y));
        }
        out.append(QPointF(points[i].x, points[i].y));
    }
    // Swaps in the whole list in one update; the points the series had before are dropped.
    series->replace(out);
}

bool legendChecked(const QLegendMarker* marker) {
    // A marker without the property counts as checked, so new entries start out shown.
    return !marker->property(kHidden).toBool();
}

QString legendText(const QLegendMarker* marker) {
    const QVariant v = marker->property(kText);
    return v.isValid() ? v.toString() : marker->label();
}

namespace {

void setLegendLabel(QLegendMarker* marker, const QString& text) {
    // The plain text is stored apart from the label, so that a later toggle can put another mark
    // before it without stripping the old one.
    marker->setProperty(kText, text);
    marker->setLabel(checkMark(legendChecked(marker)) + text);
}

// The legend draws a new label only when it lays its entries out, and it does that
// only when its own size changes: "☐" for "☑", or check marks on entries whose legend
// is already as wide as the chart allows, would stay undrawn. So lay them out again
// once the chart has given the legend its size for the new labels (from the event loop,
// after the layout request the new labels posted).
void relayLegend(QLegend* legend) {
    // Joins requests: many label changes in a row lead to a single pass.
    if (legend->property(kRelay).toBool()) {
        return;
    }
    legend->setProperty(kRelay, true);
    // The legend is the timer's context, so the callback does not run if the legend is deleted
    // first.
    QTimer::singleShot(0, legend, [legend] {
        // The entries keep the size they had for their old labels until told.
        const QList<QGraphicsItem*> top = legend->childItems();
        // Walks the whole item tree: children are added at the end while the loop runs. It goes by
        // index because growing the vector would invalidate iterators.
        std::vector<QGraphicsItem*> items(top.begin(), top.end());
        for (size_t i = 0; i < items.size(); ++i) {
            if (auto* entry = dynamic_cast<QGraphicsLayoutItem*>(items[i])) {
                entry->updateGeometry();
            }
            const auto children = items[i]->childItems();
            items.insert(items.end(), children.begin(), children.end());
        }
        if (QGraphicsLayout* layout = legend->layout()) {
            layout->invalidate();
        }
        // A second turn of the event loop lets the layout work caused by the invalidation run
        // first.
        QTimer::singleShot(0, legend, [legend] {
            // Cleared before the geometry is set, so label changes from then on can ask for a new
            // pass.
            legend->setProperty(kRelay, false);
            if (QGraphicsLayout* layout = legend->layout();
                layout != nullptr && layout->geometry().isValid()) {
                layout->setGeometry(layout->geometry());
            }
        });
    });
}

void relayLegendOf(QLegendMarker* marker) {
    // A marker whose series is not in a chart has no legend to lay out; its label is still
    // changed.
    if (marker->series() != nullptr && marker->series()->chart() != nullptr) {
        relayLegend(marker->series()->chart()->legend());
    }
}

}  // namespace

void setLegendText(QLegendMarker* marker, const QString& text) {
    setLegendLabel(marker, text);
    relayLegendOf(marker);
}

void settleLegend(QChart* chart) {
    QLegend* legend = chart->legend();
    relayLegend(legend);
    while (legend->property(kRelay).toBool()) {
        QCoreApplication::processEvents();
    }
}

void toggleLegendEntry(QLegendMarker* marker) {
    const bool hide = legendChecked(marker);
    // Set before the label is rebuilt at the end, which reads this property to choose the mark.
    marker->setProperty(kHidden, hide);
    if (auto* bar = qobject_cast<QBarLegendMarker*>(marker)) {
        QBarSet* set = bar->barset();
        if (hide) {
            QVariantList values;
            for (qsizetype i = 0; i < set->count(); ++i) {
                values << set->at(i);
                // Zeroed rather than removed, so the other sets keep their places and the bars
                // still match their categories.
                set->replace(i, 0);
            }
            set->setProperty(kValues, values);
        } else {
            const QVariantList values = set->property(kValues).toList();
            // Limited by both sizes, as the set may have gained or lost bars while hidden. Values
            // written to these bars in the meantime are overwritten by the saved ones.
            for (qsizetype i = 0; i < values.size() && i < set->count(); ++i) {
                set->replace(i, values[i].toDouble());
            }
        }
    } else if (auto* pie = qobject_cast<QPieLegendMarker*>(marker)) {
        QPieSlice* slice = pie->slice();
        if (hide) {
            slice->setProperty(kValues, slice->value());
            slice->setValue(0);
        } else {
            slice->setValue(slice->property(kValues).toDouble());
        }
    } else {
        // Line and other series keep their data and are simply made invisible.
        marker->series()->setVisible(!hide);
    }
    // A hidden series takes its entry along; the entry stays to be checked again.
    marker->setVisible(true);
    // Puts the plain text back with the new mark and has the legend draw it.
    setLegendText(marker, legendText(marker));
}

void enableLegendCheckBoxes(QChart* chart) {
    chart->setProperty(kChecks, true);
    for (QLegendMarker* m : chart->legend()->markers()) {
        // Entries already prepared are skipped, so a second call does not connect a click twice,
        // which would toggle the entry and toggle it back. setLegendText() stores this property
        // too, so call it only after this function.
        if (m->property(kText).isValid()) {
            continue;
        }
        setLegendLabel(m, m->label());
        QObject::connect(m, &QLegendMarker::clicked, m, [m] { toggleLegendEntry(m); });
    }
    // One layout pass for all entries, which is why the loop uses setLegendLabel() and not
    // setLegendText().
    relayLegend(chart->legend());
}

TChartMouse::TChartMouse(QChartView* view, Qt::Orientations orientations)
    : QObject(view), view_(view), orientations_(orientations) {
    // Qt's own rubber band zoom is turned off, since this class draws its own. The view is the
    // parent and deletes this object.
    view_->setRubberBand(QChartView::NoRubberBand);
    // A graphics view gets its mouse events through its viewport, so the filter must sit there and
    // not on the view.
    view_->viewport()->installEventFilter(this);
}

std::vector<TChartMouse::AxisRange> TChartMouse::ranges() const {
    std::vector<AxisRange> out;
    for (QAbstractAxis* axis : view_->chart()->axes()) {
        // Covers category axes built on QValueAxis as well. Bar category axes give their first and
        // last category names instead of numbers; other kinds of axis are left out.
        if (auto* v = qobject_cast<QValueAxis*>(axis)) {
            out.push_back({axis, v->min(), v->max()});
        } else if (auto* d = qobject_cast<QDateTimeAxis*>(axis)) {
            out.push_back({axis, d->min(), d->max()});
        } else if (auto* c = qobject_cast<QBarCategoryAxis*>(axis)) {
            out.push_back({axis, c->min(), c->max()});
        }
    }
    return out;
}

void TChartMouse::setHome() {
    home_ = ranges();
}

void TChartMouse::undoZoom() {
    // Resetting Qt's zoom alone would not bring back the remembered ranges after a pan, so they
    // are set again below.
    view_->chart()->zoomReset();
    const auto axes = view_->chart()->axes();
    for (const AxisRange& r : home_) {
        // Compares pointers only, so an axis removed since setHome() is skipped without being
        // touched.
        if (axes.contains(static_cast<QAbstractAxis*>(r.axis))) {
            static_cast<QAbstractAxis*>(r.axis)->setRange(r.min, r.max);
        }
    }
}

bool TChartMouse::zoomed() const {
    const auto now = ranges();
    // Another number of axes means the chart was rebuilt since setHome(), so the ranges cannot be
    // compared and it counts as not zoomed.
    if (now.size() != home_.size()) {
        return false;
    }
    for (size_t i = 0; i < now.size(); ++i) {
        // Compares ranges only, so a chart that was merely panned counts as zoomed too.
        if (now[i].axis != home_[i].axis || now[i].min != home_[i].min || now[i].max != home_[i].max) {
            return true;
        }
    }
    return false;
}

void TChartMouse::pan(QPoint from, QPoint to) {
    const QPoint d = to - from;
    // scroll() moves the visible range, the opposite of the content under the mouse, and its Y
    // grows upwards while the view's grows downwards. A drag by (30, 10) therefore scrolls by
    // (-30, 10), and the content follows the pointer.
    const qreal dx = orientations_.testFlag(Qt::Horizontal) ? -d.x() : 0;
    const qreal dy = orientations_.testFlag(Qt::Vertical) ? d.y() : 0;
    if (dx != 0 || dy != 0) {
        view_->chart()->scroll(dx, dy);
        emit scrolled();
    }
}

void TChartMouse::zoom(QPoint from, QPoint to) {
    QChart* chart = view_->chart();
    const QPointF a = chart->mapFromScene(view_->mapToScene(from));
    const QPointF b = chart->mapFromScene(view_->mapToScene(to));
    QRectF rect = QRectF(a, b).normalized().intersected(chart->plotArea());
    if (!orientations_.testFlag(Qt::Vertical)) {
        rect.setTop(chart->plotArea().top());
        rect.setBottom(chart->plotArea().bottom());
    }
    if (!orientations_.testFlag(Qt::Horizontal)) {
        rect.setLeft(chart->plotArea().left());
        rect.setRight(chart->plotArea().right());
    }
    if (rect.width() < 3 || rect.height() < 3) {
        return;
    }
    // Qt Charts zooms every axis by the rectangle, and one that spans the whole plot
    // comes back a hair off (0..7 as -0.0001..6.9999), so that whole-number labels
    // read 7,6,5,4,2,1,0,0: the axes of a direction that is not zoomed keep their
    // exact range, and a zoomed count axis is widened to whole-number ticks.
    std::vector<AxisRange> kept;
    for (const AxisRange& r : ranges()) {
        const auto* axis = static_cast<QAbstractAxis*>(r.axis);
        if (!orientations_.testFlag(axis->orientation())) {
            kept.push_back(r);
        }
    }
    chart->zoomIn(rect);
    for (const AxisRange& r : kept) {
        static_cast<QAbstractAxis*>(r.axis)->setRange(r.min, r.max);
    }
    for (QAbstractAxis* axis : chart->axes()) {
        auto* value = qobject_cast<QValueAxis*>(axis);
        if (value != nullptr && qobject_cast<QCategoryAxis*>(axis) == nullptr &&
            orientations_.testFlag(axis->orientation()) &&
            value->labelFormat().contains(QLatin1String("%d"))) {
            setWholeRange(value, value->min(), value->max());
        }
    }
    emit zoomedIn();
}

bool TChartMouse::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_->viewport()) {
        return false;
    }
    switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            // Applies to a double-click of either button. Returning true keeps the event from the
            // chart.
            undoZoom();
            return true;
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = e->position().toPoint();
            if (e->button() == Qt::LeftButton) {
                // Only a press on the plot starts a pan; elsewhere (a legend entry's
                // check mark, a title) the chart handles the click itself.
                QChart* chart = view_->chart();
                if (!chart->plotArea().contains(chart->mapFromScene(view_->mapToScene(p)))) {
                    return false;
                }
                panning_ = true;
                last_ = p;
                return true;
            }
            if (e->button() == Qt::RightButton) {
                // Unlike a pan, a zoom may start outside the plot, as zoom() cuts the rectangle to
                // it.
                zooming_ = true;
                origin_ = p;
                if (band_ == nullptr) {
                    // Made on the first use and owned by the viewport, in whose coordinates it is
                    // placed.
                    band_ = new QRubberBand(QRubberBand::Rectangle, view_->viewport());
                }
                band_->setGeometry(QRect(origin_, QSize()));
                band_->show();
                return true;
            }
            return false;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = e->position().toPoint();
            if (panning_) {
                // Pans by the distance since the last move, not since the press, because the chart
                // has already scrolled by the earlier ones.
                pan(last_, p);
                last_ = p;
                return true;
            }
            if (zooming_ && band_ != nullptr) {
                band_->setGeometry(QRect(origin_, p).normalized());
                return true;
            }
            return false;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Only the button that began a gesture ends it; other releases go on to the chart,
            // which needs them for clicks on legend entries.
            if (e->button() == Qt::LeftButton && panning_) {
                panning_ = false;
                return true;
            }
            if (e->button() == Qt::RightButton && zooming_) {
                zooming_ = false;
                if (band_ != nullptr) {
                    band_->hide();
                }
                zoom(origin_, e->position().toPoint());
                return true;
            }
            return false;
        }
        // Swallowed because the right button draws the zoom rectangle, and a menu would interrupt
        // it.
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
    }
}

void hideLegendEntries(QChart* chart, QAbstractSeries* series) {
    for (QLegendMarker* m : chart->legend()->markers(series)) {
        m->setVisible(false);
        if (!m->property("kovaNoEntry").toBool()) {
            m->setProperty("kovaNoEntry", true);
            QObject::connect(m, &QLegendMarker::visibleChanged, m, [m] {
                if (m->isVisible()) {
                    m->setVisible(false);
                }
            });
        }
    }
}

}  // namespace kova::ui
