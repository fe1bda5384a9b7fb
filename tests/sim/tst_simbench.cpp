// The bench as a whole: the default set of modules, module descriptions (modules that
// ignore their configuration among them), the fault switches (silence, a bus that goes
// away, a host that vanishes) and garbage from the bus.

#include "AnnouncingModule.h"
#include "Bench.h"
#include "BenchBuilder.h"
#include "Bootloader.h"
#include "BusPeer.h"
#include "ConverterModule.h"
#include "CurrentBoardModule.h"
#include "ImuModule.h"
#include "PressureModule.h"
#include "TemperatureModule.h"
#include "support/BusServerProcess.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>

#include <memory>

namespace {
constexpr quint16 kPort = 35604;          // Qt's in-process bus host
constexpr quint16 kRelayPort = 35605;     // the bench's own relay
constexpr quint16 kForeignPort = 35606;   // a bus host in another process
constexpr quint16 kProgramPort = 35607;   // pavex-sim run as a program
} // namespace

class TestSimBench : public QObject
{
    Q_OBJECT

private slots:
    void defaultBenchHasEveryKindAlive();
    void descriptionsSetModulesUp();
    void badDescriptions_data();
    void badDescriptions();
    void modulesThatIgnoreTheirConfiguration_data();
    void modulesThatIgnoreTheirConfiguration();
    void modulesFallSilent();
    void busGoesAwayAndComesBack();
    void benchRejoinsAfterTheHostVanishes();
    void garbageFromTheBusIsDropped();
    void programRunsTheBenchItsOptionsDescribe();
    void programRefusesBadOptions_data();
    void programRefusesBadOptions();
};

void TestSimBench::defaultBenchHasEveryKindAlive()
{
    sim::Bench bench;
    for (const QString &d : sim::BenchBuilder::defaultDescriptions()) {
        QString why;
        QVERIFY2(sim::BenchBuilder::addModule(bench, d, &why), qPrintable(why));
    }
    QSet<int> kinds;
    QSet<quint32> serials;
    for (sim::SimModule *m : bench.modules()) {
        kinds.insert(int(m->kind()));
        serials.insert(m->serialNumber());
    }
    QCOMPARE(kinds.size(), 8);
    QCOMPARE(serials.size(), 8);
    QVERIFY(bench.start(kPort));
    BusPeer peer(kPort);
    QVERIFY(peer.open());
    QVERIFY(peer.linkTo(bench));
    for (sim::SimModule *m : bench.modules())
        QTRY_VERIFY2_WITH_TIMEOUT(m->framesSent() > 0, qPrintable(m->summary()), 5000);
    // The peer hears each of them on its own identifiers.
    for (quint32 id : {0x430u, 0x470u, 0x471u, 0x4A0u, 0x500u, 0x13332Au, 0x103BC2u, 0x20445Au, 0x304CF2u, 0x40558Au})
        QVERIFY2(peer.waitForId(id, 5000), qPrintable(QString::number(id, 16)));
}

