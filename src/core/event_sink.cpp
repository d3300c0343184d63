/*
 * Writes reported events as prefixed lines to a C stream or keeps them as entries in memory. The
 * stream variant sends each severity through one function that splits the message and hands over
 * the whole event at once. The memory variant guards its list with a mutex and returns copies, so
 * a result does not change when more events arrive.
 */
#include "core/event_sink.h"

namespace kova {

EventSink::~EventSink() = default;

void EventSink::notice(std::string_view message) {
    info(message);
}

void StderrEventSink::notice(std::string_view message) {
    write("<5>", message);
}

void StderrEventSink::error(std::string_view message) {
    write("<3>", message);
}

void StderrEventSink::info(std::string_view message) {
    write("<6>", message);
}

// "a\r\nb" with prefix "<6>" becomes "<6>a\n<6>b\n". An empty message still yields one line with
// just the prefix.
void StderrEventSink::write(std::string_view prefix, std::string_view message) {
    std::string text;
    text.reserve(message.size() + prefix.size() + 1);
    size_t start = 0;
    while (true) {
        const size_t pos = message.find_first_of("\r\n", start);
        const size_t end = pos == std::string_view::npos ? message.size() : pos;
        text.append(prefix).append(message.substr(start, end - start)).append("\n");
        if (pos == std::string_view::npos) {
            break;
        }
        // CR LF counts as one break; taken singly, its two characters would add an empty line.
        start = pos + (message.compare(pos, 2, "\r\n") == 0 ? 2 : 1);
        // Stops after a final line break, whereas an empty line in the middle of a message is
        // kept.
        if (start >= message.size()) {
            break;
        }
    }
    // One write per event keeps the lines of concurrent events apart.
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

void MemoryEventSink::error(std::string_view message) {
    const std::lock_guard lock(mutex_);
    entries_.push_back({EventKind::Error, std::string(message)});
}

void MemoryEventSink::notice(std::string_view message) {
    const std::lock_guard lock(mutex_);
    entries_.push_back({EventKind::Notice, std::string(message)});
}

void MemoryEventSink::info(std::string_view message) {
    const std::lock_guard lock(mutex_);
    entries_.push_back({EventKind::Info, std::string(message)});
}

std::vector<EventEntry> MemoryEventSink::entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

// Takes the lock itself, so callers must not hold mutex_, which is not recursive.
std::vector<std::string> MemoryEventSink::messagesOf(EventKind kind) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> messages;
    for (const EventEntry& entry : entries_) {
        if (entry.kind == kind) {
            messages.push_back(entry.message);
        }
    }
    return messages;
}

std::vector<std::string> MemoryEventSink::errors() const {
    return messagesOf(EventKind::Error);
}

std::vector<std::string> MemoryEventSink::notices() const {
    return messagesOf(EventKind::Notice);
}

std::vector<std::string> MemoryEventSink::infos() const {
    return messagesOf(EventKind::Info);
}

void MemoryEventSink::clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace kova
