// Faults of the bus itself, seen from a second node: the error frames of an error
// burst, a bus-off and lost frames (identifier, error state indicator, bytes, count
// and timing), a flood's rate and count, a filler topping the bus up to a rate, and
// the pavex-sim options that ask for them
// (tst_simbench has the program's refusals of bad values with the other options').

#include "Bench.h"
#include "BenchBuilder.h"
#include "BusPeer.h"
#include "FloodModule.h"
#include "PressureModule.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QProcess>

#include <memory>

namespace {
// Starts a bench with a BusPeer linked to it and checks the frames the bench injects for bus
// faults. Error frames are marked by the error state indicator and carry an identifier and the
// eight bytes errorBytes() builds. Flood and filler frames carry an eight-byte counter instead,
// which lets sequenceOf() and fittedRate() measure a sending rate from arrival times and prove
// that no frame was lost. The last tests launch the pavex-sim program on a second port. They check
// its option parsing through BenchBuilder's parsers and its exit code, and check the frames its
// options produce.
constexpr quint16 kPort = 35610;
constexpr quint16 kProgramPort = 35611;

// The bench marks its fault reports with this flag, and the tests check that ordinary traffic
// never carries it, so the flag alone separates the two.
bool isErrorFrame(const HeardFrame &h)
{
    return h.frame.hasErrorStateIndicator();
}

// An error frame as the bench's dialect lays it out: 8 bytes with the controller
// status at 1, the violation at 2 and the error counters at 6 (transmit) and 7.
QByteArray errorBytes(int status, int violation, int tx, int rx)
{
    return bytes({0, status, violation, 0, 0, 0, tx, rx});
}

// Reads all eight bytes as a little-endian counter: bytes 05 01 followed by zeros give 0x105 =
// 261. The payload must have at least eight bytes.
quint64 sequenceOf(const QByteArray &payload)
{
    quint64 n = 0;
    for (int i = 7; i >= 0; --i)
        n = (n << 8) | quint8(payload.at(i));
    return n;
}

// Frames a second: the least-squares slope of the frames' sequence numbers against
// their arrival times. A coarse sending timer delivers frames in clumps; the slope
// sees through them where counting frames between two instants would not.
double fittedRate(const QVector<HeardFrame> &frames)
{
    double st = 0, ss = 0, stt = 0, sts = 0;
    const double n = frames.size();
    for (const HeardFrame &h : frames) {
        const double t = double(h.atMs) / 1000.0;
        const double s = double(sequenceOf(h.data()));
        st += t;
        ss += s;
        stt += t * t;
        sts += t * s;
    }
    const double var = n * stt - st * st;
    return var > 0 ? (n * sts - st * ss) / var : 0.0;
}
} // namespace

using FrameList = QList<QPair<quint32, QByteArray>>;
// Registered so that FrameList can serve as a QTest data column.
Q_DECLARE_METATYPE(FrameList)

class TestSimFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void errorBurstClimbsThroughWarningAndPassive();
    void faultsSendExactlyTheirFrames_data();
    void faultsSendExactlyTheirFrames();
    void benchLeavesErrorFramesFromTheBusAlone();
    void floodKeepsItsRate_data();
    void floodKeepsItsRate();
    void fillerTopsTheBusUp_data();
    void fillerTopsTheBusUp();
    void fillBusOption_data();
    void fillBusOption();
    void optionValues_data();
    void optionValues();
    void programInjectsTheFaultsItsOptionsName();

private:
    bool startBench();
    // Every error frame heard since the peer opened, in arrival order.
    QVector<HeardFrame> errorFrames() const { return m_peer->matching(isErrorFrame); }

    std::unique_ptr<sim::Bench> m_bench;
    std::unique_ptr<BusPeer> m_peer;
};

void TestSimFaults::init()
{
    m_bench = std::make_unique<sim::Bench>();
    m_bench->setReconnectInterval(-1);
    m_peer = std::make_unique<BusPeer>(kPort);
}

void TestSimFaults::cleanup()
{
    m_peer.reset();
    m_bench.reset();
}

bool TestSimFaults::startBench()
{
    // Binds the bench to the loopback address and prints the reason if that fails, then opens and
    // links the peer. A failure at any step fails the caller's QVERIFY.
    QString why;
    if (!m_bench->start(kPort, QStringLiteral("127.0.0.1"), &why)) {
        qWarning() << why;
        return false;
    }
    return m_peer->open() && m_peer->linkTo(*m_bench);
}

