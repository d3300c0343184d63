/*
 * Serves reads from a parsed copy of an INI file in memory. Each change reads the file again,
 * applies itself to that fresh copy and, if something really changed, writes the whole file back
 * atomically. Edits made to the file by others therefore become visible at the next reload() or
 * change, not on a read. The copy in memory is replaced only after a needed save has succeeded, so
 * a write that throws leaves reads as they were.
 */
#include "core/ini_file.h"

#include <SimpleIni.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "core/atomic_file.h"
#include "core/error.h"

namespace kova {

struct IniFile::Content {
    // UTF-8 storage, one value per key, matching without regard to ASCII case;
    // "key=value" without blanks, as other INI writers produce it.
    Content() { ini.SetSpaces(false); }

    CSimpleIniA ini{true, false, false};
};

namespace {

// Keeps "no such file" apart from "could not be read", since text is empty in both cases.
struct FileText {
    bool readable = true;
    std::string text;
};

// A missing file reads as empty and readable.
FileText readFileText(const std::filesystem::path& path) {
    FileText result;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        result.readable = errno == ENOENT;
        return result;
    }
    char buffer[8192];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        result.text.append(buffer, count);
    }
    // Drops the part already read, so that a truncated text cannot pass for the whole file.
    if (std::ferror(file) != 0) {
        result.readable = false;
        result.text.clear();
    }
    std::fclose(file);
    return result;
}

void parseInto(CSimpleIniA& ini, const std::string& text) {
    if (ini.LoadData(text.data(), text.size()) < 0) {
        ini.Reset();
    }
}

// Accepts surrounding blanks, one sign and a "0x" or "$" prefix for hexadecimal: " 0x1F " gives 31
// and "-$10" gives -16. A sign or prefix without digits, any other character and values outside
// int give nullopt.
std::optional<int> parseInteger(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.starts_with("$")) {
        base = 16;
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    long long value = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        // The limit is one above INT_MAX so that the digits of INT_MIN get through before the sign
        // is applied; the range check after the loop refuses the positive 2147483648. Stopping
        // here also keeps value from overflowing on long input.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Refuses what would read back differently: a line break would split the entry, an '=' would end
// the key early and a ']' the section name. An '=' in the value is allowed. The message names
// section and key but leaves the value out.
void checkStorable(const std::filesystem::path& path, std::string_view section, std::string_view key,
                   std::string_view value) {
    const auto hasLineBreak = [](std::string_view s) {
        return s.find_first_of("\r\n") != std::string_view::npos;
    };
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) || key.empty() ||
        key.find('=') != std::string_view::npos || section.find(']') != std::string_view::npos) {
        throw Error("設定ファイルに書けない名前または値です: " + path.string() + ": [" +
                    std::string(section) + "] " + std::string(key));
    }
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
    reload();
}

// Defaulted after Content is defined, because destroying a Content needs its complete type.
IniFile::~IniFile() = default;
IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;

// Ignores the readable flag, so a file that cannot be read loads as empty and reads return their
// defaults; modify() is stricter and throws.
void IniFile::reload() {
    auto fresh = std::make_unique<Content>();
    parseInto(fresh->ini, readFileText(path_).text);
    content_ = std::move(fresh);
}

// Runs change on a freshly read copy. It returns whether it altered anything; on false nothing is
// written, but the fresh copy is still adopted. An exception from change or from saving leaves
// content_ untouched.
template <typename Change>
void IniFile::modify(Change&& change) {
    const FileText current = readFileText(path_);
    if (!current.readable) {
        // Saving now would replace content that could not be read.
        throw Error("設定ファイルを読めないため保存できません: " + path_.string());
    }
    auto fresh = std::make_unique<Content>();
    parseInto(fresh->ini, current.text);
    if (!change(fresh->ini)) {
        content_ = std::move(fresh);
        return;
    }
    std::string text;
    // The false keeps a UTF-8 byte order mark out of the output.
    if (fresh->ini.Save(text, false) < 0) {
        throw Error("設定ファイルを保存できません: " + path_.string());
    }
    writeFileAtomically(path_, text, FileAccess::OwnerOnly);
    content_ = std::move(fresh);
}

// The views are copied into strings because SimpleIni expects null-terminated text. The default
// applies to a missing key only; a key with an empty value gives an empty string.
std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const char* value =
        content_->ini.GetValue(std::string(section).c_str(), std::string(key).c_str(), nullptr);
    return value != nullptr ? std::string(value) : std::string(defaultValue);
}

int IniFile::readInteger(std::string_view section, std::string_view key, int defaultValue) const {
    const char* value =
        content_->ini.GetValue(std::string(section).c_str(), std::string(key).c_str(), nullptr);
    if (value == nullptr) {
        return defaultValue;
    }
    // A value that is present but not an integer gives the default, just as a missing key does.
    return parseInteger(value).value_or(defaultValue);
}

// Any nonzero integer is true. Words such as "true" are not integers and give the default.
bool IniFile::readBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    checkStorable(path_, section, key, value);
    const std::string s(section);
    const std::string k(key);
    const std::string v(value);
    modify([&](CSimpleIniA& ini) {
        const char* old = ini.GetValue(s.c_str(), k.c_str(), nullptr);
        // Compares with the value just read from disk, so writing the same value again leaves the
        // file untouched.
        if (old != nullptr && v == old) {
            return false;
        }
        if (ini.SetValue(s.c_str(), k.c_str(), v.c_str()) < 0) {
            throw Error("設定ファイルを保存できません: " + path_.string());
        }
        return true;
    });
}

void IniFile::writeInteger(std::string_view section, std::string_view key, int value) {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

void IniFile::eraseSection(std::string_view section) {
    const std::string s(section);
    // Without a key, Delete() removes the whole section. It returns false when there was nothing
    // to remove, and modify() then skips the save.
    modify([&](CSimpleIniA& ini) { return ini.Delete(s.c_str(), nullptr); });
}

void IniFile::deleteKey(std::string_view section, std::string_view key) {
    const std::string s(section);
    const std::string k(key);
    // The section's header stays when its last key goes; sections() still lists it, while
    // sectionExists() returns false.
    modify([&](CSimpleIniA& ini) { return ini.Delete(s.c_str(), k.c_str()); });
}

bool IniFile::sectionExists(std::string_view section) const {
    const CSimpleIniA::TKeyVal* keys = content_->ini.GetSection(std::string(section).c_str());
    return keys != nullptr && !keys->empty();
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    return content_->ini.KeyExists(std::string(section).c_str(), std::string(key).c_str());
}

std::vector<std::string> IniFile::readSection(std::string_view section) const {
    CSimpleIniA::TNamesDepend keys;
    content_->ini.GetAllKeys(std::string(section).c_str(), keys);
    // SimpleIni hands the names out sorted by name; this restores the order of the file.
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::string> names;
    for (const auto& entry : keys) {
        names.emplace_back(entry.pItem);
    }
    return names;
}

std::vector<std::string> IniFile::sections() const {
    CSimpleIniA::TNamesDepend all;
    content_->ini.GetAllSections(all);
    all.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::string> names;
    for (const auto& entry : all) {
        // SimpleIni files keys that stand before the first header under a section with an empty
        // name, which is left out here.
        if (*entry.pItem != '\0') {
            names.emplace_back(entry.pItem);
        }
    }
    return names;
}

}  // namespace kova