void TestSimBench::descriptionsSetModulesUp()
{
    sim::Bench bench;
    QString why;
    auto *baro = qobject_cast<sim::PressureModule *>(sim::BenchBuilder::addModule(
        bench, "baro,serial=77,id=0x440,mode=both,rate=1000,flag=1,version=2.30,bitrate=500k,silent-after=2.5", &why));
    QVERIFY2(baro, qPrintable(why));
    QCOMPARE(baro->serialNumber(), 77u);
    QCOMPARE(baro->canId(), quint16(0x440));
    QCOMPARE(baro->canMode(), 2);
    QCOMPARE(baro->transmitRateIndex(), 0);
    QCOMPARE(baro->configFlag(), 1);
    QCOMPARE(baro->firmwareVersion(), quint16(230));
    QCOMPARE(baro->bitRateIndex(), 2);
    QCOMPARE(baro->silentAt(), 2500);

    auto *imu = qobject_cast<sim::ImuModule *>(
        sim::BenchBuilder::addModule(bench, "imu,mode=compound,accel=8,gyro=500,rate=250,filters=1/2/3/4", &why));
    QVERIFY2(imu, qPrintable(why));
    QCOMPARE(imu->canMode(), 1);
    QCOMPARE(imu->accelRange(), 2);
    QCOMPARE(imu->gyroRange(), 1);
    QCOMPARE(imu->dataRateHz(), 250.0);
    QCOMPARE(imu->filters(), (std::array<quint8, 4>{{1, 2, 3, 4}}));

    auto *kv8 = qobject_cast<sim::TemperatureModule *>(sim::BenchBuilder::addModule(bench, "kv8,id=4c0,mode=e888-fc", &why));
    QVERIFY2(kv8, qPrintable(why));
    QCOMPARE(kv8->dataCanId(), quint16(0x0FC));
    QCOMPARE(kv8->configuredCanId(), quint16(0x4C0));

    auto *s550 = qobject_cast<sim::CurrentBoardModule *>(
        sim::BenchBuilder::addModule(bench, "s550,serial=9,type=gt350,discovery=coolbro", &why));
    QVERIFY2(s550, qPrintable(why));
    QCOMPARE(s550->variant(), sim::CurrentBoardModule::Variant::S550);
    QCOMPARE(s550->s550Type(), 1);
    QCOMPARE(s550->discovery(), sim::CurrentBoardModule::Discovery::Coolbro);
    QCOMPARE(s550->bootloader()->deviceCode(), sim::Bootloader::kS550);

    auto *light = qobject_cast<sim::AnnouncingModule *>(sim::BenchBuilder::addModule(
        bench, "leader,serial=12,boot=newd,resend-every=4,chip=1:2:a,capacity=4096,silent-after-blocks=9", &why));
    QVERIFY2(light, qPrintable(why));
    QCOMPARE(light->bootloader()->capacity(), 4096u);
    QCOMPARE(light->bootloader()->chipId(), (std::array<quint32, 3>{{1, 2, 10}}));
    QCOMPARE(light->bootloader()->powerCutAtBlock(), 0);
    QCOMPARE(bench.modules().size(), 5);

    // A power cut: its block, and how long it lasts when not given.
    sim::SimModule *cut = sim::BenchBuilder::addModule(bench, "current,serial=10,power-cut-at-block=0x10", &why);
    QVERIFY2(cut, qPrintable(why));
    QCOMPARE(cut->bootloader()->powerCutAtBlock(), 16);
    QCOMPARE(cut->bootloader()->powerCutMs(), 1000);
    cut = sim::BenchBuilder::addModule(bench, "c7,serial=11,power-cut-at-block=1,power-cut-for=0", &why);
    QVERIFY2(cut, qPrintable(why));
    QCOMPARE(cut->bootloader()->powerCutAtBlock(), 1);
    QCOMPARE(cut->bootloader()->powerCutMs(), 0);

    // Powered up, the blank leader light is a bootloader with nothing in its flash.
    QVERIFY(bench.start(kPort));
    QVERIFY(light->inBootloader());
    QCOMPARE(light->bootloader()->stateWord(), QByteArray("NEWD"));
    QVERIFY(light->bootloader()->image().isEmpty());
    QVERIFY(!s550->inBootloader());
    QCOMPARE(sim::Bootloader::serialInImage(s550->bootloader()->image()), 9u);
}

void TestSimBench::badDescriptions_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("unknown kind") << "baro8" << "unknown module kind";
    QTest::newRow("empty") << "" << "empty";
    QTest::newRow("key of another kind") << "imu,period=20" << "\"period\" does not apply";
    QTest::newRow("rate the module lacks") << "baro,rate=300" << "rate=300";
    QTest::newRow("identifier not hexadecimal") << "baro,id=xyz" << "id=xyz";
    QTest::newRow("11-bit board identifier too large") << "current,id=1000" << "id=1000";
    QTest::newRow("serial not a number") << "leader,serial=twelve" << "serial=twelve";
    QTest::newRow("version not a version") << "imu,version=new" << "version=new";
    QTest::newRow("bootloader key on a module without one") << "kv8,boot=newd" << "\"boot\" does not apply";
    QTest::newRow("unknown bootloader state") << "c7,boot=sleepy" << "boot=sleepy";
    QTest::newRow("chip of two words") << "c7,chip=1:2" << "chip=1:2";
    QTest::newRow("filters of three") << "imu,filters=1/2/3" << "filters";
    QTest::newRow("nothing to ignore") << "leader,ignore-config" << "\"ignore-config\" does not apply";
    QTest::newRow("power cut at block 0") << "leader,power-cut-at-block=0"
                                          << "power-cut-at-block=0: blocks count from 1";
    QTest::newRow("power cut at no number") << "caniso,power-cut-at-block=x" << "power-cut-at-block=x is not a number";
    QTest::newRow("power cut for no time") << "c7,power-cut-at-block=3,power-cut-for=soon" << "power-cut-for=soon";
    QTest::newRow("power cut length alone") << "mxu,power-cut-for=500" << "power-cut-for needs power-cut-at-block";
    QTest::newRow("power cut on a module without a bootloader") << "baro,power-cut-at-block=2"
                                                                << "\"power-cut-at-block\" does not apply";
}

