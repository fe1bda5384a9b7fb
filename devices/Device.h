#pragma once

// One module on the bus as the program knows it: identity, configuration, readings, identifiers.

#include "can/Bytes.h"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

class CANControl;
class CANMessage;
class QWidget;

Q_DECLARE_LOGGING_CATEGORY(lcDevices)

enum class DeviceKind : qint32 {
    None = 0,
    IMU = 1,
    KV8 = 2,
    Baro = 3,
    CurrentBoard = 4,
    LeaderLight = 5,
    PXMXU = 6,
    PXCanIso = 7,
    PXC7Adapter = 8,
};

class Device
{
public:
    // Stands for an identifier that cannot exist on the bus; nothing matches it
    // and nothing is sent on it.
    static constexpr quint32 kInvalidIdentifier = 0xFFFFFFFF;

    virtual ~Device();

    // True when a frame with this identifier belongs to this module.
    virtual bool acceptsIdentifier(quint32 id) const = 0;

    DeviceKind kind() const { return m_kind; }
    double lastSeen() const { return m_lastSeen; }
    void setLastSeen(double seconds) { m_lastSeen = seconds; }

    // The CAN identifier as the status texts show it: "0x470", "0x12", "0x0".
    QString canIdText() const;

    // base + step × serial, computed without wrap-around. Modules with large
    // serial numbers would land past the 29-bit space; such an identifier does
    // not exist, so kInvalidIdentifier comes back instead of a wrapped number
    // that might belong to some other module.
    static quint32 serialIdentifier(quint32 base, quint32 step, quint32 serial);

    QWidget *widget = nullptr; // the module's panel; not owned, null for headless kinds
    bool configReceived = false;
    quint32 serialNumber = 0;
    quint8 bitRateIndex = 0;
    quint16 canId = 0;
    float firmwareVersion = 0.0f;
    bool routingSuspended = false;

protected:
    explicit Device(DeviceKind kind);

    // Big-endian pairs of a frame's data; `at` is at most 6 so both bytes lie
    // inside the 8 data bytes.
    static qint16 signedPair(const quint8 *data, int at);
    static quint16 unsignedPair(const quint8 *data, int at);

    // Modules that announce themselves on extended identifiers talk on a pair:
    // base + 2 × serial from the module, the identifier after it to the module.
    bool isOnSerialPair(quint32 base, quint32 id) const;
    quint32 serialPairToModule(quint32 base) const;

private:
    Q_DISABLE_COPY(Device)

    DeviceKind m_kind;
    double m_lastSeen = 0.0;
};

// "CANSP", the new bit-rate index (0 = 125K .. 3 = 1M), the session key big-endian:
// the bit-rate change every measuring module takes on its command identifier.
CANMessage bitRateCommand(quint32 identifier, quint8 bitRateIndex, quint16 sessionKey);

// Asks a module to restart into its bootloader: "Z19DVC5K" on `identifier`,
// on every open channel. An identifier past the 29-bit space is not sent.
void sendBootloaderRequest(quint32 identifier, CANControl *controller);
