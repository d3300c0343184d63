// libFuzzer entry: the input is a debug log file. It is read with several buffer
// sizes (whole file and chunks that end anywhere), every line goes through the line
// parser and the activation group, and reader and parser must agree with the slow
// models of the unit tests. Sanitizers catch the rest.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "collector/log_info.h"
#include "collector/log_read.h"
#include "core/text.h"
#include "reference_model.h"

namespace {

using namespace kova::collector;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// One file per fuzzing process, rewritten for every input. It is unlinked right away,
// since libFuzzer ends with _Exit and no clean-up would run, and the reader opens it
// again through /proc/self/fd.
int logDescriptor() {
    static const int fd = [] {
        std::string pattern = "/tmp/kova_fuzz_log.XXXXXX";
        const int created = mkstemp(pattern.data());
        check(created >= 0, "mkstemp");
        ::unlink(pattern.c_str());
        return created;
    }();
    return fd;
}

const std::string& logFile() {
    static const std::string path = "/proc/self/fd/" + std::to_string(logDescriptor());
    return path;
}

void writeLog(const uint8_t* data, size_t size) {
    const int fd = logDescriptor();
    check(::ftruncate(fd, 0) == 0, "ftruncate");
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        check(n > 0, "pwrite");
        done += static_cast<size_t>(n);
    }
}

std::vector<reference::Line> sweep(TLogRead& reader) {
    std::vector<reference::Line> lines;
    uint32_t before = reader.FlineCount();
    std::string kept;
    bool reuse = false;
    while (!reader.GetEOF()) {
        std::string line;
        if (reuse) {
            reader.GetLine(kept);
            line = kept;
        } else {
            line = reader.GetLine();
        }
        reuse = !reuse;
        check(reader.FlineCount() - before <= 1, "one line end per line");
        check(kova::isValidUtf8(line), "line is UTF-8");
        if (!line.empty() || reader.FlineCount() != before) {
            lines.push_back({std::move(line), reader.FlineCount()});
        }
        before = reader.FlineCount();
    }
    return lines;
}

const ProductList& products() {
    static const ProductList list = [] {
        ProductList l;
        l.set("A_JPN", "Alpha");
        l.set("A_ENG", "Alpha");
        l.set("ZEPRA", "Zepra");
        l.set("f", "Eff");
        return l;
    }();
    return list;
}

void parse(TLogInfo& info, TLogInfo& model, std::string_view line) {
    const bool parsed = ParseLogLine(info, line, products());
    check(parsed == reference::parseLine(model, line, products()), "parser result vs model");
    check(reference::sameRecord(info, model), "parsed record vs model");
    (void)LogInfoToText(&info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    writeLog(data, size);
    const std::vector<reference::Line> expected = reference::readLines(bytes);

    // Blocks of one or two bytes put a block end at every place (a CR before its LF, a
    // BOM, a piece limit); they cost a read per byte, so only small inputs get them.
    std::vector<int64_t> buffSizes = {0, 7, 64, 1024, 4096};
    if (size <= 512) {
        buffSizes.insert(buffSizes.end(), {1, 2});
    }
    for (const int64_t buffSize : buffSizes) {
        TLogRead reader(logFile(), buffSize);
        check(!reader.GetEOF(), "not at the end before the first read");
        check(sweep(reader) == expected, "reader vs model");
        reader.Rewind();
        check(reader.FlineCount() == 0 && !reader.GetEOF(), "Rewind");
        check(sweep(reader) == expected, "reader vs model after Rewind");
        reader.PushLine("pushed");
        check(reader.GetLine() == "pushed", "pushed line");
    }

    TLogInfo info;
    TLogInfo model;
    TBackLogInfo group;
    int32_t key = 0;
    for (const auto& line : expected) {
        parse(info, model, line.text);
        // The grouping as the usage store drives it.
        if (info.status == "IN" || info.status == "OUT") {
            if (!group.Same(info, 1)) {
                group.Clear();
            }
            group.Add(info, ++key);
            check(group.GetLogInfo(group.iLatest()) != nullptr, "latest entry");
            (void)group.IsActivate();
        }
    }
    // The raw bytes as one line: NULs, broken UTF-8 and line ends included.
    TLogInfo raw;
    TLogInfo rawModel;
    parse(raw, rawModel, bytes);
    return 0;
}
