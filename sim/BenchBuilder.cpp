#include "BenchBuilder.h"

#include "AnnouncingModule.h"
#include "Bench.h"
#include "Bootloader.h"
#include "ConverterModule.h"
#include "CurrentBoardModule.h"
#include "FloodModule.h"
#include "ImuModule.h"
#include "PressureModule.h"
#include "TemperatureModule.h"

#include <QHash>

#include <cmath>
#include <memory>

namespace sim {

namespace {

using Keys = QHash<QString, QString>;

struct Parser
{
    Keys keys;
    QString error;

    bool has(const QString &k) const { return keys.contains(k); }
    QString take(const QString &k)
    {
        const QString v = keys.value(k);
        keys.remove(k);
        return v;
    }
    bool fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }
    // A key without a value; true when it was given.
    bool flag(const QString &k)
    {
        if (!has(k))
            return false;
        take(k);
        return true;
    }
    // Unsigned number, decimal or 0x-prefixed hexadecimal.
    bool number(const QString &k, quint32 *out, quint32 max = 0xFFFFFFFFu)
    {
        if (!has(k))
            return true;
        const QString v = take(k);
        bool ok = false;
        const qulonglong n = v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? v.mid(2).toULongLong(&ok, 16)
                                                                                     : v.toULongLong(&ok, 10);
        if (!ok || n > max)
            return fail(QStringLiteral("%1=%2 is not a number up to %3").arg(k, v).arg(max));
        *out = quint32(n);
        return true;
    }
    // A number that only matters when it is given: `apply` gets it then.
    template <class Apply>
    bool numberThen(const QString &k, quint32 max, Apply apply)
    {
        if (!has(k))
            return true;
        quint32 n = 0;
        if (!number(k, &n, max))
            return false;
        apply(n);
        return true;
    }
    // Identifiers are written as the panels show them: hexadecimal, prefix optional.
    bool hexId(const QString &k, quint16 *out, quint32 max)
    {
        if (!has(k))
            return true;
        QString v = take(k);
        if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            v = v.mid(2);
        bool ok = false;
        const uint n = v.toUInt(&ok, 16);
        if (!ok || n > max)
            return fail(QStringLiteral("%1=%2 is not a hexadecimal identifier up to 0x%3").arg(k, v).arg(max, 0, 16));
        *out = quint16(n);
        return true;
    }
    bool version(quint16 *out)
    {
        if (!has(QStringLiteral("version")))
            return true;
        const QString v = take(QStringLiteral("version"));
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok || d < 0 || d > 655.35)
            return fail(QStringLiteral("version=%1 is not a version like 2.10").arg(v));
        *out = quint16(std::lround(d * 100.0));
        return true;
    }
    // One of the listed words; its index.
    bool choice(const QString &k, const QStringList &words, int *out)
    {
        if (!has(k))
            return true;
        const QString v = take(k).toLower();
        const int i = words.indexOf(v);
        if (i < 0)
            return fail(QStringLiteral("%1=%2: expected one of %3").arg(k, v, words.join(QLatin1Char('|'))));
        *out = i;
        return true;
    }
};

// `count` unsigned numbers in `base` joined by `separator`, each up to `max`.
bool numberList(const QString &text, QChar separator, int base, uint max, uint *out, int count)
{
    const QStringList parts = text.split(separator);
    bool ok = parts.size() == count;
    for (int i = 0; ok && i < count; ++i) {
        out[i] = parts[i].toUInt(&ok, base);
        ok = ok && out[i] <= max;
    }
    return ok;
}

quint32 defaultSerial(const QString &kind)
{
    static const QHash<QString, quint32> serials = {
        {QStringLiteral("baro"), 1201},   {QStringLiteral("imu"), 2301},    {QStringLiteral("kv8"), 3401},
        {QStringLiteral("current"), 4501}, {QStringLiteral("s550"), 4502},  {QStringLiteral("leader"), 5601},
        {QStringLiteral("mxu"), 6701},    {QStringLiteral("mxu-old"), 6702}, {QStringLiteral("caniso"), 7801},
        {QStringLiteral("c7"), 8901},
    };
    return serials.value(kind);
}

