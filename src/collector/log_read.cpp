#include "collector/log_read.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/text.h"

namespace kova::collector {

namespace {

constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
constexpr size_t kHugePage = 2 * 1024 * 1024;

std::string fileError(const char* what, const std::string& fileName, int err) {
    return std::string(what) + " " + fileName + ": " + std::strerror(err);
}

// Reads up to size bytes at offset; fewer only at the end of the file.
size_t readAt(int fd, unsigned char* dst, size_t size, uint64_t offset, const std::string& fileName) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, dst + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Error(fileError("Cannot read", fileName, errno));
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Where the first LF or CR lies in p[0, n) (n when there is none), and whether the
// bytes before it are plain ASCII without NUL, which most log lines are: such a line
// is its own text.
struct LineScan {
    size_t end;
    bool plain;
};

// Bytes below 0x0E (NUL, TAB, LF, CR…) and from 0x80 on are the ones that need a look.
bool needsLook(unsigned char c) {
    return c < 0x0E || c >= 0x80;
}

LineScan scanLine(const unsigned char* p, size_t n) {
    bool plain = true;
    size_t i = 0;
    while (true) {
        // Eight bytes at a time to the next byte that needs a look, since this runs
        // over every byte of the log.
        size_t next = n;
        if constexpr (std::endian::native == std::endian::little) {
            for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
                uint64_t word;
                std::memcpy(&word, p + i, sizeof word);
                // High bit of a byte below 0x0E (the lowest such flag is exact) or >= 0x80.
                const uint64_t flags = ((word - kOnes * 0x0E) | word) & kHighs;
                if (flags != 0) {
                    next = i + static_cast<size_t>(std::countr_zero(flags)) / 8;
                    break;
                }
            }
        }
        if (next == n) {
            for (; i < n && !needsLook(p[i]); ++i) {
            }
            next = i;
        }
        if (next >= n) {
            return {n, plain};
        }
        const unsigned char c = p[next];
        if (c == '\n' || c == '\r') {
            return {next, plain};
        }
        if (c == 0 || c >= 0x80) {
            plain = false;
        }
        i = next + 1;
    }
}

// The text of a line's bytes: NUL bytes left out (a glitch of the writer, or the zeros a
// crash leaves in a file, must not cut a user's name or hide the line after them),
// malformed UTF-8 as U+FFFD.
void bytesToText(const char* p, size_t n, std::string& out) {
    std::string withoutNul;
    if (std::memchr(p, 0, n) != nullptr) {
        withoutNul.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            if (p[i] != '\0') {
                withoutNul.push_back(p[i]);
            }
        }
        p = withoutNul.data();
        n = withoutNul.size();
    }
    const std::string_view bytes(p, n);
    if (isValidUtf8(bytes)) {
        out.assign(bytes);
    } else {
        out = sanitizeUtf8(bytes);
    }
}

}  // namespace

TLogRead::TLogRead(const std::filesystem::path& fileName, int64_t buffSize) : fileName_(fileName.string()) {
    FS_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (FS_ < 0) {
        throw Error(fileError("Cannot open", fileName_, errno));
    }
    try {
        struct stat st {};
        if (::fstat(FS_, &st) != 0) {
            throw Error(fileError("Cannot open", fileName_, errno));
        }
        if (S_ISDIR(st.st_mode)) {
            throw Error(fileError("Cannot open", fileName_, EISDIR));
        }
        const auto fileSize = static_cast<uint64_t>(st.st_size);
        constexpr uint64_t kMaxBuffer = std::numeric_limits<uint32_t>::max();
        if (buffSize > 0) {
            buffSize_ = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(buffSize), kMaxBuffer));
            FReadAll_ = buffSize_ >= fileSize;
        } else {
            buffSize_ = static_cast<size_t>(fileSize);
            FReadAll_ = true;
        }
        const size_t bytes = std::max<size_t>(buffSize_, 1);
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw Error("Cannot allocate a read buffer of " + std::to_string(bytes) + " bytes for " +
                        fileName_ + ": " + std::strerror(errno));
        }
        buff_ = std::unique_ptr<unsigned char[], BufferRelease>(static_cast<unsigned char*>(mapped),
                                                                BufferRelease{bytes});
        // Only a speed-up: older kernels refuse these and the pages fault in one by one.
        const auto filled = static_cast<size_t>(std::min<uint64_t>(bytes, fileSize));
        if (filled >= kHugePage) {
            ::madvise(mapped, bytes, MADV_HUGEPAGE);
        }
        ::madvise(mapped, filled, MADV_POPULATE_WRITE);
    } catch (...) {
        ::close(FS_);
        throw;
    }
    lineBuff_.reserve(kLineBytes + 1);
}

