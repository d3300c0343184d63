#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// Where unattended code reports what happened: errors always, information when
// the caller decides to. Implementations are safe to call from several threads.
class EventSink {
  public:
    virtual ~EventSink();
    virtual void error(std::string_view message) = 0;
    virtual void info(std::string_view message) = 0;
    // Something an operator should see although nothing failed (a fault that has
    // passed): written whatever the debug setting. By default an information event.
    virtual void notice(std::string_view message);
};

// One line per event with the sd-daemon priority prefix ("<3>" error, "<5>" notice,
// "<6>" information), which the journal turns into the entry's priority. A message with
// line breaks (LF, CR LF or CR) becomes several lines, each with the prefix; a
// final line break adds no empty line.
class StderrEventSink : public EventSink {
  public:
    // `out` is not owned and must outlive the sink.
    explicit StderrEventSink(std::FILE* out = stderr) : out_(out) {}

    void error(std::string_view message) override;
    void notice(std::string_view message) override;
    void info(std::string_view message) override;

  private:
    void write(std::string_view prefix, std::string_view message);

    std::FILE* out_;
};

enum class EventKind { Error, Notice, Info };

struct EventEntry {
    EventKind kind;
    std::string message;

    bool operator==(const EventEntry&) const = default;
};

// Keeps every event in memory, for tests of the code that reports.
class MemoryEventSink : public EventSink {
  public:
    void error(std::string_view message) override;
    void notice(std::string_view message) override;
    void info(std::string_view message) override;

    std::vector<EventEntry> entries() const;
    std::vector<std::string> errors() const;
    std::vector<std::string> notices() const;
    std::vector<std::string> infos() const;
    void clear();

  private:
    std::vector<std::string> messagesOf(EventKind kind) const;

    mutable std::mutex mutex_;
    std::vector<EventEntry> entries_;
};

}  // namespace kova
