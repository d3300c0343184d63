#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "core/datetime.h"
#include "core/error.h"

class QSettings;

namespace kova::platform {

// A value the window state store does not hold, or holds in another kind.
class StateValueError : public kova::Error {
  public:
    using kova::Error::Error;
};

// The per-user store of window and report state: named values of a few kinds, kept
// with QSettings (organisation "Tovimark", application "kova_tool").
//
// Kinds as they are stored: Booleans and integers as 32-bit integers (Booleans 0 or
// 1, any other number reads as true); date-times and times as 8 bytes holding the
// IEEE double of days since 1899-12-30, little-endian; strings as text.
//
// The typed reads throw StateValueError for a value that is missing or cannot be
// read as its kind, so that a reader can stop at the first value it lacks. Strings
// are the exception: a missing string reads as empty.
class TWindowState {
  public:
    // The current user's store.
    TWindowState();
    // A store in a settings file of its own (INI format).
    explicit TWindowState(const QString& iniFile);
    ~TWindowState();
    TWindowState(const TWindowState&) = delete;
    TWindowState& operator=(const TWindowState&) = delete;

    // Whether the store holds any value at all.
    [[nodiscard]] bool exists() const;
    [[nodiscard]] bool hasValue(const QString& name) const;

    [[nodiscard]] bool readBool(const QString& name) const;
    [[nodiscard]] int32_t readInteger(const QString& name) const;
    [[nodiscard]] TDateTime readDateTime(const QString& name) const;
    [[nodiscard]] TDateTime readTime(const QString& name) const { return readDateTime(name); }
    [[nodiscard]] QString readString(const QString& name) const;

    void writeBool(const QString& name, bool value);
    void writeInteger(const QString& name, int32_t value);
    void writeDateTime(const QString& name, TDateTime value);
    void writeTime(const QString& name, TDateTime value) { writeDateTime(name, value); }
    void writeString(const QString& name, const QString& value);

    void remove(const QString& name);
    // Writes pending changes to permanent storage; throws StateValueError when the
    // store cannot be written.
    void flush();

  private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace kova::platform