void TLogRead::BufferRelease::operator()(unsigned char* p) const {
    ::munmap(p, bytes);
}

TLogRead::~TLogRead() {
    ::close(FS_);
}

bool TLogRead::fillBuffer() {
    uint64_t offset = filePos_ + dataSize_;
    bufferFromStart_ = offset == 0;
    if (offset == 0) {
        unsigned char head[sizeof kBom];
        if (readAt(FS_, head, sizeof head, 0, fileName_) == sizeof head &&
            std::memcmp(head, kBom, sizeof kBom) == 0) {
            offset = sizeof kBom;
        }
    }
    filePos_ = offset;
    dataPos_ = 0;
    dataSize_ = 0;
    FBOF_ = false;
    dataSize_ = readAt(FS_, buff_.get(), buffSize_, offset, fileName_);
    return dataSize_ > 0;
}

void TLogRead::restartAt(uint64_t offset) {
    filePos_ = offset;
    dataSize_ = 0;
    dataPos_ = 0;
    bufferFromStart_ = false;
}

bool TLogRead::GetEOF() const {
    if (FBOF_) {
        return false;
    }
    return FReadAll_ ? dataPos_ >= dataSize_ : dataSize_ == 0;
}

void TLogRead::Rewind() {
    FlineCount_ = 0;
    FBOF_ = true;
    if (FReadAll_ && bufferFromStart_) {
        dataPos_ = 0;  // the buffer still holds the file from its start
    } else {
        restartAt(0);
    }
}

void TLogRead::PushLine(std::string line) {
    if (pushed_) {
        throw Error("TLogRead.PushLine(): 連続してPushLine()を呼び出すことはできません");
    }
    pushedLine_ = std::move(line);
    pushed_ = true;
}

std::string TLogRead::GetLine() {
    if (pushed_) {
        pushed_ = false;
        return std::move(pushedLine_);
    }
    return std::string(readLine());
}

void TLogRead::GetLine(std::string& line) {
    if (pushed_) {
        pushed_ = false;
        line.swap(pushedLine_);
        return;
    }
    const std::string_view text = readLine();
    line.clear();
    line.append(text.data(), text.size());
}

