#pragma once

// One simulated module on the bench: its application side, an optional bootloader,
// the fault switches and the counters tests read back.

#include "FrameBytes.h"

#include <QCanBusFrame>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace sim {

class Bootloader;

class SimModule : public QObject
{
    Q_OBJECT

public:
    enum class Kind {
        Pressure,
        Imu,
        Temperature,
        CurrentBoard,
        LeaderLight,
        Converter,
        CanIsolation,
        C7Adapter,
        Flood // a node that only loads the bus (FloodModule)
    };
    using Sink = std::function<bool(const QCanBusFrame &)>;

    ~SimModule() override;

    Kind kind() const { return m_kind; }
    static QString kindName(Kind kind);

    quint32 serialNumber() const { return m_serial; }
    void setSerialNumber(quint32 serial) { m_serial = serial; }
    // Version × 100, as the modules report it (2.10 is 210).
    quint16 firmwareVersion() const { return m_version; }
    void setFirmwareVersion(quint16 versionTimes100) { m_version = versionTimes100; }
    // Bus bit rate the module runs at: 0 = 125K, 1 = 250K, 2 = 500K, 3 = 1M.
    int bitRateIndex() const { return m_bitRate; }
    void setBitRateIndex(int index) { m_bitRate = index; }

    // One line naming the module and the identifiers it uses.
    virtual QString summary() const = 0;
    // The start every summary shares: kind and serial number, in columns.
    QString summaryHead() const;
    // The whole line: the shared start, the kind's own details, then the version.
    QString summaryOf(const QString &details) const;

    // Fed by the bench. A silent module neither hears nor sends anything.
    void attach(Sink sink) { m_sink = std::move(sink); }
    void powerUp(qint64 nowMs);
    void receive(const Frame &frame, qint64 nowMs);
    void tick(qint64 nowMs);

    // Faults.
    void setSilent(bool silent) { m_silent = silent; }
    bool isSilent() const { return m_silent; }
    // Without power (a cut during an update, see Bootloader::setPowerCutAtBlock): it
    // neither hears nor sends until the power is back.
    bool isPoweredOff() const { return m_powerBackMs >= 0; }
    // Falls silent once the bench clock passes `benchMs`; a negative value disarms it.
    void setSilentAt(qint64 benchMs) { m_silentAt = benchMs; }
    qint64 silentAt() const { return m_silentAt; }
    // The module answers discovery as ever but keeps its settings whatever it is sent:
    // configuration frames change nothing, nothing acknowledges them, and they are
    // counted as "ignored CONFIG" (or the kind's own word).
    void setIgnoresConfiguration(bool ignore) { m_ignoresConfiguration = ignore; }
    bool ignoresConfiguration() const { return m_ignoresConfiguration; }
    // The bus bit rate of the bench; a module at another rate is cut off from the bus
    // as a real one would be. A negative value ignores bit rates (the default).
    void setBusBitRate(int index) { m_busBitRate = index; }

    // The bootloader, for modules that have one; null otherwise.
    Bootloader *bootloader() const { return m_bootloader.get(); }
    bool inBootloader() const { return m_inBootloader; }
    // Restarts into the bootloader (as after a bootloader request). The state word it
    // announces is "OLDD" when an application image is present, else "NEWD".
    void restartIntoBootloader(qint64 nowMs);
    // Starts the module in its bootloader with the given state word ("NEWD", "OLDD",
    // "FAIL") instead of its application at power-up.
    void setStartInBootloader(const QByteArray &stateWord) { m_startState = stateWord; }

    // How often each command or event was seen ("BARODS", "CONFIG", "KEEPALV", ...).
    int count(const QString &what) const { return m_counts.value(what); }
    const QMap<QString, int> &counts() const { return m_counts; }
    quint64 framesSent() const { return m_framesSent; }
    // Frames heard while not silent, whatever they were.
    quint64 framesHeard() const { return m_framesHeard; }
    // Application starts: power-up and every return from the bootloader or a reset.
    int applicationStarts() const { return m_appStarts; }

protected:
    SimModule(Kind kind, quint32 serial, quint16 versionTimes100, QObject *parent);

