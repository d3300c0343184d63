#pragma once

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <string>
#include <vector>

#include "core/datetime.h"

class QAbstractAxis;
class QAbstractSeries;
class QCategoryAxis;
class QChart;
class QChartView;
class QLegendMarker;
class QLineSeries;
class QRubberBand;
class QValueAxis;

namespace kova::ui {

// Text and time conversions between the engine and the widgets.
[[nodiscard]] QString toQString(const std::string& text);
[[nodiscard]] std::string toStdString(const QString& text);
[[nodiscard]] QDateTime toQDateTime(TDateTime t);
[[nodiscard]] TDateTime fromQDateTime(const QDateTime& t);
// The X value of a date-time on a QDateTimeAxis.
[[nodiscard]] qreal chartTime(TDateTime t);

// Colour number `index` of the report charts' palette: 19 base colours, then the
// same hues in lighter and darker shades, so that at least 57 series stay apart.
[[nodiscard]] QColor paletteColor(int index);
// The neutral grey of the unused share ("未使用").
[[nodiscard]] QColor unusedColor();

// Empties a chart for a rebuild: removes every series and axis, and sets the report
// background, a gradient from a pale blue (FCF3ED in blue-green-red order) to white.
void clearChart(QChart* chart);

// The charts' "３D表示". Qt Charts draws flat only; the nearest sound meaning is a
// raised look: the plot casts a drop shadow and bars and pie slices are shaded from
// light to dark, so that they stand out of the background. Applies to the series
// already in the chart.
void setView3D(QChart* chart, bool on);
[[nodiscard]] bool view3D(const QChart* chart);

// Sets the title of a vertical axis. The title is drawn turned, and Qt Charts fits
// it by the metrics of the title font, so a Japanese title needs a font that has the
// glyphs itself (not through a fallback) or it is cut to an ellipsis.
void setVerticalTitle(QAbstractAxis* axis, const QString& title);

// A font family that has the Japanese glyphs itself, chosen by name among those
// known to carry Latin and Japanese in one design (Noto Sans CJK JP first), else a
// "Sans" one that is not a fallback font.
[[nodiscard]] QString japaneseFamily();

// A count axis from 0 to at least max with whole-number ticks and labels ("%d"), each
// label once: a tick at every whole number up to 20, above that a step of 1, 2 or 5
// times a power of ten with at most 10 intervals.
void setCountRange(QValueAxis* axis, int max);
// The same from the whole number at or below low to the one at or above high: a
// zoomed count axis.
void setWholeRange(QValueAxis* axis, qreal low, qreal high);
// Ticks of a date-time axis every `incrementMs` over `spanMs`, as many as fit
// readably (at most 9).
[[nodiscard]] int dateTickCount(int64_t spanMs, int64_t incrementMs);

// Labels of the times in the first of the formats (Qt date-time patterns) under which
// no two labels are the same, or the last format. Category axes merge equal labels,
// so bars and labels would stop matching.
[[nodiscard]] QStringList distinctTimeLabels(const std::vector<QDateTime>& times, const QStringList& formats);

// A bottom axis for bars, one per label, that shows the labels whole at any width:
// every bar's label while they fit side by side, upright when they do not, and on
// only every n-th bar when even upright labels would overlap. (A bar category axis
// cuts its labels to "..." instead.) The bars stand at 0, 1, 2 and so on.
[[nodiscard]] QCategoryAxis* newBarLabelAxis(QObject* parent, const QStringList& labels);
// The labels a bar label axis was made with, every bar's.
[[nodiscard]] QStringList barLabels(const QAbstractAxis* axis);

// Keeps the chart's labels whole in the room the chart has, and again whenever the
// plot area changes: the bottom axis's labels upright when they do not fit side by
// side (a bar label axis's as above); the names of a category axis on the left and
// the entries of a side legend in a smaller font when they pass the share of the
// width the chart allows them.
void keepLabelsWhole(QChart* chart);

// Appends the points of a stair-step line to a line series: from each point the
// level holds until the next point's time, where it steps to that point's level.
struct TStepPoint {
    qreal x;
    qreal y;
};
void setStairPoints(QLineSeries* series, const std::vector<TStepPoint>& points);

// The legend's check boxes: clicking an entry hides or shows its series (a bar set or
// a pie slice counts as 0 while hidden), and the entry shows "☑" or "☐" before its
// text. Call after every series was added; entries may be hidden afterwards.
void enableLegendCheckBoxes(QChart* chart);
// Keeps a series out of the legend, also when the chart shows its entry again.
void hideLegendEntries(QChart* chart, QAbstractSeries* series);
// Whether the entry is checked (its series shown).
[[nodiscard]] bool legendChecked(const QLegendMarker* marker);
// The entry's text without its check mark.
[[nodiscard]] QString legendText(const QLegendMarker* marker);
// Replaces the entry's text, keeping its check mark.
void setLegendText(QLegendMarker* marker, const QString& text);
// Lays the legend's entries out again for the labels they carry now and returns when
// the legend has drawn them (runs the event loop until then).
void settleLegend(QChart* chart);
// Clicks the entry as the operator would.
void toggleLegendEntry(QLegendMarker* marker);

// Mouse handling of a report chart: the left button drags the chart (pans), the
// right button draws a rectangle to zoom into, a double-click undoes the zoom. The
// orientations limit both to one direction. The ranges that undoZoom() returns to
// are those of the last setHome().
class TChartMouse : public QObject {
    Q_OBJECT
  public:
    TChartMouse(QChartView* view, Qt::Orientations orientations);

    void setOrientations(Qt::Orientations orientations) { orientations_ = orientations; }
    // Remembers the axes' current ranges as the unzoomed state.
    void setHome();
    void undoZoom();
    [[nodiscard]] bool zoomed() const;

    // The operator's gestures, also callable by tests; positions in view coordinates.
    void pan(QPoint from, QPoint to);
    void zoom(QPoint from, QPoint to);

  signals:
    void scrolled();
    void zoomedIn();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct AxisRange {
        QObject* axis;
        QVariant min;
        QVariant max;
    };
    [[nodiscard]] std::vector<AxisRange> ranges() const;

    QChartView* view_;
    Qt::Orientations orientations_;
    std::vector<AxisRange> home_;
    QRubberBand* band_ = nullptr;
    QPoint origin_;
    QPoint last_;
    bool panning_ = false;
    bool zooming_ = false;
};

}  // namespace kova::ui