void TestSimFaults::errorBurstClimbsThroughWarningAndPassive()
{
    QVERIFY(startBench());
    // 33 frames take the transmit counter past 255, where it stays.
    m_bench->injectErrorBurst(33, 300);
    // 33 errors plus one recovery frame make 34.
    QTRY_COMPARE_WITH_TIMEOUT(errorFrames().size(), 34, 5000);
    const QVector<HeardFrame> frames = errorFrames();
    for (int k = 1; k <= 33; ++k) {
        const HeardFrame &h = frames[k - 1];
        // Each error adds 8 to the transmit counter, capped at 255. The 11th gives 88, the 12th
        // reaches the warning level 96 and the 16th the passive level 128; the 32nd would be 256
        // and stays 255.
        const int tx = qMin(8 * k, 255);
        const bool warning = tx >= 96;
        const bool passive = tx >= 128;
        const QString row = QStringLiteral("frame %1").arg(k);
        // Bus error, protocol violation and counters present; a controller problem
        // once the counter reaches the warning level.
        QVERIFY2(h.id() == (warning ? 0x28Cu : 0x288u), qPrintable(row));
        QVERIFY2(!h.frame.hasExtendedFrameFormat(), qPrintable(row));
        QVERIFY2(h.data() == errorBytes((warning ? 0x08 : 0) | (passive ? 0x20 : 0), 0x08, tx, 0),
                 qPrintable(row + QLatin1Char(' ') + QString::fromLatin1(h.data().toHex(' '))));
    }
    // The boundaries themselves, spelled out.
    QCOMPARE(frames[10].data(), errorBytes(0x00, 0x08, 88, 0));
    QCOMPARE(frames[11].data(), errorBytes(0x08, 0x08, 96, 0));
    QCOMPARE(frames[14].data(), errorBytes(0x08, 0x08, 120, 0));
    QCOMPARE(frames[15].data(), errorBytes(0x28, 0x08, 128, 0));
    QCOMPARE(frames[31].data(), errorBytes(0x28, 0x08, 255, 0));

    // Back to error active, counters cleared, a second after the last.
    const HeardFrame &recovered = frames[33];
    QCOMPARE(recovered.id(), 0x204u);
    QCOMPARE(recovered.data(), errorBytes(0x40, 0, 0, 0));
    // The errors were asked to spread over 300 ms; the range 200–900 ms allows for scheduling.
    const qint64 spread = frames[32].atMs - frames[0].atMs;
    QVERIFY2(spread >= 200 && spread <= 900, qPrintable(QString::number(spread)));
    const qint64 pause = recovered.atMs - frames[32].atMs;
    QVERIFY2(pause >= 900 && pause <= 1600, qPrintable(QString::number(pause)));

    // A further wait shows nothing follows the recovery, and the bench's own count agrees.
    QTest::qWait(300);
    QCOMPARE(errorFrames().size(), 34);
    QCOMPARE(m_bench->errorFramesSent(), quint64(34));
}

void TestSimFaults::faultsSendExactlyTheirFrames_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("spreadMs");
    QTest::addColumn<FrameList>("expected");

    // A lost-frame report has only status bit 0x01 set and zero counters.
    const QByteArray lost = errorBytes(0x01, 0, 0, 0);
    // Bus-off is a single frame with the transmit counter at 255, with no recovery after it.
    QTest::newRow("bus-off") << "bus-off" << 1 << 0 << FrameList{{0x240, errorBytes(0, 0, 255, 0)}};
    QTest::newRow("four lost frames over 200 ms")
        << "lost" << 4 << 200 << FrameList{{0x004, lost}, {0x004, lost}, {0x004, lost}, {0x004, lost}};
    QTest::newRow("one lost frame") << "lost" << 1 << 100 << FrameList{{0x004, lost}};
    // A burst ends with the 0x204 recovery frame, so a count of 2 lists three frames.
    QTest::newRow("burst of two, then recovery")
        << "burst" << 2 << 200
        << FrameList{{0x288, errorBytes(0, 0x08, 8, 0)}, {0x288, errorBytes(0, 0x08, 16, 0)},
                     {0x204, errorBytes(0x40, 0, 0, 0)}};
}

