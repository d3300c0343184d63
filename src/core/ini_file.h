#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// A settings file in the INI format (UTF-8), read into memory when the object is
// created and written back whole, atomically, by every change.
//
// It behaves like the classic INI file API: section and key names match without
// regard to ASCII letter case, and a value is the text after the first '=' with
// surrounding blanks removed. A change first rereads the file, so that keys
// another program wrote in the meantime are kept, then saves it. Reads see the
// content as of construction, the last change or reload().
//
// Not safe for concurrent use of one object from several threads.
class IniFile {
  public:
    // Never throws: a missing file is an empty file, and so is one that cannot be
    // read.
    explicit IniFile(std::filesystem::path path);
    ~IniFile();
    IniFile(IniFile&&) noexcept;
    IniFile& operator=(IniFile&&) noexcept;
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Rereads the file; a missing or unreadable file gives an empty one.
    void reload();

    [[nodiscard]] std::string readString(std::string_view section, std::string_view key,
                                         std::string_view defaultValue) const;
    // Decimal, or hexadecimal after "0x" or "$", with an optional sign and blanks
    // around. The default for an absent key, empty or non-numeric text, or a number
    // outside the int range.
    [[nodiscard]] int readInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // An integer as for readInteger(): 0 is false, any other number true; the
    // default for anything else.
    [[nodiscard]] bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Each of these saves the file (see writeFileAtomically()): settings files hold
    // protected passwords, so the saved file is 0600 and its folder 0700 when this
    // process's user owns it, whatever they were before. Each throws
    // kova::Error naming the path when it cannot. Names and values cannot hold
    // line breaks, keys no '=' and sections no ']'; such a write throws
    // kova::Error before touching the file. Leading and trailing blanks of a
    // value do not survive the round trip.
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, int value);
    // Writes "1" or "0".
    void writeBool(std::string_view section, std::string_view key, bool value);
    // Removing what is not there leaves the file untouched.
    void eraseSection(std::string_view section);
    void deleteKey(std::string_view section, std::string_view key);

    // As in the classic API, a section exists when it holds at least one key; an
    // empty "[name]" line alone does not count.
    [[nodiscard]] bool sectionExists(std::string_view section) const;
    [[nodiscard]] bool valueExists(std::string_view section, std::string_view key) const;
    // Key names of the section in file order.
    [[nodiscard]] std::vector<std::string> readSection(std::string_view section) const;
    // Section names in file order (keys above the first section belong to none).
    [[nodiscard]] std::vector<std::string> sections() const;

  private:
    struct Content;

    template <typename Change>
    void modify(Change&& change);

    std::filesystem::path path_;
    std::unique_ptr<Content> content_;
};

}  // namespace kova