std::string_view TLogRead::readLine() {
    if (GetEOF()) {
        return {};
    }

    // The line's bytes are contiguous in the file: those of earlier blocks wait in
    // lineBuff_, those of the current block are buff_[segStart, ...).
    const uint64_t lineStart = filePos_ + dataPos_;
    size_t collected = 0;
    size_t segStart = dataPos_;
    bool straddles = false;
    const auto bytes = [this](size_t pos) { return reinterpret_cast<const char*>(buff_.get()) + pos; };
    const auto keep = [&](size_t segEnd) {
        if (!straddles) {
            lineBuff_.clear();
            straddles = true;
        }
        lineBuff_.append(bytes(segStart), segEnd - segStart);
    };
    const auto finish = [&](size_t segEnd) -> std::string_view {
        if (straddles) {
            lineBuff_.append(bytes(segStart), segEnd - segStart);
            bytesToText(lineBuff_.data(), lineBuff_.size(), text_);
        } else {
            bytesToText(bytes(segStart), segEnd - segStart, text_);
        }
        return text_;
    };

    while (true) {
        if (collected >= kLineBytes) {
            // A long physical line comes back in pieces; only its last piece counts.
            return finish(dataPos_);
        }
        if (dataPos_ >= dataSize_) {
            if (dataPos_ > segStart) {
                keep(dataPos_);
            }
            if (!fillBuffer()) {
                // The licence manager has not finished this line yet: leave it unread.
                restartAt(lineStart);
                lineBuff_.clear();
                return {};
            }
            segStart = 0;
        }
        const unsigned char* base = buff_.get() + dataPos_;
        const size_t avail = dataSize_ - dataPos_;
        const size_t limit = std::min(avail, kLineBytes - collected);
        const LineScan scan = scanLine(base, limit);
        const size_t at = scan.end;
        // The common line, plain ASCII and whole in the block, is its own text.
        const bool asItIs = !straddles && collected == 0 && scan.plain;
        if (at < limit && base[at] == '\n') {
            const std::string_view text =
                asItIs ? std::string_view(bytes(segStart), at) : finish(dataPos_ + at);
            dataPos_ += at + 1;
            ++FlineCount_;
            return text;
        }
        if (at < limit) {  // CR
            if (at + 1 < avail) {
                if (base[at + 1] == '\n') {
                    const std::string_view text =
                        asItIs ? std::string_view(bytes(segStart), at) : finish(dataPos_ + at);
                    dataPos_ += at + 2;
                    ++FlineCount_;
                    return text;
                }
                // A lone CR stays in the line together with the byte after it.
                dataPos_ += at + 2;
                collected += at + 2;
                continue;
            }
            // The CR is the last byte of the block: the byte after it decides.
            keep(dataPos_ + at);
            dataPos_ += at + 1;
            collected += at;
            const bool more = fillBuffer();
            segStart = 0;
            if (!more || buff_[0] == '\n') {
                dataPos_ = more ? 1 : 0;
                ++FlineCount_;
                return finish(0);
            }
            lineBuff_ += '\r';
            dataPos_ = 1;
            collected += 2;
            continue;
        }
        dataPos_ += limit;
        collected += limit;
    }
}

namespace {

std::string readHead(const std::filesystem::path& fileName, size_t bytes) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw Error(fileError("Cannot open", fileName.string(), errno));
    }
    std::string head(bytes, '\0');
    size_t got = 0;
    try {
        got = readAt(fd, reinterpret_cast<unsigned char*>(head.data()), bytes, 0, fileName.string());
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    head.resize(got);
    return head;
}

std::string fnv1a64(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    static const char* hex = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<size_t>(i)] = hex[h & 0xF];
        h >>= 4;
    }
    return out;
}

}  // namespace

TLogFingerprint FingerprintOf(const std::filesystem::path& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) {
        throw Error(fileError("Cannot open", fileName.string(), errno));
    }
    TLogFingerprint fp;
    fp.device = static_cast<uint64_t>(st.st_dev);
    fp.inode = static_cast<uint64_t>(st.st_ino);
    fp.size = static_cast<int64_t>(st.st_size);
    const std::string head = readHead(fileName, TLogFingerprint::kHeadBytes);
    fp.headSize = static_cast<int32_t>(head.size());
    fp.headHash = fnv1a64(head);
    return fp;
}

bool HeadMatches(const std::filesystem::path& fileName, int32_t headSize, const std::string& headHash) {
    if (headSize < 0) {
        return false;
    }
    const std::string head = readHead(fileName, static_cast<size_t>(headSize));
    return static_cast<int32_t>(head.size()) == headSize && fnv1a64(head) == headHash;
}

bool EndsLinesWithCrOnly(const std::filesystem::path& fileName) {
    const std::string head = readHead(fileName, 64 * 1024);
    size_t loneCr = 0;
    size_t lf = 0;
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\n') {
            ++lf;
        } else if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')) {
            ++loneCr;
        }
    }
    return loneCr >= 2 && lf <= 1;
}

}  // namespace kova::collector