void TestSimFaults::faultsSendExactlyTheirFrames()
{
    QFETCH(QString, fault);
    QFETCH(int, count);
    QFETCH(int, spreadMs);
    QFETCH(FrameList, expected);

    // Ordinary traffic beside the faults, which must stay classic frames.
    auto *baro = m_bench->add(new sim::PressureModule(1201));
    QVERIFY(startBench());
    // The first pressure frame shows the bus is live before the fault is injected.
    QVERIFY(m_peer->waitForId(baro->canId()));
    if (fault == QLatin1String("bus-off"))
        m_bench->injectBusOff();
    else if (fault == QLatin1String("lost"))
        m_bench->injectLostFrames(count, spreadMs);
    else
        m_bench->injectErrorBurst(count, spreadMs);

    QTRY_COMPARE_WITH_TIMEOUT(errorFrames().size(), expected.size(), 5000);
    // The extra wait catches any frame that would follow the last expected one; burst rows wait
    // longer because their recovery is about a second late.
    QTest::qWait(fault == QLatin1String("burst") ? 1500 : 300); // nothing more follows
    const QVector<HeardFrame> frames = errorFrames();
    QCOMPARE(frames.size(), expected.size());
    for (int i = 0; i < frames.size(); ++i) {
        QCOMPARE(frames[i].id(), expected[i].first);
        QCOMPARE(frames[i].data(), expected[i].second);
        QVERIFY(!frames[i].frame.hasExtendedFrameFormat());
        QCOMPARE(frames[i].frame.frameType(), QCanBusFrame::DataFrame);
    }
    // The spread runs from the first to the count-th frame, so a burst's recovery is left out. For
    // a single frame the lower bound is 0.
    const qint64 spread = frames[count - 1].atMs - frames[0].atMs;
    QVERIFY2(spread >= (count > 1 ? spreadMs / 2 : 0) && spread <= spreadMs + 600,
             qPrintable(QString::number(spread)));
    QCOMPARE(m_bench->errorFramesSent(), quint64(expected.size()));

    const QVector<HeardFrame> traffic = m_peer->on(baro->canId());
    // More than ten pressure frames show that traffic continued, and none of them carries the
    // error flag or the FD format.
    QVERIFY(traffic.size() > 10);
    for (const HeardFrame &h : traffic)
        QVERIFY(!h.frame.hasErrorStateIndicator() && !h.frame.hasFlexibleDataRateFormat());
}

void TestSimFaults::benchLeavesErrorFramesFromTheBusAlone()
{
    // Another bench's error frame may carry the identifier of a command; it is a
    // report, not the command.
    auto *baro = m_bench->add(new sim::PressureModule(1201));
    QVERIFY(startBench());
    // The error state indicator is a CAN FD flag, so the peer's device is put into CAN FD mode
    // before it writes a marked frame.
    m_peer->device()->setConfigurationParameter(QCanBusDevice::CanFdKey, true);
    const QByteArray discovery("BARODS\x1A\x2B", 8);
    QCanBusFrame marked(0x006, discovery);
    marked.setErrorStateIndicator(true);
    QVERIFY(m_peer->device()->writeFrame(marked));
    QTest::qWait(300);
    QCOMPARE(baro->count("BARODS"), 0);
    // Nothing was heard on 0x006 after the marked frame.
    QVERIFY(m_peer->on(0x006).isEmpty());

    // The same bytes as a plain frame are the command.
    QVERIFY(m_peer->send(0x006, discovery));
    // The same eight bytes sent unmarked are handled once, and a frame is then heard on 0x006.
    QTRY_COMPARE(baro->count("BARODS"), 1);
    QVERIFY(m_peer->waitForId(0x006));
}

void TestSimFaults::floodKeepsItsRate_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("tickMs");

    // 0x7FF is the last 11-bit identifier and 0x800 the first that needs the extended format,
    // which the format check below depends on.
    QTest::newRow("highest standard identifier, 500 a second, 2 ms ticks") << 0x7FFu << 500 << 2;
    // 75 frames a tick: a coarse timer must not cap the rate.
    QTest::newRow("lowest extended identifier, 2500 a second, 30 ms ticks") << 0x800u << 2500 << 30;
}