// Keys every module with a bootloader understands.
bool applyBootloaderKeys(Parser &p, SimModule &m)
{
    Bootloader *b = m.bootloader();
    int boot = -1;
    if (!p.choice(QStringLiteral("boot"), {QStringLiteral("newd"), QStringLiteral("oldd"), QStringLiteral("fail")}, &boot))
        return false;
    static const char *words[] = {"NEWD", "OLDD", "FAIL"};
    if (boot >= 0)
        m.setStartInBootloader(words[boot]);
    if (p.flag(QStringLiteral("erase-fails")))
        b->setEraseFails(true);
    if (!p.numberThen(QStringLiteral("resend-every"), 1000000, [b](quint32 n) { b->setResendEvery(int(n)); })
        || !p.numberThen(QStringLiteral("silent-after-blocks"), 100000000,
                         [b](quint32 n) { b->setSilentAfterBlocks(int(n)); })
        || !p.numberThen(QStringLiteral("erase-ms"), 600000, [b](quint32 n) { b->setEraseDelayMs(int(n)); })
        || !p.numberThen(QStringLiteral("capacity"), 0xFFFFFFFFu, [b](quint32 n) { b->setCapacity(n); })
        || !p.numberThen(QStringLiteral("bootloader-base"), kMaxExtendedId,
                         [b](quint32 n) { b->setIdentifierBase(n); }))
        return false;
    // A power cut in an update: the block it comes at, and how long the power stays off.
    const QString cutAt = QStringLiteral("power-cut-at-block");
    const QString cutFor = QStringLiteral("power-cut-for");
    if (p.has(cutFor) && !p.has(cutAt))
        return p.fail(QStringLiteral("%1 needs %2=N").arg(cutFor, cutAt));
    if (p.has(cutAt)) {
        const QString v = p.keys.value(cutAt);
        quint32 n = 0;
        if (!p.number(cutAt, &n, 100000000))
            return false;
        if (n == 0)
            return p.fail(QStringLiteral("%1=%2: blocks count from 1").arg(cutAt, v));
        b->setPowerCutAtBlock(int(n));
    }
    if (!p.numberThen(cutFor, 600000, [b](quint32 n) { b->setPowerCutMs(int(n)); }))
        return false;
    if (p.has(QStringLiteral("chip"))) {
        const QString v = p.take(QStringLiteral("chip"));
        std::array<quint32, 3> chip{};
        if (!numberList(v, QLatin1Char(':'), 16, 0xFFFFFFFFu, chip.data(), 3))
            return p.fail(QStringLiteral("chip=%1: expected three hexadecimal words like 1:abcdef01:0").arg(v));
        b->setChipId(chip);
    }
    return true;
}

} // namespace

QStringList BenchBuilder::defaultDescriptions()
{
    return {QStringLiteral("baro"),   QStringLiteral("imu"), QStringLiteral("kv8"),    QStringLiteral("current"),
            QStringLiteral("leader"), QStringLiteral("mxu"), QStringLiteral("caniso"), QStringLiteral("c7")};
}

