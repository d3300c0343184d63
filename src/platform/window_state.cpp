/*
 * Reads and writes typed window state values on top of QSettings. Each typed read fetches the raw
 * variant through present(), checks its kind and range, and throws StateValueError naming the
 * value when either fails. Writes only change the settings object; flush() forces them out and is
 * where a storage error surfaces.
 */
#include "platform/window_state.h"

#include <QByteArray>
#include <QSettings>
#include <QVariant>
#include <QtEndian>
#include <cstring>

namespace kova::platform {

namespace {

QVariant present(const QSettings& s, const QString& name) {
    QVariant v = s.value(name);
    if (!v.isValid()) {
        throw StateValueError("値がありません: " + name.toStdString());
    }
    return v;
}

[[noreturn]] void wrongKind(const QString& name) {
    throw StateValueError("値の形式が違います: " + name.toStdString());
}

}  // namespace

TWindowState::TWindowState()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Tovimark",
                                            "kova_tool")) {}

TWindowState::TWindowState(const QString& iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

TWindowState::~TWindowState() = default;

bool TWindowState::exists() const {
    return !settings_->allKeys().isEmpty();
}

bool TWindowState::hasValue(const QString& name) const {
    return settings_->contains(name);
}

int32_t TWindowState::readInteger(const QString& name) const {
    const QVariant v = present(*settings_, name);
    // Text-based stores give the number back as text; a byte array is another kind.
    if (v.typeId() == QMetaType::QByteArray) {
        wrongKind(name);
    }
    bool ok = false;
    // Converting to 64 bits first lets the range test refuse a number such as 3000000000 instead
    // of wrapping it into 32 bits.
    const qlonglong n = v.toLongLong(&ok);
    if (!ok || n < INT32_MIN || n > INT32_MAX) {
        wrongKind(name);
    }
    return static_cast<int32_t>(n);
}

bool TWindowState::readBool(const QString& name) const {
    return readInteger(name) != 0;
}

TDateTime TWindowState::readDateTime(const QString& name) const {
    const QVariant v = present(*settings_, name);
    if (v.typeId() != QMetaType::QByteArray) {
        wrongKind(name);
    }
    const QByteArray bytes = v.toByteArray();
    if (bytes.size() != 8) {
        wrongKind(name);
    }
    // The byte order is fixed by the format, not by the machine; memcpy then reinterprets the 64
    // bits as a double without breaking aliasing rules.
    const quint64 bits = qFromLittleEndian<quint64>(bytes.constData());
    double days;
    std::memcpy(&days, &bits, sizeof days);
    try {
        return TDateTime::fromDays(days);
    } catch (const kova::Error&) {
        // A number of days that TDateTime rejects is reported like any other malformed value, so
        // callers handle a single exception type.
        wrongKind(name);
    }
}

QString TWindowState::readString(const QString& name) const {
    const QVariant v = settings_->value(name);
    if (!v.isValid()) {
        return {};
    }
    // No kind check here: a value stored as a number is returned as its text.
    return v.toString();
}

void TWindowState::writeInteger(const QString& name, int32_t value) {
    settings_->setValue(name, value);
}

void TWindowState::writeBool(const QString& name, bool value) {
    settings_->setValue(name, value ? 1 : 0);
}

void TWindowState::writeDateTime(const QString& name, TDateTime value) {
    // Mirrors readDateTime: 1.5 days, noon on 1899-12-31, is stored as the bytes 00 00 00 00 00 00
    // F8 3F.
    const double days = value.days();
    quint64 bits;
    std::memcpy(&bits, &days, sizeof bits);
    QByteArray bytes(8, '\0');
    qToLittleEndian(bits, bytes.data());
    settings_->setValue(name, bytes);
}

void TWindowState::writeString(const QString& name, const QString& value) {
    settings_->setValue(name, value);
}

void TWindowState::remove(const QString& name) {
    settings_->remove(name);
}

void TWindowState::flush() {
    settings_->sync();
    // sync() returns nothing, so the status is the only sign of a failed write.
    if (settings_->status() != QSettings::NoError) {
        throw StateValueError("ウィンドウの状態を保存できません: " + settings_->fileName().toStdString());
    }
}

}  // namespace kova::platform