void TestSimBench::badDescriptions()
{
    QFETCH(QString, description);
    QFETCH(QString, complaint);
    sim::Bench bench;
    QString why;
    QVERIFY(!sim::BenchBuilder::addModule(bench, description, &why));
    QVERIFY2(why.contains(complaint), qPrintable(why));
    QVERIFY(bench.modules().isEmpty());
}

using Frames = QList<QPair<quint32, QByteArray>>;

void TestSimBench::modulesThatIgnoreTheirConfiguration_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<Frames>("before");     // what the window sends first (discovery, session)
    QTest::addColumn<quint32>("beforeReply"); // where the module answers that
    QTest::addColumn<quint32>("configId");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("word");       // counted as "ignored <word>"
    QTest::addColumn<quint32>("answerId");   // where an acknowledgement would come; 0: none is due

    const quint32 board = 0x131000 + 2 * 4501;
    const quint32 mxu = 0x201000 + 2 * 6701;
    const Frames session{{board + 1, withCheckByte(ascii8("KZ6PX@P"))}};
    QTest::newRow("pressure module, Send Config")
        << "baro,ignore-config" << Frames{{0x006, QByteArray("BARODS\x1A\x2B", 8)}} << 0x006u << 0x009u
        << bytes({0x05, 0x20, 0x00, 0x04, 0xB1, 0x00, 0x1A, 0x2B}) << "CONFIG" << 0u;
    QTest::newRow("IMU, ranges and identifier")
        << "imu,ignore-config" << Frames{{0x006, QByteArray("IMUDIS\x6C\x81", 8)}} << 0x007u << 0x008u
        << bytes({0x04, 0x80, 0x14, 0x08, 0xFD, 0xFF, 0x6C, 0x81}) << "CONFIG" << 0u;
    QTest::newRow("IMU, filters")
        << "imu,ignore-config" << Frames{{0x006, QByteArray("IMUDIS\x6C\x81", 8)}} << 0x007u << 0x015u
        << bytes({1, 2, 3, 4, 0x08, 0xFD, 0x6C, 0x81}) << "FILTERS" << 0u;
    QTest::newRow("temperature module, Send Config")
        << "kv8,ignore-config" << Frames{{0x009, QByteArray("PXKV8D\x3E\x0E", 8)}} << 0x008u << 0x011u
        << bytes({0x00, 0x64, 0x0D, 0x49, 0x04, 0x05, 0x00, 0x00}) << "CONFIG" << 0u;
    QTest::newRow("current board, CFG")
        << "current,ignore-config" << session << board << board + 1
        << withCheckByte(bytes({'C', 'F', 'G', 0x05, 0x40, 2, 100, 0})) << "CFG" << board;
    QTest::newRow("current board, filters")
        << "current,ignore-config" << session << board << board + 1
        << withCheckByte(bytes({'K', 1, 2, 3, 4, 5, 6, 0})) << "K" << board;
    QTest::newRow("current board, sample block")
        << "current,ignore-config" << session << board << 0x502u << QByteArray("ADC\x00", 4) << "ADC" << 0u;
    QTest::newRow("converter settings")
        << "mxu,ignore-config" << Frames{{mxu + 1, QByteArray("GETPXID!", 8)}} << mxu << mxu + 1
        << withCheckByte(bytes({'S', 'T', 0x23, 0})) << "ST" << mxu;
}