SimModule *BenchBuilder::addModule(Bench &bench, const QString &description, QString *error)
{
    const QStringList parts = description.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        if (error)
            *error = QStringLiteral("empty module description");
        return nullptr;
    }
    const QString kind = parts.first().trimmed().toLower();
    Parser p;
    for (int i = 1; i < parts.size(); ++i) {
        const QString item = parts[i].trimmed();
        const int eq = item.indexOf(QLatin1Char('='));
        p.keys.insert((eq < 0 ? item : item.left(eq)).toLower(), eq < 0 ? QString() : item.mid(eq + 1));
    }

    quint32 serial = defaultSerial(kind);
    p.number(QStringLiteral("serial"), &serial);
    std::unique_ptr<SimModule> module;
    bool ok = p.error.isEmpty();

    if (kind == QLatin1String("baro")) {
        auto m = std::make_unique<PressureModule>(serial);
        quint16 id = m->canId();
        int mode = m->canMode();
        int rate = m->transmitRateIndex();
        quint32 flag = quint32(m->configFlag());
        ok = ok && p.hexId(QStringLiteral("id"), &id, 0xFFFF)
             && p.choice(QStringLiteral("mode"), {QStringLiteral("pressure"), QStringLiteral("voltage"), QStringLiteral("both")}, &mode)
             && p.choice(QStringLiteral("rate"), {QStringLiteral("1000"), QStringLiteral("500"), QStringLiteral("250"),
                                                  QStringLiteral("125"), QStringLiteral("100")}, &rate)
             && p.number(QStringLiteral("flag"), &flag, 1);
        m->setCanId(id);
        m->setCanMode(mode);
        m->setTransmitRateIndex(rate);
        m->setConfigFlag(int(flag));
        module = std::move(m);
    } else if (kind == QLatin1String("imu")) {
        auto m = std::make_unique<ImuModule>(serial);
        quint16 id = m->canId();
        int mode = m->canMode();
        int accel = m->accelRange();
        int gyro = m->gyroRange();
        quint32 rate = quint32(m->dataRateHz());
        ok = ok && p.hexId(QStringLiteral("id"), &id, 0xFFFF)
             && p.choice(QStringLiteral("mode"), {QStringLiteral("standard"), QStringLiteral("compound")}, &mode)
             && p.choice(QStringLiteral("accel"), {QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("8"), QStringLiteral("16")}, &accel)
             && p.choice(QStringLiteral("gyro"), {QStringLiteral("250"), QStringLiteral("500"), QStringLiteral("2000")}, &gyro)
             && p.number(QStringLiteral("rate"), &rate, 2000);
        if (ok && p.has(QStringLiteral("filters"))) {
            uint values[4] = {};
            if (numberList(p.take(QStringLiteral("filters")), QLatin1Char('/'), 10, 255, values, 4))
                m->setFilters({{quint8(values[0]), quint8(values[1]), quint8(values[2]), quint8(values[3])}});
            else
                ok = p.fail(QStringLiteral("filters: expected lateral/longitudinal/vertical/gyro, each 0 to 255"));
        }
        m->setCanId(id);
        m->setCanMode(mode);
        m->setAccelRange(accel);
        m->setGyroRange(gyro);
        if (rate > 0)
            m->setDataRateHz(rate);
        module = std::move(m);
    } else if (kind == QLatin1String("kv8")) {
        auto m = std::make_unique<TemperatureModule>(serial);
        quint16 id = m->configuredCanId();
        int mode = m->outputMode();
        quint32 period = quint32(m->periodMs());
        ok = ok && p.hexId(QStringLiteral("id"), &id, 0xFFFF)
             && p.choice(QStringLiteral("mode"), {QStringLiteral("e888-f0"), QStringLiteral("e888-f4"), QStringLiteral("e888-f8"),
                                                  QStringLiteral("e888-fc"), QStringLiteral("celsius"), QStringLiteral("millivolts")}, &mode)
             && p.number(QStringLiteral("period"), &period, 65535);
        m->setCanId(id);
        m->setOutputMode(mode);
        m->setPeriodMs(int(qMax<quint32>(1, period)));
        module = std::move(m);
    } else if (kind == QLatin1String("current") || kind == QLatin1String("s550")) {
        const bool s550 = kind == QLatin1String("s550");
        auto m = std::make_unique<CurrentBoardModule>(serial, s550 ? CurrentBoardModule::Variant::S550
                                                                   : CurrentBoardModule::Variant::Standard);
        quint16 id = m->canId();
        quint32 rate = quint32(m->transmitRate());
        int discovery = 0;
        int type = 0;
        quint32 announceId = 0;
        ok = ok && p.hexId(QStringLiteral("id"), &id, 0xFFF) && p.number(QStringLiteral("rate"), &rate, 250)
             && p.choice(QStringLiteral("discovery"), {QStringLiteral("cur"), QStringLiteral("coolbro")}, &discovery)
             && p.choice(QStringLiteral("type"), {QStringLiteral("6r80"), QStringLiteral("gt350")}, &type)
             && p.number(QStringLiteral("announce-id"), &announceId, kMaxExtendedId);
        m->setCanId(id);
        m->setTransmitRate(int(qMax<quint32>(1, rate)));
        m->setDiscovery(discovery == 1 ? CurrentBoardModule::Discovery::Coolbro : CurrentBoardModule::Discovery::Announcement);
        m->setS550Type(type);
        m->setAnnounceId(announceId);
        module = std::move(m);
    } else if (kind == QLatin1String("leader")) {
        module = std::make_unique<AnnouncingModule>(SimModule::Kind::LeaderLight, serial);
    } else if (kind == QLatin1String("caniso")) {
        module = std::make_unique<AnnouncingModule>(SimModule::Kind::CanIsolation, serial);
    } else if (kind == QLatin1String("c7")) {
        module = std::make_unique<AnnouncingModule>(SimModule::Kind::C7Adapter, serial);
    } else if (kind == QLatin1String("mxu") || kind == QLatin1String("mxu-old")) {
        module = std::make_unique<ConverterModule>(serial, kind == QLatin1String("mxu"));
    } else {
        p.fail(QStringLiteral("unknown module kind \"%1\"").arg(kind));
        ok = false;
    }

    if (module) {
        quint16 version = module->firmwareVersion();
        ok = ok && p.version(&version);
        module->setFirmwareVersion(version);
        int rate = module->bitRateIndex();
        ok = ok && p.choice(QStringLiteral("bitrate"), bitRateWords(), &rate);
        module->setBitRateIndex(rate);
        // Only kinds that take a configuration can ignore one.
        const bool configurable = kind != QLatin1String("leader") && kind != QLatin1String("caniso")
                                  && kind != QLatin1String("c7");
        if (ok && configurable && p.flag(QStringLiteral("ignore-config")))
            module->setIgnoresConfiguration(true);
        if (ok && p.has(QStringLiteral("silent-after"))) {
            double silentAfter = 0;
            if (parseSeconds(p.take(QStringLiteral("silent-after")), &silentAfter))
                module->setSilentAt(qint64(silentAfter * 1000.0));
            else
                ok = p.fail(QStringLiteral("silent-after: expected seconds"));
        }
        if (ok && module->bootloader()) {
            SimModule *m = module.get();
            ok = applyBootloaderKeys(p, *m)
                 && p.numberThen(QStringLiteral("image-size"), 16 * 1024 * 1024, [m](quint32 size) {
                        m->bootloader()->setImage(Bootloader::factoryImage(m->serialNumber(), m->firmwareVersion(),
                                                                           int(size)));
                    });
        }
        if (ok && !p.keys.isEmpty())
            ok = p.fail(QStringLiteral("\"%1\" does not apply to a %2").arg(p.keys.keys().first(), kind));
    }
    if (!ok || !module) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(description, p.error);
        return nullptr;
    }
    return bench.add(module.release());
}