void TestSimFaults::floodKeepsItsRate()
{
    QFETCH(quint32, id);
    QFETCH(int, rate);
    QFETCH(int, tickMs);

    m_bench->setTickInterval(tickMs);
    sim::FloodModule *flood = m_bench->addFlood(id, rate);
    QVERIFY(flood);
    QVERIFY(startBench());
    QVERIFY(m_peer->waitForId(id));
    // The window opens 200 ms after the first flood frame and lasts 2 s; the 2.3 s wait covers it.
    const qint64 from = m_peer->nowMs() + 200;
    QTest::qWait(2300);

    QVector<HeardFrame> window;
    for (const HeardFrame &h : m_peer->on(id)) {
        if (h.atMs >= from && h.atMs < from + 2000)
            window.append(h);
    }
    const double measured = fittedRate(window);
    // Within 2 %: at 2500 a second, the fitted rate may lie from 2450 to 2550.
    QVERIFY2(qAbs(measured - rate) <= 0.02 * rate,
             qPrintable(QStringLiteral("%1 frames a second, %2 in the window").arg(measured).arg(window.size())));

    // Once the flood is silenced the peer can catch up with every frame the bench counted as sent,
    // and the two counts must meet.
    flood->setSilent(true);
    QTRY_COMPARE(quint64(m_peer->on(id).size()), m_bench->floodFramesSent());
    const QVector<HeardFrame> all = m_peer->on(id);
    QVERIFY(all.size() >= 2);
    for (int i = 0; i < all.size(); ++i) {
        QCOMPARE(all[i].frame.hasExtendedFrameFormat(), id > 0x7FF);
        QVERIFY(!all[i].frame.hasErrorStateIndicator());
        QCOMPARE(all[i].data().size(), 8);
        QCOMPARE(sequenceOf(all[i].data()), quint64(i)); // a counter, none missing
    }
    QTest::qWait(200);
    // The counts are still equal 200 ms later, so no frame followed the silencing.
    QCOMPARE(quint64(m_peer->on(id).size()), m_bench->floodFramesSent());
}

void TestSimFaults::fillerTopsTheBusUp_data()
{
    QTest::addColumn<QStringList>("modules");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("tickMs");

    // With no modules, every frame on the bus comes from the filler.
    QTest::newRow("filler alone") << QStringList() << 1500 << 2;
    // About 1,250 frames a second from the module (pressures and voltages at 250 Hz).
    QTest::newRow("beside a pressure module") << QStringList{"baro,serial=1,id=100,mode=both,rate=250"} << 3000
                                              << 2;
    QTest::newRow("beside a pressure module, 30 ms ticks")
        << QStringList{"baro,serial=1,id=100,mode=both,rate=250"} << 3000 << 30;
    // The module alone sends more than the total: the filler keeps quiet.
    QTest::newRow("module above the total") << QStringList{"baro,serial=1,id=100,mode=both,rate=250"} << 500 << 2;
}

// Over two seconds the bus carries the total (all frames, whoever sent them), or
// what the modules send when that is more.
void TestSimFaults::fillerTopsTheBusUp()
{
    QFETCH(QStringList, modules);
    QFETCH(int, total);
    QFETCH(int, tickMs);

    m_bench->setTickInterval(tickMs);
    for (const QString &d : modules) {
        QString why;
        QVERIFY2(sim::BenchBuilder::addModule(*m_bench, d, &why), qPrintable(why));
    }
    sim::FloodModule *filler = m_bench->addFiller(sim::FloodModule::kFillerId, total);
    QVERIFY(filler);
    QVERIFY(filler->isFiller());
    QVERIFY(startBench());
    // The window starts 300 ms after start-up and lasts 2 s, and the 2.5 s wait covers it.
    const qint64 from = m_peer->nowMs() + 300;
    QTest::qWait(2500);

    int all = 0, filled = 0, others = 0;
    for (const HeardFrame &h : m_peer->heard()) {
        if (h.atMs < from || h.atMs >= from + 2000)
            continue;
        ++all;
        if (h.id() == sim::FloodModule::kFillerId) {
            ++filled;
            QCOMPARE(h.data().size(), 8);
            QVERIFY(!h.frame.hasExtendedFrameFormat());
        } else {
            ++others;
        }
    }
    // `others` is a two-second count, so others / 2 is a per-second rate. With a module at about
    // 1250 a second, others is about 2500; with a total of 3000, 6000 frames are expected, give or
    // take 182. With a total of 500 the module wins and 2500 are expected.
    const double expected = 2.0 * qMax(total, others / 2);
    QVERIFY2(qAbs(all - expected) <= 0.03 * expected + 2,
             qPrintable(QStringLiteral("%1 frames in 2 s (%2 from the filler), %3 expected")
                            .arg(all)
                            .arg(filled)
                            .arg(expected)));
    // When the modules alone exceed the total, the filler may send at most two frames in the
    // window; otherwise it must have sent some.
    if (others / 2 > total)
        QVERIFY2(filled <= 2, qPrintable(QStringLiteral("the filler sent %1 frames").arg(filled)));
    else
        QVERIFY(filled > 0);
    // The filler's own count runs on without a gap.
    const QVector<HeardFrame> mine = m_peer->on(sim::FloodModule::kFillerId);
    // The counter is checked over the whole run, not just the window, and starts at 0.
    for (int i = 0; i < mine.size(); ++i)
        QCOMPARE(sequenceOf(mine[i].data()), quint64(i));
}