void TestSimBench::modulesThatIgnoreTheirConfiguration()
{
    QFETCH(QString, description);
    QFETCH(Frames, before);
    QFETCH(quint32, beforeReply);
    QFETCH(quint32, configId);
    QFETCH(QByteArray, config);
    QFETCH(QString, word);
    QFETCH(quint32, answerId);

    sim::Bench bench;
    QString why;
    sim::SimModule *module = sim::BenchBuilder::addModule(bench, description, &why);
    QVERIFY2(module, qPrintable(why));
    QVERIFY(module->ignoresConfiguration());
    QVERIFY(module->summary().contains("ignores configuration"));
    QVERIFY(bench.start(kPort));
    BusPeer peer(kPort);
    QVERIFY(peer.open());
    QVERIFY(peer.linkTo(bench));

    // Announcements and the module's data are not answers.
    auto answers = [&](quint32 id, int from) {
        QList<QByteArray> got;
        for (int i = from; i < peer.heard().size(); ++i) {
            const QByteArray data = peer.heard()[i].data();
            if (peer.heard()[i].id() == id && !data.startsWith("CUR") && !data.startsWith("PMX"))
                got.append(data);
        }
        return got;
    };
    int from = peer.heard().size();
    for (const auto &frame : before)
        QVERIFY(peer.send(frame.first, frame.second));
    QTRY_VERIFY_WITH_TIMEOUT(!answers(beforeReply, from).isEmpty(), 5000);
    const QList<QByteArray> firstAnswers = answers(beforeReply, from);
    auto *streaming = qobject_cast<sim::StreamingModule *>(module);
    const int idBefore = streaming ? streaming->canId() : -1;
    auto *imu = qobject_cast<sim::ImuModule *>(module);
    const auto filtersBefore = imu ? imu->filters() : std::array<quint8, 4>{};
    auto *converter = qobject_cast<sim::ConverterModule *>(module);

    from = peer.heard().size();
    QVERIFY(peer.send(configId, config));
    QTRY_COMPARE(module->count("ignored " + word), 1);
    QTest::qWait(200); // room for an acknowledgement that must not come
    QCOMPARE(module->count(word), 0);
    if (answerId != 0)
        QVERIFY2(answers(answerId, from).isEmpty(), qPrintable(answers(answerId, from).value(0).toHex()));
    if (streaming)
        QCOMPARE(int(streaming->canId()), idBefore);
    if (imu)
        QCOMPARE(imu->filters(), filtersBefore);
    if (converter)
        QCOMPARE(converter->canBaudIndex(), 0);

    // It still answers as before: a measuring module's discovery reply tells its old settings.
    from = peer.heard().size();
    for (const auto &frame : before)
        QVERIFY(peer.send(frame.first, frame.second));
    QTRY_VERIFY_WITH_TIMEOUT(!answers(beforeReply, from).isEmpty(), 5000);
    if (beforeReply < 0x800)
        QCOMPARE(answers(beforeReply, from).first(), firstAnswers.first());
}

void TestSimBench::modulesFallSilent()
{
    sim::Bench bench;
    auto *timed = bench.add(new sim::PressureModule(1));
    auto *onDemand = bench.add(new sim::PressureModule(2));
    onDemand->setCanId(0x600);
    timed->setSilentAt(1500);
    QVERIFY(bench.start(kPort));
    BusPeer peer(kPort);
    QVERIFY(peer.open());
    QVERIFY(peer.linkTo(bench));
    QVERIFY(peer.waitForId(0x430));
    QVERIFY(peer.waitForId(0x600));

    onDemand->setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(timed->isSilent(), 5000);
    QVERIFY(bench.elapsedMs() >= 1500);
    QTest::qWait(100);
    const int from = peer.heard().size();
    QTest::qWait(500);
    for (int i = from; i < peer.heard().size(); ++i)
        QVERIFY(peer.heard()[i].id() != 0x430 && peer.heard()[i].id() != 0x600);
    // A silent module is deaf too.
    QVERIFY(peer.send(0x006, QByteArray("BARODS\x1A\x2B", 8)));
    QTest::qWait(200);
    QCOMPARE(timed->count("BARODS") + onDemand->count("BARODS"), 0);

    onDemand->setSilent(false);
    QVERIFY(peer.waitForId(0x600, 5000, nullptr, peer.heard().size()));
}