QStringList BenchBuilder::bitRateWords()
{
    return {QStringLiteral("125k"), QStringLiteral("250k"), QStringLiteral("500k"), QStringLiteral("1m")};
}

bool BenchBuilder::parseSeconds(const QString &text, double *seconds)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || v < 0)
        return false;
    *seconds = v;
    return true;
}

bool BenchBuilder::parseCountAt(const QString &text, int *count, double *seconds)
{
    const QStringList parts = text.split(QLatin1Char('@'));
    if (parts.size() != 2)
        return false;
    bool ok = false;
    const int n = parts[0].toInt(&ok);
    double s = 0;
    if (!ok || n < 1 || n > kMaxFaultCount || !parseSeconds(parts[1], &s))
        return false;
    *count = n;
    *seconds = s;
    return true;
}

bool BenchBuilder::parseFlood(const QString &text, quint32 *id, int *framesPerSecond)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return false;
    QString hex = parts[0];
    if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        hex = hex.mid(2);
    bool idOk = false;
    bool rateOk = false;
    const qulonglong n = hex.toULongLong(&idOk, 16);
    const int rate = parts[1].toInt(&rateOk);
    if (!idOk || n > kMaxExtendedId || !rateOk || rate < FloodModule::kMinRate || rate > FloodModule::kMaxRate)
        return false;
    *id = quint32(n);
    *framesPerSecond = rate;
    return true;
}

QString BenchBuilder::help()
{
    return QStringLiteral(
        "Module descriptions: KIND[,KEY=VALUE]...\n"
        "Kinds: baro (pressure module), imu, kv8 (temperature module), current (current board),\n"
        "  s550 (current board, S550 adapter), leader (leader light), mxu (serial/CAN converter\n"
        "  Rev E), mxu-old (converter before Rev E), caniso (CAN isolation device), c7 (C7 adapter).\n"
        "Every kind: serial=N  version=X.YY  bitrate=125k|250k|500k|1m  silent-after=SECONDS\n"
        "baro:    id=HEX  mode=pressure|voltage|both  rate=1000|500|250|125|100  flag=0|1\n"
        "imu:     id=HEX  mode=standard|compound  accel=2|4|8|16  gyro=250|500|2000  rate=HZ\n"
        "         filters=LAT/LONG/VERT/GYRO\n"
        "kv8:     id=HEX  mode=e888-f0|e888-f4|e888-f8|e888-fc|celsius|millivolts  period=MS\n"
        "current, s550: id=HEX  rate=HZ  discovery=cur|coolbro  announce-id=N  type=6r80|gt350\n"
        "Taking a configuration (baro, imu, kv8, current, s550, mxu, mxu-old):\n"
        "         ignore-config (answers discovery but keeps its settings: Send Config, filters and\n"
        "         converter settings change nothing and get no acknowledgement)\n"
        "Two modules may share an identifier: --module imu --module baro,serial=1202,id=470 puts\n"
        "         a pressure module on the IMU's 0x470; the manager's module list flags both.\n"
        "With a bootloader (current, s550, leader, mxu, mxu-old, caniso, c7):\n"
        "         boot=newd|oldd|fail (start in the bootloader with that state)\n"
        "         resend-every=N (ask for every Nth block again)  silent-after-blocks=N\n"
        "         erase-fails  erase-ms=N  capacity=BYTES  image-size=BYTES\n"
        "         chip=W0:W1:W2 (hexadecimal)  bootloader-base=N\n"
        "         power-cut-at-block=N (the power goes as block N of an update arrives; the\n"
        "         module comes back in its bootloader without firmware, once)\n"
        "         power-cut-for=MS (how long the power stays off, default 1000)\n"
        "Example: --module baro,serial=77,id=440,mode=both,rate=1000 --module leader,boot=newd\n");
}

} // namespace sim
