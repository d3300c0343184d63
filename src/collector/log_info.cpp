#include "collector/log_info.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "core/text.h"

namespace kova::collector {

namespace {

constexpr std::string_view kBaseFeature = "ZEPRA";

// Blanks, TABs and the other control characters separate words and surround numbers.
bool isSeparator(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

// A plain run of decimal digits (no sign), at most nine of them.
std::optional<int> parseDigits(std::string_view s) {
    if (s.empty() || s.size() > 9) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

uint64_t load8(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

uint32_t load4(const char* p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// All of the first min(n, 8) bytes in one word, by overlapping fixed-size loads (the
// same n always gives the same layout, which is all hashing and comparing need).
uint64_t loadPartial(const char* p, size_t n) {
    if (n >= 8) {
        return load8(p);
    }
    if (n >= 4) {
        return load4(p) | uint64_t{load4(p + n - 4)} << 32;
    }
    if (n > 0) {
        const auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
        return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
    }
    return 0;
}

// The word with its ASCII lower-case letters made upper-case, all eight at once.
uint64_t upperAscii8(uint64_t word) {
    const uint64_t low7 = word & ~kHighs;
    const uint64_t atLeastA = low7 + kOnes * (0x80 - 'a');
    const uint64_t aboveZ = low7 + kOnes * (0x80 - 'z' - 1);
    const uint64_t lower = atLeastA & ~aboveZ & ~word & kHighs;
    return word - (lower >> 2);  // 0x80 >> 2 == 'a' - 'A'
}

// Position of the first word separator at or after pos, or s.size(). Eight bytes at a
// time: the user and feature words of every usage line pass through here.
size_t separatorAt(std::string_view s, size_t pos) {
    if constexpr (kLittleEndian) {
        for (; pos + sizeof(uint64_t) <= s.size(); pos += sizeof(uint64_t)) {
            const uint64_t word = load8(s.data() + pos);
            const uint64_t below21 = (word - kOnes * 0x21) & ~word & kHighs;  // lowest flag is exact
            if (below21 != 0) {
                return pos + static_cast<size_t>(std::countr_zero(below21)) / 8;
            }
        }
    }
    while (pos < s.size() && !isSeparator(s[pos])) {
        ++pos;
    }
    return pos;
}

// Replaces the text of a field. clear + append keeps the field's storage and skips the
// aliasing checks of assign, which shows when every log line sets eight fields.
void setText(std::string& field, std::string_view text) {
    field.clear();
    field.append(text.data(), text.size());
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// One number of the time prefix from its two characters, surrounding separators
// allowed; -1 when it is not a plain decimal number.
int timeField(char a, char b) {
    if (isDigit(a)) {
        if (isDigit(b)) {
            return (a - '0') * 10 + (b - '0');
        }
        return isSeparator(b) ? a - '0' : -1;
    }
    return isSeparator(a) && isDigit(b) ? b - '0' : -1;
}

// The same from the bytes of at most two characters (a short line, or one with
// characters of several bytes in front).
int timeField(std::string_view f) {
    if (f.size() == 1) {
        return isDigit(f[0]) ? f[0] - '0' : -1;
    }
    return f.size() == 2 ? timeField(f[0], f[1]) : -1;
}

// Length of the character starting at s[i]: a well-formed UTF-8 sequence, or one
// byte for anything else (the same counting as the text helpers of kova_core).
size_t charLength(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return 1;
    }
    size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    if (s.size() - i < len) {
        return 1;
    }
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) {
        return 1;
    }
    for (size_t k = 2; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return len;
}

// Walks the words of a text by the word-splitting rules of log lines (see
// kova::splitWords) without building the whole list: a usage line is decided by its
// first few words.
class WordCursor {
  public:
    explicit WordCursor(std::string_view text) : text_(text) {}

    // The next word, or false when none is left. A quoted word with doubled quotes is
    // unescaped into storage, which the word then points into.
    bool next(std::string_view& word, std::string& storage) {
        while (pos_ < text_.size() && isSeparator(text_[pos_])) {
            ++pos_;
        }
        if (pos_ >= text_.size()) {
            return false;
        }
        const size_t start = pos_;
        if (text_[start] != '"') {
            pos_ = separatorAt(text_, start);
            word = text_.substr(start, pos_ - start);
            return true;
        }
        const size_t quote = text_.find('"', start + 1);
        if (quote == std::string_view::npos) {
            word = text_.substr(start + 1);  // no closing quote: the rest of the text
            pos_ = text_.size();
            return true;
        }
        if (quote + 1 < text_.size() && text_[quote + 1] == '"') {
            word = unescape(start + 1, storage);
            return true;
        }
        word = text_.substr(start + 1, quote - start - 1);
        pos_ = quote + 1;
        return true;
    }

  private:
    // A quoted word holding doubled quotes, from just after its opening quote.
    std::string_view unescape(size_t from, std::string& storage) {
        storage.clear();
        pos_ = from;
        while (pos_ < text_.size()) {
            if (text_[pos_] == '"') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                    storage += '"';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            storage += text_[pos_++];
        }
        return storage;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// The user part may span several words (user names with blanks): every word before
// the first one holding "@" belongs to the user id. nextWord(view) yields the words.
template <typename NextWord>
void extractUserAndPc(NextWord&& nextWord, std::string& userID, std::string& pcID) {
    userID.clear();
    pcID.clear();
    std::string_view word;
    while (nextWord(word)) {
        const size_t at = word.find('@');
        if (at != std::string_view::npos) {
            userID.append(word.substr(0, at));
            setText(pcID, word.substr(at + 1));
            return;
        }
        userID.append(word);
        userID += ' ';
    }
    userID.clear();
}

// Fills the user fields from the word that names the user at a PC (and the words
// after it when the user name holds blanks).
void takeUser(TLogInfo& info, std::string_view first, WordCursor& words) {
    const size_t at = first.find('@');
    if (at != std::string_view::npos) {
        setText(info.userPC, first);
        setText(info.userID, first.substr(0, at));
        setText(info.pcID, first.substr(at + 1));
        return;
    }
    bool firstPending = true;
    std::string storage;
    extractUserAndPc(
        [&](std::string_view& word) {
            if (firstPending) {
                firstPending = false;
                word = first;
                return true;
            }
            return words.next(word, storage);
        },
        info.userID, info.pcID);
    info.userPC.reserve(info.userID.size() + 1 + info.pcID.size());
    setText(info.userPC, info.userID);
    info.userPC += '@';
    info.userPC.append(info.pcID);
}

bool validDate(const TLogInfo& info) {
    return info.year >= 1 && info.year <= 9999 && info.month >= 1 && info.month <= 12 && info.day >= 1 &&
           info.day <= TDateTime::daysInMonth(info.year, info.month);
}

int64_t secondsOfDay(const TLogInfo& info) {
    return int64_t{info.hour} * 3600 + int64_t{info.minute} * 60 + info.second;
}

enum class Status { Other, Timestamp, Usage };

// The first word after the process name. Dispatching on the length first lets every
// comparison be one of fixed size.
Status statusOf(std::string_view word) {
    const auto is = [word](std::string_view marker) {
        return std::memcmp(word.data(), marker.data(), marker.size()) == 0;
    };
    switch (word.size()) {
        case 3:
            return is("IN:") ? Status::Usage : Status::Other;
        case 4:
            return is("OUT:") ? Status::Usage : Status::Other;
        case 7:
            return is("DENIED:") ? Status::Usage : Status::Other;
        case 9:
            return is("TIMESTAMP") ? Status::Timestamp : Status::Other;
        default:
            return Status::Other;
    }
}

// The line is kept as a non-usage record: a usage line that lacks a word.
bool notUsage(TLogInfo& info, std::string_view rest) {
    info.status.clear();
    setText(info.content, rest);
    return true;
}

}  // namespace

// --- ProductList ---------------------------------------------------------------------

size_t ProductList::CodeHash::operator()(std::string_view code) const {
    // Eight upper-cased bytes at a time, multiply-xorshift mixed.
    uint64_t hash = code.size() * 0x9E3779B97F4A7C15ULL;
    for (size_t i = 0; i < code.size(); i += sizeof(uint64_t)) {
        hash ^= upperAscii8(loadPartial(code.data() + i, code.size() - i));
        hash *= 0xBF58476D1CE4E5B9ULL;
        hash ^= hash >> 31;
    }
    return static_cast<size_t>(hash);
}

bool ProductList::CodeEqual::operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i += sizeof(uint64_t)) {
        const size_t n = a.size() - i;
        if (upperAscii8(loadPartial(a.data() + i, n)) != upperAscii8(loadPartial(b.data() + i, n))) {
            return false;
        }
    }
    return true;
}

void ProductList::set(std::string_view code, std::string_view display) {
    if (display.empty()) {
        map_.erase(std::string(code));
        return;
    }
    std::string key = toUpperAscii(code);
    const auto it = map_.find(key);
    if (it != map_.end()) {
        it->second.assign(display);
    } else {
        map_.emplace(std::move(key), std::string(display));
    }
}

const std::string& ProductList::lookup(std::string_view code) const {
    static const std::string kNone;
    const auto it = map_.find(code);
    return it == map_.end() ? kNone : it->second;
}

// --- Line parser ---------------------------------------------------------------------

bool ParseLogTime(TLogInfo& info, std::string_view line) {
    // Character positions 1-2, 4-5 and 7-8 of the line; the characters between the
    // numbers are not looked at and may be anything.
    int hour = -1;
    int minute = -1;
    int second = -1;
    uint64_t head = 0;
    if (line.size() >= sizeof head) {
        std::memcpy(&head, line.data(), sizeof head);
    }
    if (line.size() >= sizeof head && (head & 0x8080808080808080ULL) == 0) {
        // Eight ASCII characters: characters are bytes.
        hour = timeField(line[0], line[1]);
        minute = timeField(line[3], line[4]);
        second = timeField(line[6], line[7]);
    } else {
        size_t start[9];
        size_t pos = 0;
        for (size_t k = 0; k < 9; ++k) {
            start[k] = pos;
            if (pos < line.size()) {
                pos += charLength(line, pos);
            }
        }
        const auto field = [&](size_t first) {
            return timeField(line.substr(start[first], start[first + 2] - start[first]));
        };
        hour = field(0);
        minute = field(3);
        second = field(6);
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return false;
    }
    info.hour = static_cast<uint16_t>(hour);
    info.minute = static_cast<uint16_t>(minute);
    info.second = static_cast<uint16_t>(second);
    return true;
}

bool ParseLogDate(TLogInfo& info, std::string_view text) {
    // Fields are separated by "/" (each one divides two fields) and by runs of blanks.
    std::string_view fields[3];
    size_t count = 0;
    size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && isSeparator(text[i])) {
            ++i;
        }
    };
    const auto add = [&](std::string_view f) {
        if (count == 3) {
            return false;
        }
        fields[count++] = f;
        return true;
    };
    skipBlanks();
    while (i < text.size()) {
        const size_t begin = i;
        while (i < text.size() && !isSeparator(text[i]) && text[i] != '/') {
            ++i;
        }
        if (!add(text.substr(begin, i - begin))) {
            return false;
        }
        skipBlanks();
        if (i < text.size() && text[i] == '/') {
            if (i + 1 == text.size() && !add({})) {
                return false;
            }
            ++i;
            skipBlanks();
        }
    }
    if (count != 3) {
        return false;
    }
    const std::optional<int> month = parseDigits(fields[0]);
    const std::optional<int> day = parseDigits(fields[1]);
    const std::optional<int> year = parseDigits(fields[2]);
    if (!month || !day || !year) {
        return false;
    }
    const std::optional<TDateTime> date = TDateTime::tryFromParts(*year, *month, *day);
    if (!date) {
        return false;
    }
    info.year = static_cast<uint16_t>(*year);
    info.month = static_cast<uint16_t>(*month);
    info.day = static_cast<uint16_t>(*day);
    info.week = static_cast<uint16_t>(date->isoWeekday());
    return true;
}

TDateTime LogInfoToDateTime(const TLogInfo& info) {
    if (!validDate(info)) {
        return TDateTime();
    }
    return TDateTime::fromParts(info.year, info.month, info.day).addSeconds(secondsOfDay(info));
}

void SetLogInfoDateTime(TLogInfo& info, TDateTime value) {
    const DateTimeParts p = value.parts();
    info.year = static_cast<uint16_t>(p.year);
    info.month = static_cast<uint16_t>(p.month);
    info.day = static_cast<uint16_t>(p.day);
    info.week = static_cast<uint16_t>(value.isoWeekday());
    info.hour = static_cast<uint16_t>(p.hour);
    info.minute = static_cast<uint16_t>(p.minute);
    info.second = static_cast<uint16_t>(p.second);
}

bool IsUsageLine(const TLogInfo& info) {
    return info.status == "IN" || info.status == "OUT" || info.status == "DENIED";
}

void ExtractUserAndPc(const std::vector<std::string>& words, size_t start, std::string& userID,
                      std::string& pcID) {
    size_t next = start;
    extractUserAndPc(
        [&](std::string_view& word) {
            if (next >= words.size()) {
                return false;
            }
            word = words[next++];
            return true;
        },
        userID, pcID);
}

int32_t LicenceCountOf(std::string_view line) {
    while (!line.empty() && isSeparator(line.back())) {
        line.remove_suffix(1);
    }
    if (line.empty() || line.back() != ')') {
        return 1;
    }
    line.remove_suffix(1);
    if (line.ends_with("licenses")) {
        line.remove_suffix(8);
    } else if (line.ends_with("license")) {
        line.remove_suffix(7);
    } else {
        return 1;
    }
    size_t blanks = 0;
    while (!line.empty() && line.back() == ' ') {
        line.remove_suffix(1);
        ++blanks;
    }
    size_t digits = 0;
    while (digits < line.size() && line[line.size() - 1 - digits] >= '0' &&
           line[line.size() - 1 - digits] <= '9') {
        ++digits;
    }
    if (blanks == 0 || digits == 0 || digits == line.size() || line[line.size() - 1 - digits] != '(') {
        return 1;
    }
    int64_t n = 0;
    for (char c : line.substr(line.size() - digits)) {
        n = std::min<int64_t>(n * 10 + (c - '0'), 32767);
    }
    return n < 1 ? 1 : static_cast<int32_t>(n);
}

bool ParseLogLine(TLogInfo& info, std::string_view line, const ProductList& products) {
    info.licences = 1;
    info.procID.clear();
    info.productCode.clear();
    info.product.clear();
    info.status.clear();
    info.userPC.clear();
    info.userID.clear();
    info.pcID.clear();
    info.content.clear();
    if (line.empty()) {
        return false;
    }

    // Lines come in time order: a time of day well earlier than the previous line's
    // means the next day; a small step back is the clock's, on the same day. Without a
    // valid date there is no moment to compare.
    const bool dated = validDate(info);
    const int64_t previous = secondsOfDay(info);
    if (!ParseLogTime(info, line)) {
        return false;
    }
    if (dated && previous - secondsOfDay(info) > kClockStepBackSeconds) {
        SetLogInfoDateTime(info, LogInfoToDateTime(info).addDays(1));
    }

    const size_t open = line.find('(');
    const size_t close = line.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        setText(info.content, line);
        return true;
    }
    setText(info.procID, line.substr(open + 1, close - open - 1));
    std::string_view rest = line.substr(close + 1);
    while (!rest.empty() && isSeparator(rest.front())) {
        rest.remove_prefix(1);
    }

    WordCursor words(rest);
    std::string_view status;
    std::string statusStorage;
    if (!words.next(status, statusStorage)) {
        return true;
    }
    const Status kind = statusOf(status);
    std::string_view feature;
    std::string featureStorage;
    if (kind == Status::Timestamp) {
        setText(info.status, status);
        if (!words.next(feature, featureStorage)) {
            return notUsage(info, rest);
        }
        ParseLogDate(info, feature);
        setText(info.content, feature);
        return true;
    }
    if (kind != Status::Usage) {
        setText(info.content, rest);
        return true;
    }
    setText(info.status, status.substr(0, status.size() - 1));
    if (!words.next(feature, featureStorage)) {
        return notUsage(info, rest);
    }
    setText(info.productCode, feature);
    setText(info.product, products.lookup(feature));

    std::string_view user;
    std::string userStorage;
    if (!words.next(user, userStorage)) {
        return notUsage(info, rest);
    }
    if (user == "ACTIVATED") {
        // A borrowed licence: the user follows the mark.
        std::string_view borrower;
        std::string borrowerStorage;
        if (words.next(borrower, borrowerStorage)) {
            takeUser(info, borrower, words);
            setText(info.content, "ACTIVATED");
            info.licences = LicenceCountOf(rest);
            return true;
        }
    }
    takeUser(info, user, words);
    if (info.status != "DENIED") {
        info.licences = LicenceCountOf(rest);
    }
    if (info.status == "DENIED") {
        setText(info.content, rest);  // the reason the licence manager gave
    }
    return true;
}

std::string LogInfoToText(const TLogInfo* info) {
    if (info == nullptr) {
        return {};
    }
    try {
        std::string text;
        text +=
            std::to_string(info->year) + '/' + std::to_string(info->month) + '/' + std::to_string(info->day);
        text += ' ' + std::to_string(info->hour) + ':' + std::to_string(info->minute) + ':' +
                std::to_string(info->second);
        for (const std::string* field : {&info->userPC, &info->status}) {
            text += ',';
            text += *field;
        }
        text += ',' + std::to_string(info->count);
        for (const std::string* field : {&info->product, &info->productCode, &info->content}) {
            text += ',';
            text += *field;
        }
        return text;
    } catch (const std::exception& e) {
        return e.what();
    }
}

// --- TBackLogInfo --------------------------------------------------------------------

const TLogInfoAndKey* TBackLogInfo::GetLogInfo(int index) const {
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    return &logs_[static_cast<size_t>(index)];
}

int TBackLogInfo::Add(const TLogInfo& info, int32_t key) {
    logs_.push_back(TLogInfoAndKey{info, key});
    iLatest_ = GetCount() - 1;
    return iLatest_;
}

void TBackLogInfo::Clear() {
    while (!logs_.empty()) {
        logs_.pop_back();
    }
    iLatest_ = -1;
}

bool TBackLogInfo::Same(const TLogInfo& info, int toleranceSeconds) const {
    if (logs_.empty() || iLatest_ < 0 || iLatest_ >= GetCount()) {
        return false;
    }
    // Every product of the family checks the base feature out as well; the group is
    // decided by the product feature next to it.
    int reference = iLatest_;
    if (logs_[static_cast<size_t>(reference)].LogInfo.productCode == kBaseFeature && reference > 0) {
        --reference;
    }
    const TLogInfo& ref = logs_[static_cast<size_t>(reference)].LogInfo;
    if (ref.pcID != info.pcID || ref.status != info.status) {
        return false;
    }
    if (ref.productCode != kBaseFeature && info.productCode != kBaseFeature) {
        if (ref.product.empty() || info.product.empty() || ref.product != info.product) {
            return false;
        }
    }
    const int64_t seconds = TDateTime::secondsBetween(LogInfoToDateTime(ref), LogInfoToDateTime(info));
    return std::llabs(seconds) <= toleranceSeconds;
}

bool TBackLogInfo::IsActivate() const {
    const auto hasSuffix = [this](std::string_view suffix) {
        return std::any_of(logs_.begin(), logs_.end(),
                           [&](const TLogInfoAndKey& e) { return endsWith(e.LogInfo.productCode, suffix); });
    };
    return !logs_.empty() && hasSuffix("_JPN") && hasSuffix("_ENG");
}

}  // namespace kova::collector