void TestSimBench::busGoesAwayAndComesBack()
{
    sim::Bench bench;
    bench.setHostsBus(true);
    auto *light = bench.add(new sim::AnnouncingModule(sim::SimModule::Kind::LeaderLight, 5601));
    QSignalSpy connected(&bench, &sim::Bench::connectedChanged);
    QVERIFY(bench.start(kRelayPort));
    QVERIFY(bench.hostsBus());
    auto peer = std::make_unique<BusPeer>(kRelayPort);
    QVERIFY(peer->open());
    QVERIFY(peer->linkTo(bench));
    QVERIFY(peer->waitForId(0x103BC2));

    // Down for good until restored: every node loses the bus.
    bench.dropBus(-1);
    QVERIFY(!bench.isConnected());
    QVERIFY(!bench.hostsBus());
    QTRY_VERIFY_WITH_TIMEOUT(!peer->isConnected(), 5000);
    const quint64 lostBefore = bench.framesLost();
    QTRY_VERIFY_WITH_TIMEOUT(bench.framesLost() > lostBefore, 3000); // the light keeps trying
    QTest::qWait(300);
    QVERIFY(!bench.isConnected());
    QCOMPARE(connected.last().at(0).toBool(), false);

    bench.restoreBus();
    QVERIFY(bench.hostsBus());
    QTRY_VERIFY_WITH_TIMEOUT(bench.isConnected(), 5000);
    peer = std::make_unique<BusPeer>(kRelayPort);
    QVERIFY(peer->open());
    QVERIFY(peer->linkTo(bench));
    QVERIFY(peer->waitForId(0x103BC2));

    // A timed drop comes back by itself.
    bench.dropBus(600);
    QTRY_VERIFY_WITH_TIMEOUT(!peer->isConnected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(bench.isConnected(), 5000);
    peer = std::make_unique<BusPeer>(kRelayPort);
    QVERIFY(peer->open());
    QVERIFY(peer->linkTo(bench));
    QVERIFY(peer->waitForId(0x103BC2));
    QVERIFY(light->applicationStarts() == 1); // the modules kept running throughout
}

void TestSimBench::benchRejoinsAfterTheHostVanishes()
{
    auto server = std::make_unique<BusServerProcess>(kForeignPort);
    QVERIFY(server->start());
    sim::Bench bench;
    bench.setReconnectInterval(200);
    bench.add(new sim::PressureModule(1));
    QVERIFY(bench.start(kForeignPort));
    QTRY_VERIFY_WITH_TIMEOUT(bench.isConnected(), 5000);

    server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!bench.isConnected(), 5000);
    QVERIFY(server->start());
    QTRY_VERIFY_WITH_TIMEOUT(bench.isConnected(), 10000);
    BusPeer peer(kForeignPort);
    QVERIFY(peer.open());
    QVERIFY(peer.linkTo(bench));
    QVERIFY(peer.waitForId(0x430));
}