void TestSimFaults::fillBusOption_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ok");
    QTest::newRow("a full 1 Mbit/s bus") << "9009" << true;
    QTest::newRow("none") << "0" << false;
    QTest::newRow("too many") << "20001" << false;
    QTest::newRow("not a number") << "full" << false;
}

void TestSimFaults::fillBusOption()
{
    QFETCH(QString, value);
    QFETCH(bool, ok);

    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(PAVEX_SIM), {"--port", QString::number(kProgramPort), "--module",
                                          "imu,serial=2301", "--fill-bus", value});
    QVERIFY(sim.waitForStarted(5000));
    QByteArray printed;
    // A refused value ends the program with exit code 2 and a message naming the 1 to 20000 range.
    if (!ok) {
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 2);
        QVERIFY2(sim.readAll().contains("--fill-bus takes 1 to 20000 frames a second"), "no reason given");
        return;
    }
    // Output is accumulated across retries, because each readAll() returns only what arrived since
    // the previous call.
    QTRY_VERIFY_WITH_TIMEOUT((printed += sim.readAll()).contains("filling the bus up to 9009 a second"), 10000);
    QVERIFY2(printed.contains("frames on 0x7f0 (standard)"), printed.constData());
    // A separate peer on the program's port shows that the filler's frames reach the bus.
    BusPeer peer(kProgramPort);
    QVERIFY(peer.open());
    QVERIFY(peer.waitForId(sim::FloodModule::kFillerId, 2000));
    peer.close();
    // The program is killed and waited for, so it does not outlive the test.
    sim.kill();
    sim.waitForFinished(5000);
}

void TestSimFaults::optionValues_data()
{
    // COUNT@SECONDS (--error-burst, --lost-frames) or ID:RATE (--flood).
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flood");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("first"); // the count or the identifier
    QTest::addColumn<double>("second"); // the seconds or the rate

    // A count runs from 1 to 10000 and needs exactly one '@' followed by a non-negative, possibly
    // fractional, number of seconds.
    QTest::newRow("one at once") << "1@0" << false << true << 1u << 0.0;
    QTest::newRow("most, in a fraction") << "10000@2.5" << false << true << 10000u << 2.5;
    QTest::newRow("none") << "0@1" << false << false << 0u << 0.0;
    QTest::newRow("too many") << "10001@1" << false << false << 0u << 0.0;
    QTest::newRow("no time") << "40" << false << false << 0u << 0.0;
    QTest::newRow("empty time") << "40@" << false << false << 0u << 0.0;
    QTest::newRow("negative time") << "40@-1" << false << false << 0u << 0.0;
    QTest::newRow("two times") << "40@1@2" << false << false << 0u << 0.0;
    QTest::newRow("count not a number") << "many@1" << false << false << 0u << 0.0;

    // The identifier is hexadecimal, with an optional 0x or 0X prefix, up to 0x1FFFFFFF. The rate
    // is a whole number from 1 to 20000.
    QTest::newRow("prefixed") << "0x5A0:1000" << true << true << 0x5A0u << 1000.0;
    QTest::newRow("bare, lower case, slowest") << "5a0:1" << true << true << 0x5A0u << 1.0;
    QTest::newRow("largest identifier, fastest") << "0X1FFFFFFF:20000" << true << true << 0x1FFFFFFFu << 20000.0;
    QTest::newRow("identifier beyond 29 bits") << "20000000:10" << true << false << 0u << 0.0;
    QTest::newRow("rate 0") << "0x5A0:0" << true << false << 0u << 0.0;
    QTest::newRow("rate too high") << "0x5A0:20001" << true << false << 0u << 0.0;
    QTest::newRow("rate with a fraction") << "0x5A0:10.5" << true << false << 0u << 0.0;
    QTest::newRow("no rate") << "0x5A0" << true << false << 0u << 0.0;
    QTest::newRow("identifier not hexadecimal") << "0x5G0:10" << true << false << 0u << 0.0;
    QTest::newRow("no identifier") << ":10" << true << false << 0u << 0.0;
}

