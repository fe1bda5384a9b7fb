#pragma once

// One classic CAN frame (at most 8 data bytes) as it travels through the program.

#include <QMetaType>
#include <QString>
#include <QtGlobal>

class CANMessage
{
public:
    CANMessage() = default;

    // A frame read from the bus adapter. Bytes at and beyond the length are
    // cleared so a short frame never carries a previous frame's tail.
    CANMessage(quint32 id, quint8 length, quint8 messageType, const quint8 *bytes,
               qint64 elapsedMs);

    // A frame for sending: length 8, extended exactly when id > 0x7FF.
    // The data bytes are left for the caller to fill.
    static CANMessage make(quint32 id);

    // The check byte: the last data byte is NOT(XOR of the bytes before it).
    void setChecksum();
    bool checksumOk() const;

    // The data bytes as text up to the first zero byte begin with `text`.
    bool startsWith(const QString &text) const;
    bool startsWith(int offset, const QString &text) const;

    // Identifier in upper-case hex, 4 digits for standard and 8 for extended frames.
    QString idString() const;

    void setData(const quint8 *bytes, int n);
    void setData(const quint8 *bytes);

    quint8 data[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    quint32 id = 0;
    quint8 length = 0;
    bool extended = false;
    float timestamp = 0.0f;
};

Q_DECLARE_METATYPE(CANMessage)
