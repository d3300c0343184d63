// Lines per second through the debug-log reader alone and through reader and line
// parser together, over a generated log of a busy licence server.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "collector/log_info.h"
#include "collector/log_read.h"

namespace {

using kova::collector::ParseLogLine;
using kova::collector::ProductList;
using kova::collector::TLogInfo;
using kova::collector::TLogRead;

// The generator writes this many lines and the benchmarks compare the reader's count with it, so
// both sides must use the same constant.
constexpr int kLines = 1'000'000;

// A deterministic mix: mostly checkouts and checkins, some denials, a TIMESTAMP line
// every few hundred lines and the licence manager's other chatter; LF line ends as
// on Linux servers.
class GeneratedLog {
  public:
    GeneratedLog() {
        // mkstemp replaces the six X characters in place, so the pattern has to be a writable
        // string that ends in them.
        std::string pattern = (std::filesystem::temp_directory_path() / "kova_bench_log.XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            throw std::runtime_error("mkstemp failed");
        }
        ::close(fd);
        // The file already exists and is empty; write() opens it again by its path.
        path_ = pattern;
        write();
    }
    ~GeneratedLog() {
        // The error_code overload reports a failed removal without throwing, as a destructor must
        // not throw.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    // A copy would delete the same file a second time, possibly while the other object still uses
    // it.
    GeneratedLog(const GeneratedLog&) = delete;
    GeneratedLog& operator=(const GeneratedLog&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const ProductList& products() const { return products_; }

  private:
    void write() {
        const std::vector<std::string> features = {"CAD_PRO", "CAD_STD", "VIEWER", "ZEPRA", "SIM_JPN",
                                                   "SIM_ENG", "MESH",    "RENDER", "PLOT",  "NASTRAN"};
        // The features used in the lines are registered here too, so the parser gets a product
        // list that matches the log.
        for (const auto& f : features) {
            products_.set(f, f + " display");
        }
        const std::vector<std::string> users = {
            "taro@PC01",          "hanako@WS-0042",        "Jiro Yamada@cad17",
            "user_01@machine_01", "cristina@Cristinas-PC", "build@ci-runner-3"};
        std::ofstream out(path_, std::ios::binary);
        std::string line;
        // A fixed seed gives the same log in each run, which keeps results comparable. Adding,
        // dropping or reordering calls of next changes all the lines after that point.
        unsigned seed = 12345;
        // Unsigned arithmetic wraps by definition, and the result is 15 bits, 0 to 32767. The
        // first call gives 21468, and 21468 % 7 = 6, so the first line is stamped 0:00:06.
        const auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) & 0x7FFF;
        };
        long seconds = 0;
        for (int i = 0; i < kLines; ++i) {
            // Moves on by 0 to 6 seconds and wraps at midnight: 86399 + 3 becomes 2.
            seconds = (seconds + next() % 7) % 86400;
            char time[16];
            // The hour is padded with a space, not a zero: 3661 seconds gives " 1:01:01 ". Those
            // nine characters and the terminator fit in the 16 bytes.
            std::snprintf(time, sizeof time, "%2ld:%02ld:%02ld ", seconds / 3600, seconds / 60 % 60,
                          seconds % 60);
            line = time;
            // Out of 1000 about 3 are TIMESTAMP lines, 437 checkouts, 440 checkins, 60 denials, 20
            // activations and 40 other messages. The feature and user are drawn even where the
            // line does not use them.
            const unsigned kind = next() % 1000;
            const std::string& feature = features[next() % features.size()];
            const std::string& user = users[next() % users.size()];
            if (kind < 3) {
                line += "(lmgrd) TIMESTAMP 4/16/2016";
            } else if (kind < 440) {
                line += "(vendor) OUT: \"" + feature + "\" " + user + "  ";
                if (kind % 5 == 0) {
                    line += "(4 licenses)";
                }
            } else if (kind < 880) {
                line += "(vendor) IN: \"" + feature + "\" " + user + "  ";
                if (kind % 7 == 0) {
                    line += "(INACTIVE)";
                }
            } else if (kind < 940) {
                line += "(vendor) DENIED: \"" + feature + "\" " + user +
                        "  (Licensed number of users already reached. (-4,342:10054 \"\"))";
            } else if (kind < 960) {
                // The product is fixed here, so the drawn feature goes unused, and ACTIVATED
                // stands before the user instead of a note after it.
                line += "(vendor) OUT: \"SIM_JPN\" ACTIVATED " + user;
            } else {
                line += "(lmgrd) Started vendor (internet tcp_port 27001 pid 10816)";
            }
            line += '\n';
            out << line;
        }
        // One test after the loop covers the writes before it, because a stream keeps its error
        // state once a write has failed.
        if (!out) {
            throw std::runtime_error("cannot write " + path_.string());
        }
    }