    // The application side, implemented by each kind.
    virtual void onFrame(const Frame &frame, qint64 nowMs) = 0;
    virtual void onTick(qint64 nowMs) = 0;
    // Power-up or reset: the application starts from its stored configuration.
    virtual void onApplicationStart(qint64 nowMs) { Q_UNUSED(nowMs); }

    void createBootloader(quint32 deviceCode, quint32 identifierBase);
    bool send(quint32 id, const QByteArray &payload);
    void note(const QString &what) { ++m_counts[what]; }
    // True, and counted as "ignored <what>", when the module ignores its configuration:
    // the caller then leaves the frame without effect or answer.
    bool configurationIgnored(const QString &what)
    {
        if (!m_ignoresConfiguration)
            return false;
        note(QStringLiteral("ignored ") + what);
        return true;
    }
    // Moves the application clock back to start: a reset.
    void restartApplication(qint64 nowMs);
    // The bootloader request ("Z19DVC5K", eight bytes) restarts the module into its
    // bootloader; false when the frame was something else.
    bool handleBootloaderRequest(const Frame &frame, qint64 nowMs);
    // The signed announcement: three signature letters, the serial number
    // (little-endian) and the check byte.
    void sendAnnouncement(const QByteArray &signature, quint32 id);

    // The serial number as the 16-bit fields of requests and replies carry it.
    quint16 shortSerial() const { return quint16(m_serial & 0xFFFF); }
    // Version × 100 in the one byte a discovery reply has for it.
    quint8 versionByte() const { return quint8(qMin<int>(m_version, 255)); }

    // Frames due at a fixed rate, sent from the bench's one short timer: how many
    // periods have passed since the last call. After a long stall it skips ahead
    // instead of flooding the bus with the backlog.
    struct Cadence
    {
        double periodMs = 10.0;
        double nextMs = -1.0;
        int due(qint64 nowMs);
        void restart() { nextMs = -1.0; }
    };

    // Family keys: a keyed command counts when its key is the one of the last discovery
    // request the module answered, or, before any, when it lies in the family's range.
    bool keyAccepted(quint16 key, quint16 familyMin, quint16 familyMax) const;
    void rememberKey(quint16 key)
    {
        m_lastKey = key;
        m_keySeen = true;
    }
    // A discovery request, counted under its word: its key (bytes 6 and 7) is the
    // one to answer with and to accept from now on.
    quint16 acceptDiscovery(const Frame &frame, const QString &word);
    // The keyed bit-rate command ("CANSP"): byte 5 is the new rate index, 0 to 3.
    void bitRateCommand(const Frame &frame);

    // Smooth, deterministic readings: a sine plus a little noise that never touches
    // the C library's generator (the window's session keys depend on it).
    static double wave(qint64 nowMs, double periodS, double phase);
    double noise();

private:
    friend class Bootloader;
    void returnFromBootloader(qint64 nowMs, quint32 serial, quint16 versionTimes100);
    // Off for `forMs`, then the bootloader starts with no firmware to run.
    void losePower(qint64 nowMs, int forMs);

    Kind m_kind;
    quint32 m_serial;
    quint16 m_version;
    int m_bitRate = 3;
    int m_busBitRate = -1;
    Sink m_sink;
    bool m_silent = false;
    qint64 m_silentAt = -1;
    qint64 m_powerBackMs = -1;
    bool m_ignoresConfiguration = false;
    bool m_inBootloader = false;
    QByteArray m_startState;
    std::unique_ptr<Bootloader> m_bootloader;
    QMap<QString, int> m_counts;
    quint64 m_framesSent = 0;
    quint64 m_framesHeard = 0;
    int m_appStarts = 0;
    quint32 m_noise;
    quint16 m_lastKey = 0;
    bool m_keySeen = false;
};

} // namespace sim
