/*
 * Checks the text a StderrEventSink writes and the entries a MemoryEventSink collects. The stderr
 * sink is pointed at an in-memory stream instead of the real stderr, so its output can be compared
 * byte for byte, both for single messages and for threads that share one sink.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/event_sink.h"

namespace kova {
namespace {

// Captures what a StderrEventSink writes, through an in-memory FILE.
class CapturedOutput {
  public:
    CapturedOutput() : file_(open_memstream(&buffer_, &size_)) {}
    ~CapturedOutput() {
        // Closing comes first: it updates buffer_ and size_ one last time, and the stream may
        // still use the buffer until then. The buffer was allocated by open_memstream and is the
        // caller's to free.
        std::fclose(file_);
        std::free(buffer_);
    }
    // The stream keeps the addresses of this object's buffer_ and size_, and a copy would close
    // and free them a second time.
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::FILE* file() const { return file_; }
    std::string text() {
        // buffer_ and size_ are up to date only after a flush or close, and a later write may move
        // the buffer, so the text is returned as a copy.
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

  private:
    // Both must stay declared before file_: members are initialised in this order, and the
    // initialisers would otherwise reset what open_memstream had stored.
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

TEST(EventSinkTest, StderrSinkPrefixesEveryLineWithItsPriority) {
    struct Case {
        EventKind kind;
        std::string message;
        std::string written;
    };
    const auto error = EventKind::Error, info = EventKind::Info;
    // A break starts a new prefixed line, and "\r\n" counts as one break. An empty line in the
    // middle keeps its bare prefix, while a break at the very end adds no further line.
    const std::vector<Case> cases = {
        {error, "DbConnect: failed", "<3>DbConnect: failed\n"},
        {info, "LoadIniFile: ok", "<6>LoadIniFile: ok\n"},
        // Shown by the journal's default filters, below the errors.
        {EventKind::Notice, "LogRead: readable again", "<5>LogRead: readable again\n"},
        {EventKind::Notice, "one\ntwo", "<5>one\n<5>two\n"},
        {error, "first\nsecond", "<3>first\n<3>second\n"},
        {info, "a\r\nb\rc", "<6>a\n<6>b\n<6>c\n"},
        {error, "ends with a break\n", "<3>ends with a break\n"},
        {error, "gap\n\nafter", "<3>gap\n<3>\n<3>after\n"},
        {info, "", "<6>\n"},
        {error, "\xE6\x8E\xA5\xE7\xB6\x9A", "<3>\xE6\x8E\xA5\xE7\xB6\x9A\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        CapturedOutput out;
        StderrEventSink sink(out.file());
        EventSink& asSink = sink;
        if (c.kind == EventKind::Error) {
            asSink.error(c.message);
        } else if (c.kind == EventKind::Notice) {
            asSink.notice(c.message);
        } else {
            asSink.info(c.message);
        }
        EXPECT_EQ(out.text(), c.written);
    }
}

TEST(EventSinkTest, StderrSinkKeepsConcurrentEventsWhole) {
    CapturedOutput out;
    StderrEventSink sink(out.file());
    std::vector<std::thread> threads;
    // Four threads with 200 events each give the 800 pairs expected below. The messages are
    // identical, so the order of the threads does not matter, but a line slipped between "one" and
    // "two" would show.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&sink] {
            for (int i = 0; i < 200; ++i) {
                sink.error("one\ntwo");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::string text = out.text();
    std::string expected;
    for (int i = 0; i < 800; ++i) {
        expected += "<3>one\n<3>two\n";
    }
    EXPECT_EQ(text, expected);
}

TEST(EventSinkTest, MemorySinkKeepsKindAndOrder) {
    MemoryEventSink sink;
    EventSink& asSink = sink;
    asSink.info("started");
    asSink.error("failed");
    asSink.info("stopped");
    EXPECT_EQ(sink.entries(),
              (std::vector<EventEntry>{
                  {EventKind::Info, "started"}, {EventKind::Error, "failed"}, {EventKind::Info, "stopped"}}));
    EXPECT_EQ(sink.errors(), std::vector<std::string>{"failed"});
    EXPECT_EQ(sink.infos(), (std::vector<std::string>{"started", "stopped"}));
    sink.clear();
    EXPECT_TRUE(sink.entries().empty());
}

}  // namespace
}  // namespace kova
