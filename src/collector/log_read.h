#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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
    // The same into a string the caller keeps from line to line, so that reading a line
    // allocates nothing once the string has grown to the longest line.
    void GetLine(std::string& line);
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
    // Reads the next block at the end of the buffer's range; false when none came.
    bool fillBuffer();
    // The next line's text; it stays valid until the next call that reads.
    std::string_view readLine();
    // Forgets the buffer so that the next refill reads from offset.
    void restartAt(uint64_t offset);

    std::string fileName_;
    // pread on a plain descriptor: no stdio buffer in between, and no sticky end-of-file
    // flag hiding the bytes the licence manager appends later.
    int FS_ = -1;
    // An anonymous mapping: a whole-file buffer of many megabytes is prefaulted at once
    // instead of page by page while the file is read into it.
    struct BufferRelease {
        // No default member initialiser: with one, the nested type would not yet count
        // as default-constructible where unique_ptr's default constructor needs it.
        size_t bytes;
        void operator()(unsigned char* p) const;
    };
    std::unique_ptr<unsigned char[], BufferRelease> buff_;
    size_t buffSize_ = 0;
    size_t dataSize_ = 0;
    size_t dataPos_ = 0;
    uint64_t filePos_ = 0;          // file offset of buff_[0]
    bool bufferFromStart_ = false;  // buff_ holds the file from its first byte (after a BOM)
    bool FBOF_ = true;
    bool FReadAll_ = false;
    uint32_t FlineCount_ = 0;
    std::string lineBuff_;  // bytes of a line that straddles two refills
    std::string text_;      // a line's text when it is not its bytes as they are
    std::string pushedLine_;
    bool pushed_ = false;
};

// What tells one log file from another across passes: the file itself (device and
// inode), how long it was, and its first bytes (the licence manager's header, or the
// first lines of a log that began without one). A log emptied in place, renamed away
// or replaced by another file shows a different head, a smaller size or another inode.
struct TLogFingerprint {
    static constexpr size_t kHeadBytes = 1024;

    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int32_t headSize = 0;  // bytes hashed: the first 1 KiB, or the whole file when shorter
    std::string headHash;  // 64-bit FNV-1a of those bytes, 16 hex digits
};

// The fingerprint of the file as it is now. Throws kova::Error when it cannot be read.
TLogFingerprint FingerprintOf(const std::filesystem::path& fileName);
// Whether the file's first headSize bytes hash to headHash.
bool HeadMatches(const std::filesystem::path& fileName, int32_t headSize, const std::string& headHash);
// Whether the file's lines end in CR alone: its first 64 KiB hold line breaks of CR
// and next to no LF, which the reader (LF or CR LF) would take for one line.
bool EndsLinesWithCrOnly(const std::filesystem::path& fileName);

}  // namespace kova::collector