    std::filesystem::path path_;
    ProductList products_;
};

// Built at the first call and shared by the benchmarks. They call it ahead of their timed loop, so
// writing the log is not measured; the file goes when the program exits normally.
const GeneratedLog& generatedLog() {
    static const GeneratedLog log;
    return log;
}

// The service reads with its buffer setting in KB; 0 reads the whole file at once.
void ApplyBufferSizes(benchmark::internal::Benchmark* b) {
    // Each benchmark runs once per value, which it receives as state.range(0).
    b->Arg(0)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);
}

void BM_Reader(benchmark::State& state) {
    const GeneratedLog& log = generatedLog();
    for (auto _ : state) {
        // A new reader per iteration starts again at the first line, so opening the file is part
        // of the measured time.
        TLogRead reader(log.path(), state.range(0));
        size_t bytes = 0;
        while (!reader.GetEOF()) {
            bytes += reader.GetLine().size();
        }
        // Makes the sum count as used, so the compiler cannot drop the work that produced it.
        benchmark::DoNotOptimize(bytes);
        // A reader that loses or splits lines would give a meaningless speed, so such a run is
        // reported as an error.
        if (reader.FlineCount() != kLines) {
            state.SkipWithError("line count differs");
        }
    }
    // Turns the time into lines per second over all iterations.
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_Reader)->Apply(ApplyBufferSizes);

void BM_ReaderParser(benchmark::State& state) {
    const GeneratedLog& log = generatedLog();
    for (auto _ : state) {
        TLogRead reader(log.path(), state.range(0));
        // One info serves all lines of an iteration, and the next iteration starts with a fresh
        // one.
        TLogInfo info;
        size_t usage = 0;
        while (!reader.GetEOF()) {
            // A new string for each line; BM_ReaderParserReusingLine differs in this step alone,
            // so comparing the two shows its cost.
            const std::string line = reader.GetLine();
            // Counts lines that parse and name a user, which gives the parser's result a use.
            if (ParseLogLine(info, line, log.products()) && !info.userPC.empty()) {
                ++usage;
            }
        }
        benchmark::DoNotOptimize(usage);
        if (reader.FlineCount() != kLines) {
            state.SkipWithError("line count differs");
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ReaderParser)->Apply(ApplyBufferSizes);

// The same with the line read into one string kept across the loop.
void BM_ReaderParserReusingLine(benchmark::State& state) {
    const GeneratedLog& log = generatedLog();
    for (auto _ : state) {
        TLogRead reader(log.path(), state.range(0));
        TLogInfo info;
        // Declared outside the loop so that its storage can be used again for the next line.
        std::string line;
        size_t usage = 0;
        while (!reader.GetEOF()) {
            reader.GetLine(line);
            if (ParseLogLine(info, line, log.products()) && !info.userPC.empty()) {
                ++usage;
            }
        }
        benchmark::DoNotOptimize(usage);
        if (reader.FlineCount() != kLines) {
            state.SkipWithError("line count differs");
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ReaderParserReusingLine)->Apply(ApplyBufferSizes);

}  // namespace