void TestSimBench::garbageFromTheBusIsDropped()
{
    sim::Bench bench;
    bench.setHostsBus(true);
    for (const QString &d : sim::BenchBuilder::defaultDescriptions())
        QVERIFY(sim::BenchBuilder::addModule(bench, d, nullptr));
    QVERIFY(bench.start(kRelayPort));
    BusPeer peer(kRelayPort);
    QVERIFY(peer.open());
    QVERIFY(peer.linkTo(bench));
    auto *light = bench.find<sim::AnnouncingModule>(5601);
    QVERIFY(light);
    // Put one module in its bootloader, so block frames have somewhere to land.
    QVERIFY(peer.send(0x103BC3, QByteArray("Z19DVC5K", 8)));
    QTRY_VERIFY(light->inBootloader());

    // Every identifier the modules listen on, plus their neighbours, with random lengths
    // and bytes in both formats.
    QList<quint32> ids{0x006, 0x007, 0x008, 0x009, 0x00A, 0x011, 0x012, 0x013, 0x014, 0x015, 0x502,
                       0x13332B, 0x16FA42A0, 0x103BC3, 0x20445B, 0x304CF3, 0x40558B};
    for (quint32 k = 0; k < 32; ++k)
        ids.append(0x17FACC20 + k);
    const quint64 heardBefore = bench.framesReceived();
    int sent = 0;
    quint32 state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (int i = 0; i < 3000; ++i) {
        const quint32 id = ids[int(next() % quint32(ids.size()))];
        QByteArray data(int(next() % 9), '\0');
        for (char &c : data)
            c = char(next());
        if (i % 7 == 0 && data.size() >= 6)
            data.replace(0, 6, QByteArray("BARODS").left(data.size()));
        sent += peer.send(id, data, (id > 0x7FF || (next() & 1)) ? 1 : 0) ? 1 : 0;
        if (i % 200 == 0)
            QTest::qWait(5);
    }
    QCOMPARE(sent, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(bench.framesReceived() >= heardBefore + 3000, 10000);

    // Lines that are not frames go straight to the relay.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, kRelayPort);
    QVERIFY(raw.waitForConnected(3000));
    raw.write("connect:can0\ncan0:abc\ncan0:12#Q#00\ncan0:6##4241524F4453\ncan0:7#X#zz\nnonsense\n");
    raw.write(QByteArray(5000, 'x'));
    QVERIFY(raw.waitForBytesWritten(3000));
    QTRY_VERIFY_WITH_TIMEOUT(raw.state() == QAbstractSocket::UnconnectedState, 5000);

    // Everyone is still there and still answers.
    peer.clear();
    QVERIFY(peer.send(0x006, QByteArray("IMUDIS\x6C\x81", 8)));
    QVERIFY(peer.waitForId(0x007));
    QVERIFY(peer.send(0x17FACC20, QByteArray("KEEPALVE", 8)));
    QVERIFY(peer.waitFor(BusPeer::idAndPrefix(0x17FACC21, "CMDACKKA")));
    QVERIFY(peer.waitForId(0x500));
    QVERIFY(peer.isConnected());
}

void TestSimBench::programRunsTheBenchItsOptionsDescribe()
{
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(PAVEX_SIM),
              {"--port", QString::number(kProgramPort), "--module", "leader,serial=42,version=1.50", "--module",
               "baro,serial=43,id=450,rate=100", "--bus-drop-after", "1.5", "--bus-down-for", "1.5"});
    QVERIFY(sim.waitForStarted(5000));
    QByteArray printed;
    QTRY_VERIFY_WITH_TIMEOUT((printed += sim.readAll()).contains("serial 43"), 10000);
    QVERIFY2(printed.contains("hosting the bus"), printed.constData());
    QVERIFY(printed.contains("announces KOL on 0x101054"));
    QVERIFY(printed.contains("data 0x450  100 Hz"));

    auto peer = std::make_unique<BusPeer>(kProgramPort);
    QVERIFY(peer->open());
    HeardFrame kol;
    QVERIFY(peer->waitForId(0x101054, 5000, &kol));
    QCOMPARE(kol.data().left(7), bytes({'K', 'O', 'L', 42, 0, 0, 0}));
    QVERIFY(peer->waitForId(0x450));
    // The bus goes away for everyone, then comes back.
    QTRY_VERIFY_WITH_TIMEOUT(!peer->isConnected(), 8000);
    peer.reset();
    bool back = false;
    for (int i = 0; i < 50 && !back; ++i) {
        QTest::qWait(200);
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, kProgramPort);
        back = probe.waitForConnected(200);
    }
    QVERIFY(back);
    peer = std::make_unique<BusPeer>(kProgramPort);
    QVERIFY(peer->open());
    QVERIFY(peer->waitForId(0x101054, 5000));
    peer.reset();
    sim.kill();
    sim.waitForFinished(5000);
}

void TestSimBench::programRefusesBadOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("bad module") << QStringList{"--module", "baro,mode=loud"} << "mode=loud";
    QTest::newRow("bad port") << QStringList{"--port", "70000"} << "--port";
    QTest::newRow("bad bit rate") << QStringList{"--bus-bit-rate", "2m"} << "--bus-bit-rate";
    QTest::newRow("bad seconds") << QStringList{"--silent-after", "soon"} << "--silent-after";
    QTest::newRow("error burst without a time") << QStringList{"--error-burst", "40"}
                                                << "--error-burst takes COUNT@SECONDS";
    QTest::newRow("lost frames, none") << QStringList{"--lost-frames", "0@1"} << "--lost-frames takes COUNT@SECONDS";
    QTest::newRow("bus-off at no time") << QStringList{"--bus-off", "later"} << "--bus-off takes seconds";
    QTest::newRow("flood too fast") << QStringList{"--flood", "0x5A0:20001"} << "--flood takes ID:RATE";
    QTest::newRow("second flood without a rate") << QStringList{"--flood", "0x5A0:10", "--flood", "7ff"}
                                                 << "--flood takes ID:RATE";
    QTest::newRow("power cut at block 0") << QStringList{"--module", "leader,serial=5602,power-cut-at-block=0"}
                                          << "power-cut-at-block=0: blocks count from 1";
}

void TestSimBench::programRefusesBadOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, complaint);
    QProcess sim;
    // A row's own --port comes last and wins.
    sim.start(QStringLiteral(PAVEX_SIM), QStringList{"--port", QString::number(kProgramPort + 1)} + args);
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(err.contains(complaint), qPrintable(err));
}

PAVEX_TEST_MAIN(TestSimBench)
#include "tst_simbench.moc"
