/*
 * Holds large report lists in compact form and serves them to a table view that keeps chosen
 * columns hidden. Rows are first collected in a Rows object, where repeated texts become numbers
 * of a text pool and date-times and spans become integers, and setRows then moves the whole object
 * into the model within one reset. The display texts are made again from the packed values
 * whenever the view asks for them. Sorting the usage list moves only a vector of row numbers,
 * while the distribution stores just its filled cells, in one run per row.
 */
#include "ui/grid_model.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>

#include "engine/report_list.h"
#include "engine/view_helpers.h"

namespace kova::ui {

namespace {

// Stands for an empty date-time. As a plain number it would sort before every time, so the sort
// has to treat it apart to put empty ones last.
constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;

// The grids' order of texts: empty texts after the others, letter case ignored.
bool textLess(const QString& a, const QString& b) {
    // When just one of the two is empty, a comes first exactly if b is the empty one.
    if (a.isEmpty() != b.isEmpty()) {
        return b.isEmpty();
    }
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

// The date-time of a "yyyy/mm/dd hh:nn:ss" text when the report's own text of it is
// exactly that text again.
std::optional<int64_t> dateTimeOf(const std::string& text) {
    // An empty text can be packed and gives kNone, whereas nullopt tells the caller that the text
    // has to be kept as it is.
    if (text.empty()) {
        return kNone;
    }
    if (text.size() != 19) {
        return std::nullopt;
    }
    int fields[6] = {};
    // Offsets of year, month, day, hour, minute and second: in "2024/05/01 09:30:00" the month
    // starts at 5 and the hour at 11.
    const int starts[6] = {0, 5, 8, 11, 14, 17};
    const int lengths[6] = {4, 2, 2, 2, 2, 2};
    for (int f = 0; f < 6; ++f) {
        for (int i = 0; i < lengths[f]; ++i) {
            const char c = text[static_cast<size_t>(starts[f] + i)];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            fields[f] = fields[f] * 10 + (c - '0');
        }
    }
    const std::optional<TDateTime> t =
        TDateTime::tryFromParts(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    // The loop above does not look at the separators. Making the text again and comparing catches
    // a wrong one, as well as any other difference that packing would lose.
    if (!t || engine::DateTimeText(*t) != text) {
        return std::nullopt;
    }
    return t->milliseconds();
}

// The way back from dateTimeOf, with kNone giving the empty text again.
QString dateTimeText(int64_t ms) {
    return ms == kNone ? QString()
                       : QString::fromStdString(engine::DateTimeText(TDateTime::fromMilliseconds(ms)));
}

// A whole number of minutes as the report's span text gives it.
std::string minuteText(int64_t minutes) {
    // The base date is arbitrary, since only the distance between the two times counts.
    const TDateTime base = TDateTime::fromParts(2000, 1, 1);
    return engine::FormatMinuteSpan(base, base.addMinutes(minutes));
}

// The minutes of a span text ("--" is -1) when the report's own text of them is
// exactly that text again.
std::optional<int32_t> minutesOf(const std::string& text) {
    if (text == "--") {
        return -1;
    }
    // Collects up to two runs of digits, whatever stands between them; a third run makes the text
    // unfit for packing. The bytes of Japanese characters in UTF-8 are never ASCII digits, so they
    // end a run.
    int64_t numbers[2] = {0, 0};
    int count = 0;
    bool inNumber = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            if (!inNumber) {
                if (count == 2) {
                    return std::nullopt;
                }
                ++count;
                inNumber = true;
            }
            numbers[count - 1] = numbers[count - 1] * 10 + (c - '0');
            // Checked after each digit, so that neither this product nor the hours times 60 below
            // can overflow 64 bits.
            if (numbers[count - 1] > 1'000'000'000) {
                return std::nullopt;
            }
        } else {
            inNumber = false;
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    // Two runs are hours and minutes, a single one is minutes: 1 and 45 give 105. The comparison
    // with the text made again then rejects spans written in another way.
    const int64_t minutes = count == 2 ? numbers[0] * 60 + numbers[1] : numbers[0];
    if (minutes > std::numeric_limits<int32_t>::max() || minuteText(minutes) != text) {
        return std::nullopt;
    }
    return static_cast<int32_t>(minutes);
}

}  // namespace

TModelGrid::TModelGrid(QWidget* parent) : QTableView(parent) {}

// Moves the reset connection from the old model to the new one. It is made after the base class
// has taken the model, so that on a reset the view's own slots run first and hideKept has the last
// word.
void TModelGrid::setModel(QAbstractItemModel* model) {
    if (this->model() != nullptr) {
        disconnect(this->model(), &QAbstractItemModel::modelReset, this, nullptr);
    }
    QTableView::setModel(model);
    if (model != nullptr) {
        connect(model, &QAbstractItemModel::modelReset, this, &TModelGrid::hideKept);
    }
    hideKept();
}

// The column is remembered as well as hidden, because a new model or a reset can bring its header
// section back into view.
void TModelGrid::keepColumnHidden(int column) {
    hidden_.push_back(column);
    hideKept();
}

void TModelGrid::hideKept() {
    for (const int c : hidden_) {
        setColumnHidden(c, true);
    }
}

int TModelGrid::rowCount() const {
    return model() == nullptr ? 0 : model()->rowCount();
}

int TModelGrid::columnCount() const {
    return model() == nullptr ? 0 : model()->columnCount();
}

QString TModelGrid::text(int row, int column) const {
    return model() == nullptr ? QString() : model()->index(row, column).data().toString();
}

// Returns the number of the text, which is its position in texts_, and stores a text only the
// first time: adding "A", "B", "A" gives 0, 1, 0. The map and the list must grow together for the
// numbers to stay right.
uint32_t TTextPool::add(const std::string& text) {
    const auto [it, added] = ids_.try_emplace(text, static_cast<uint32_t>(texts_.size()));
    if (added) {
        texts_.push_back(QString::fromStdString(text));
    }
    return it->second;
}

// Gives each pooled text its place in the sort order, so that sorting rows compares integers
// instead of strings. Texts that compare equal share a place: "b", "A", "B" and an empty text get
// 1, 0, 1 and 2. Without the sharing, rows that differ only in letter case would not keep their
// order in a stable sort.
std::vector<uint32_t> TTextPool::ranks() const {
    std::vector<uint32_t> byText(texts_.size());
    std::iota(byText.begin(), byText.end(), 0u);
    std::sort(byText.begin(), byText.end(),
              [this](uint32_t a, uint32_t b) { return textLess(texts_[a], texts_[b]); });
    std::vector<uint32_t> rank(texts_.size());
    uint32_t place = 0;
    for (size_t i = 0; i < byText.size(); ++i) {
        // The list is sorted, so a neighbour that is not less is equal, and the place moves on
        // only at a real difference.
        if (i > 0 && textLess(texts_[byText[i - 1]], texts_[byText[i]])) {
            ++place;
        }
        rank[byText[i]] = place;
    }
    return rank;
}

// The usage list.

void TUseListModel::Rows::add(engine::TUseListRow&& row) {
    Row r;
    r.userPc = pool_.add(row.userPc);
    r.product = pool_.add(row.product);
    r.state = pool_.add(row.state);
    r.server = pool_.add(row.server);
    // Kept beside the packed minutes because the sort of the used column goes by seconds.
    r.usedSeconds = row.usedSeconds;
    r.licences = row.licences;
    const std::optional<int64_t> start = dateTimeOf(row.start);
    const std::optional<int64_t> end = dateTimeOf(row.end);
    const std::optional<int32_t> used = minutesOf(row.used);
    // All three or none: a single text that cannot be packed sends the start, end and span of the
    // row to odd_ together, and textOf then reads all three from there.
    if (start && end && used) {
        r.start = *start;
        r.end = *end;
        r.usedMinutes = *used;
    } else {
        // A text the report made otherwise than these forms: shown as it came.
        r.texts = static_cast<int32_t>(odd_.size());
        odd_.push_back({QString::fromStdString(row.start), QString::fromStdString(row.end),
                        QString::fromStdString(row.used)});
    }
    rows_.push_back(r);
}

TUseListModel::TUseListModel(const QStringList& headers, QObject* parent)
    : TReportGridModel(headers, parent) {}

// Takes over the rows and puts order_ back to 0, 1, 2 and so on, which drops any earlier sort.
// Both change inside the reset, as the row count comes from order_ while the contents come from
// data_.
void TUseListModel::setRows(Rows&& rows) {
    beginResetModel();
    data_ = std::move(rows);
    // Filling row by row leaves spare capacity, which is given back now that the list is complete.
    data_.rows_.shrink_to_fit();
    order_.resize(data_.rows_.size());
    order_.shrink_to_fit();
    std::iota(order_.begin(), order_.end(), 0u);
    endResetModel();
}

void TUseListModel::clear() {
    setRows(Rows());
}

int TUseListModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int TReportGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QString TUseListModel::textOf(const Rows::Row& row, int column) const {
    // A texts value below 0 marks a packed row; otherwise it is the position of the row's own
    // texts in odd_.
    const Rows::Texts* odd = row.texts < 0 ? nullptr : &data_.odd_[static_cast<size_t>(row.texts)];
    switch (column) {
        case 1:
            return data_.pool_.text(row.userPc);
        case 2:
            return data_.pool_.text(row.product);
        case 3:
            return data_.pool_.text(row.state);
        case 4:
            return odd != nullptr ? odd->start : dateTimeText(row.start);
        case 5:
            return odd != nullptr ? odd->end : dateTimeText(row.end);
        case 6:
            return odd != nullptr
                       ? odd->used
                       : (row.usedMinutes < 0 ? QStringLiteral("--")
                                              : QString::fromStdString(minuteText(row.usedMinutes)));
        case 7:
            return QString::number(row.licences);
        case 8:
            return data_.pool_.text(row.server);
        default:
            return {};
    }
}

QString TUseListModel::text(int row, int column) const {
    if (row < 0 || row >= rowCount()) {
        return {};
    }
    // order_ leads from the row on screen to the stored row; the stored rows themselves never move
    // in a sort.
    return textOf(data_.rows_[order_[static_cast<size_t>(row)]], column);
}

QVariant TUseListModel::data(const QModelIndex& index, int role) const {
    // Column 0 has no data in any role.
    if (!index.isValid() || index.row() >= rowCount() || index.column() < 1 ||
        index.column() >= columnCount()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        return text(index.row(), index.column());
    }
    if (role == Qt::TextAlignmentRole) {
        // The used time and the licence count stand to the right. The alignment goes out as an
        // int, a form that the views can read from the variant.
        return static_cast<int>(index.column() == 6 || index.column() == 7 ? kRight : kLeft);
    }
    return {};
}

QVariant TReportGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return section + 1;
    }
    // value() gives an empty text for a section without a header.
    return headers_.value(section);
}

Qt::ItemFlags TReportGridModel::flags(const QModelIndex& index) const {
    // Without the editable flag the cells stay read-only, even though data() also answers the edit
    // role.
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void TUseListModel::sort(int column, Qt::SortOrder order) {
    // The first column is empty: nothing to order by.
    if (column < 1 || column >= columnCount() || order_.empty()) {
        return;
    }
    const auto& rows = data_.rows_;
    std::function<bool(uint32_t, uint32_t)> less;
    // Lives outside the switch because the comparison refers to it until the sorting below is
    // done.
    std::vector<uint32_t> rank;
    const bool odd = !data_.odd_.empty();
    switch (column) {
        case 1:
        case 2:
        case 3:
        case 8: {
            rank = data_.pool_.ranks();
            uint32_t Rows::Row::*field = column == 1   ? &Rows::Row::userPc
                                         : column == 2 ? &Rows::Row::product
                                         : column == 3 ? &Rows::Row::state
                                                       : &Rows::Row::server;
            less = [&rows, &rank, field](uint32_t a, uint32_t b) {
                return rank[rows[a].*field] < rank[rows[b].*field];
            };
            break;
        }
        case 4:
        case 5:
            // Times can be compared as numbers only if every row was packed. A single odd row
            // makes the whole column compare by its texts, so that one rule holds for all pairs.
            if (!odd) {
                // A date-time text orders as its time (whole seconds): empty ones last.
                int64_t Rows::Row::*field = column == 4 ? &Rows::Row::start : &Rows::Row::end;
                less = [&rows, field](uint32_t a, uint32_t b) {
                    const int64_t x = rows[a].*field;
                    const int64_t y = rows[b].*field;
                    if ((x == kNone) != (y == kNone)) {
                        return y == kNone;
                    }
                    return x < y;
                };
                break;
            }
            less = [this, &rows, column](uint32_t a, uint32_t b) {
                return textLess(textOf(rows[a], column), textOf(rows[b], column));
            };
            break;
        case 6:
            // Seconds are finer than the minutes shown and are also there for rows whose span text
            // could not be packed.
            less = [&rows](uint32_t a, uint32_t b) { return rows[a].usedSeconds < rows[b].usedSeconds; };
            break;
        default:
            less = [&rows](uint32_t a, uint32_t b) { return rows[a].licences < rows[b].licences; };
            break;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The old order is needed after the sort to find out which stored row a persistent index
    // pointed to.
    const std::vector<uint32_t> before = order_;
    if (order == Qt::AscendingOrder) {
        std::stable_sort(order_.begin(), order_.end(), less);
    } else {
        // Swapping the arguments, rather than reversing the result, leaves equal rows in their
        // present order. Empty texts and times come first this way.
        std::stable_sort(order_.begin(), order_.end(),
                         [&less](uint32_t a, uint32_t b) { return less(b, a); });
    }
    const QModelIndexList from = persistentIndexList();
    if (!from.isEmpty()) {
        // Selections and the current cell must follow their rows. With order_ going from 0, 1, 2
        // to 2, 0, 1, an index on row 1 meant stored row 1, whose place is now 2, so it moves to
        // row 2.
        std::vector<int> placeOf(order_.size());
        for (size_t i = 0; i < order_.size(); ++i) {
            placeOf[order_[i]] = static_cast<int>(i);
        }
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& index : from) {
            to << this->index(placeOf[before[static_cast<size_t>(index.row())]], index.column());
        }
        changePersistentIndexList(from, to);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// The distribution.

void TDistributionModel::Rows::add(engine::TDistributionRow&& row, int64_t columns) {
    Row r;
    r.userPc = pool_.add(row.userPc);
    r.product = pool_.add(row.product);
    r.server = pool_.add(row.server);
    // A missing total and a total of 0 are told apart by this flag; data() shows the first as
    // empty.
    r.hasTotal = row.total.has_value();
    r.total = row.total.value_or(0);
    // The filled cells of all rows lie one after another in column_ and value_, and a row's run
    // ends where the next row's begins. Cells of empty, 5, empty, 7 append 1 and 3 to column_, and
    // 5 and 7 to value_.
    r.firstCell = static_cast<uint32_t>(column_.size());
    // Cells from position `columns` on are dropped. The positions kept have to fit in 16 bits, and
    // going upwards leaves each run sorted, which the search in cell() relies on.
    for (size_t c = 0; c < row.cells.size() && static_cast<int64_t>(c) < columns; ++c) {
        if (row.cells[c]) {
            column_.push_back(static_cast<uint16_t>(c));
            value_.push_back(*row.cells[c]);
        }
    }
    rows_.push_back(r);
    // Swapping with an empty vector frees the memory at once, where clear() would keep the
    // capacity. The caller's row has no cells afterwards.
    std::vector<std::optional<int64_t>>().swap(row.cells);
}

TDistributionModel::TDistributionModel(const QStringList& headers, QObject* parent)
    : TReportGridModel(headers, parent) {}

// Also empties the grid, since the old cells belong to the old columns; -1 matches no column, so
// no server is shown.
void TDistributionModel::setHeaders(const QStringList& headers) {
    setRows(Rows(), headers, -1);
}

// The headers and the server column change in the same reset as the rows, because the column count
// and the meaning of the cells depend on them.
void TDistributionModel::setRows(Rows&& rows, const QStringList& headers, int serverColumn) {
    beginResetModel();
    data_ = std::move(rows);
    data_.rows_.shrink_to_fit();
    data_.column_.shrink_to_fit();
    data_.value_.shrink_to_fit();
    headers_ = headers;
    serverColumn_ = serverColumn;
    endResetModel();
}

int TDistributionModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(data_.rows_.size());
}

// Searches the row's run for the bucket and returns null when that cell is empty. The row must
// exist, which data() checks beforehand. The pointer leads into data_ and holds only until the
// rows are replaced.
const int64_t* TDistributionModel::cell(int row, int bucket) const {
    const size_t r = static_cast<size_t>(row);
    const auto first = data_.column_.begin() + data_.rows_[r].firstCell;
    const auto last = r + 1 < data_.rows_.size() ? data_.column_.begin() + data_.rows_[r + 1].firstCell
                                                 : data_.column_.end();
    const auto found = std::lower_bound(first, last, static_cast<uint16_t>(bucket));
    // lower_bound stops at the first bucket that is not smaller, which may be a later one than the
    // one asked for.
    if (found == last || *found != bucket) {
        return nullptr;
    }
    // column_ and value_ run in parallel, so the same offset finds the minutes.
    return &data_.value_[static_cast<size_t>(found - data_.column_.begin())];
}

QVariant TDistributionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() < 1 ||
        index.column() >= columnCount()) {
        return {};
    }
    const Rows::Row& row = data_.rows_[static_cast<size_t>(index.row())];
    const int column = index.column();
    const bool shown = role == Qt::DisplayRole || role == Qt::EditRole;
    // The fixed columns and the server column are dealt with first; what remains are buckets, with
    // column 4 showing bucket 0.
    if (column == serverColumn_ || column <= 3) {
        if (shown) {
            switch (column) {
                case 1:
                    return data_.pool_.text(row.userPc);
                case 2:
                    return data_.pool_.text(row.product);
                case 3:
                    return row.hasTotal ? QString::number(row.total) : QString();
                default:
                    return data_.pool_.text(row.server);
            }
        }
        if (role == Qt::TextAlignmentRole) {
            return static_cast<int>(column == 3 ? kRight : kLeft);
        }
        return {};
    }
    const int64_t* minutes = cell(index.row(), column - 4);
    // An empty cell gets no background either, so yellow marks just the cells with a value, a
    // stored 0 included.
    if (minutes == nullptr) {
        return {};
    }
    if (shown) {
        return QString::number(*minutes);
    }
    if (role == Qt::TextAlignmentRole) {
        return static_cast<int>(kRight);
    }
    if (role == Qt::BackgroundRole) {
        return QBrush(QColor(Qt::yellow));
    }
    return {};
}

}  // namespace kova::ui