void TestSimFaults::optionValues()
{
    QFETCH(QString, text);
    QFETCH(bool, flood);
    QFETCH(bool, ok);
    QFETCH(quint32, first);
    QFETCH(double, second);

    if (flood) {
        quint32 id = 0;
        int rate = 0;
        QCOMPARE(sim::BenchBuilder::parseFlood(text, &id, &rate), ok);
        if (ok) {
            QCOMPARE(id, first);
            QCOMPARE(double(rate), second);
        }
    } else {
        int count = 0;
        // Seconds start at −1, so a parse that reports success without setting them fails the
        // comparison.
        double seconds = -1;
        QCOMPARE(sim::BenchBuilder::parseCountAt(text, &count, &seconds), ok);
        if (ok) {
            QCOMPARE(quint32(count), first);
            QCOMPARE(seconds, second);
        }
    }
}

void TestSimFaults::programInjectsTheFaultsItsOptionsName()
{
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(PAVEX_SIM),
              {"--port", QString::number(kProgramPort), "--module", "leader,serial=42", "--flood", "0x5A0:200",
               "--flood", "1abcde:100", "--error-burst", "13@2", "--lost-frames", "3@2", "--bus-off", "2.5"});
    QVERIFY(sim.waitForStarted(5000));
    QByteArray printed;
    // The extended flood's identifier in the start-up text signals that the options were taken;
    // both flood lines are then checked for format and rate.
    QTRY_VERIFY_WITH_TIMEOUT((printed += sim.readAll()).contains("0x1abcde"), 10000);
    QVERIFY2(printed.contains("frames on 0x5a0 (standard), 200 a second"), printed.constData());
    QVERIFY2(printed.contains("frames on 0x1abcde (extended), 100 a second"), printed.constData());

    BusPeer peer(kProgramPort);
    QVERIFY(peer.open());
    // The burst's recovery comes last, about 3.2 s after the start.
    QVERIFY(peer.waitForId(0x204, 10000));
    // 300 ms more lets any frame sent after the recovery be heard before counting.
    QTest::qWait(300);
    // Error frames are counted per identifier. Counters 8 to 88 give 11 frames on 0x288, and 96
    // and 104 give 2 frames on 0x28C; there are also 3 lost frames on 0x004, one bus-off on 0x240
    // and the burst's single recovery on 0x204.
    QMap<quint32, int> perClass;
    for (const HeardFrame &h : peer.matching(isErrorFrame))
        ++perClass[h.id()];
    // 13 errors: the counter reaches the warning level (96) at the twelfth.
    const QMap<quint32, int> expected{{0x288, 11}, {0x28C, 2}, {0x204, 1}, {0x004, 3}, {0x240, 1}};
    QCOMPARE(perClass, expected);
    HeardFrame flood;
    QVERIFY(peer.waitForId(0x5A0, 2000, &flood));
    // 0x5A0 fits in 11 bits and goes out in the standard format, while 0x1ABCDE needs the extended
    // format.
    QVERIFY(!flood.frame.hasExtendedFrameFormat());
    QVERIFY(peer.waitForId(0x1ABCDE, 2000, &flood));
    QVERIFY(flood.frame.hasExtendedFrameFormat());
    QVERIFY(peer.waitForId(0x101054, 2000)); // the modules go on beside them

    peer.close();
    sim.kill();
    sim.waitForFinished(5000);
}

PAVEX_TEST_MAIN(TestSimFaults)
#include "tst_simfaults.moc"
