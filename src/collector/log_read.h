#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kova::collector {

// Reads the licence manager's debug log line by line while the licence manager keeps
// appending to it. A line ends with LF or CR LF; a lone CR stays inside the line. A
// UTF-8 byte-order mark at the start of the file is skipped. A line longer than 1024
// bytes comes back in pieces of 1024 bytes; only the piece that ends the physical line
// counts it. An incomplete last line (no line end yet) is not consumed.
class TLogRead {
public:
    static constexpr size_t kLineBytes = 1024;

    // Opens the file for reading (the licence manager may keep writing it). With
    // buffSize > 0 the file is read in blocks of that many bytes; otherwise the whole
    // file as it is now in one block. Throws kova::Error naming the file when it cannot
    // be opened.
    TLogRead(const std::filesystem::path& fileName, int64_t buffSize);
    ~TLogRead();
    TLogRead(const TLogRead&) = delete;
    TLogRead& operator=(const TLogRead&) = delete;

    // The next line without its line end. Empty at end of file and for an empty line:
    // GetEOF and FlineCount tell them apart. Invalid UTF-8 becomes U+FFFD.
    std::string GetLine();
    // The next GetLine returns line without touching the file or the count. Throws
    // kova::Error "TLogRead.PushLine(): 連続してPushLine()を呼び出すことはできません" when a
    // line is pushed back already.
    void PushLine(std::string line);
    // Starts again at the first line; the count restarts at 0. A pushed line stays.
    void Rewind();
    bool GetEOF() const;
    // Line ends consumed since creation or the last Rewind: the number of the line
    // GetLine returned last, when it was complete.
    uint32_t FlineCount() const { return FlineCount_; }

private:
    bool fillBuffer();
    // ... implementation fields
    std::FILE* FS_ = nullptr;
    std::vector<unsigned char> buff_;
    size_t dataSize_ = 0;
    size_t dataPos_ = 0;
    uint64_t filePos_ = 0;  // file offset of buff_[0]
    bool FBOF_ = true;
    bool FReadAll_ = false;
    uint32_t FlineCount_ = 0;
    std::string pushedLine_;
    bool pushed_ = false;
};

}  // namespace kova::collector
