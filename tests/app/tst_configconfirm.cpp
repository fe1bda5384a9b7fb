// Whether a configuration took, as the window shows it under a measuring panel's
// controls: the module's replies with the new values, or none in time; a bit-rate
// change that takes the module off the bus; the question before a module is sent
// onto identifiers another one already uses; and the Module menu's configuration
// files, saved, compared field by field and sent only on Yes. Modules are played by
// hand on the scripted bus, their frames written out byte by byte here.

#include "WindowFixture.h"

#include "app/ModuleConfigMenu.h"
#include "app/Workspace.h"

#include "devices/Baro.h"
#include "devices/IMU.h"
#include "devices/KV8.h"
#include "panels/ConfigConfirmation.h"
#include "panels/ModulePanel.h"
#include "support/ModalAnswerer.h"

#include <QAction>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

namespace {

using pavex::test::hiByte;
using pavex::test::loByte;

// The window's session keys come in this order.
enum Family { Baro8 = 0, Kv8 = 1, Imu = 2 };

constexpr int kBaroSerial = 1201;
constexpr int kKv8Serial = 3401;
constexpr int kImuSerial = 2301;
// The filters the IMU reports at first: lateral, longitudinal, vertical, gyro.
constexpr int kImuFilters[4] = {100, 100, 150, 90};

const QString kNoAnswer =
    QStringLiteral("No answer on %1 after 3 s: the module may not have taken the change");

// Everything the panels may send a module on: the command, configuration and filter
// identifiers. The temperature module's discovery request shares 0x009 and is left out.
QVector<QByteArray> configurationFrames(const QVector<pcan::ScriptedBackend::Written> &written)
{
    QVector<QByteArray> out;
    for (const auto &w : written) {
        const quint32 id = w.message.ID;
        const QByteArray data(reinterpret_cast<const char *>(w.message.DATA), w.message.LEN);
        if (id == 0x008 || id == 0x011 || id == 0x015 || (id == 0x009 && !data.startsWith("PXKV8D")))
            out << QByteArray::number(id, 16) + ": " + data.toHex(' ');
    }
    return out;
}

QByteArray hexFrame(quint32 id, std::initializer_list<int> bytes)
{
    QByteArray data;
    for (int b : bytes)
        data.append(char(b));
    return QByteArray::number(id, 16) + ": " + data.toHex(' ');
}

// A frame list with the family's session key in the last two bytes, where it has one
// (the temperature module's configuration, on 0x011, has none).
QStringList keyed(const QStringList &frames, quint16 key)
{
    QStringList out;
    for (QString frame : frames) {
        if (!frame.startsWith("11:"))
            frame.replace(frame.size() - 5, 5, QString::asprintf("%02x %02x", key >> 8, key & 0xFF));
        out << frame;
    }
    return out;
}

} // namespace

class TestConfigConfirm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void confirmation_data();
    void confirmation();
    void unreportedChangeSaysSo();
    void bitRateChangeWarnsAndLeavesTheBus_data();
    void bitRateChangeWarnsAndLeavesTheBus();
    void conflictAsksFirst_data();
    void conflictAsksFirst();
    void saveChangeLoadSends_data();
    void saveChangeLoadSends();
    void badFilesSendNothing_data();
    void badFilesSendNothing();
    void otherModulesFileIsADifference();
    void moduleMenuSavesThroughTheDialog();

private:
    quint16 key(Family family) const { return f->window->sessionKey(family); }
    // The module's discovery reply (and, for the IMU, its two filter halves) with this
    // identifier, configuration byte and filters.
    void deliverReply(Family family, int canId, int config, const int (&filters)[4] = kImuFilters);
    // A module of the family on its own tab, bound to its record.
    panels::ModulePanel *addModule(Family family, int canId, int config);
    // Waits until every frame queued so far has been written (discovery requests queued
    // after it have gone out), then gives what the panels sent since the last call.
    QVector<QByteArray> sentSinceLastCall();
    QStringList sentText()
    {
        QStringList out;
        for (const QByteArray &s : sentSinceLastCall())
            out << QString::fromLatin1(s);
        return out;
    }
    QLabel *confirmationLine(panels::ModulePanel *panel) const
    {
        return panel->findChild<QLabel *>(QStringLiteral("configConfirmation"));
    }
    void setForm(Family family, panels::ModulePanel *panel, int canId, int mode);
    void pressSendConfig(panels::ModulePanel *panel);

    std::unique_ptr<WindowFixture> f;
    int m_taken = 0;
};

void TestConfigConfirm::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
}

void TestConfigConfirm::init()
{
    f = std::make_unique<WindowFixture>();
    QVERIFY(f->connect());
    m_taken = 0;
}

void TestConfigConfirm::cleanup()
{
    f.reset();
}

void TestConfigConfirm::deliverReply(Family family, int canId, int config, const int (&filters)[4])
{
    const quint16 k = key(family);
    switch (family) {
    case Baro8:
        f->deliver(WindowFixture::frame(0x006, {hiByte(canId), loByte(canId), config, 205,
                                                hiByte(kBaroSerial), loByte(kBaroSerial), hiByte(k), loByte(k)}));
        return;
    case Kv8:
        f->deliver(WindowFixture::frame(0x008, {hiByte(canId), loByte(canId), config, 160,
                                                hiByte(kKv8Serial), loByte(kKv8Serial), hiByte(k), loByte(k)}));
        return;
    case Imu:
        f->deliver(WindowFixture::frame(0x007, {hiByte(canId), loByte(canId), config, hiByte(kImuSerial),
                                                loByte(kImuSerial), 210, hiByte(k), loByte(k)}));
        // Part 0: lateral and gyro; part 1: longitudinal and vertical, the serial one byte on.
        f->deliver(WindowFixture::frame(0x014, {0, filters[0], filters[3], hiByte(kImuSerial),
                                                loByte(kImuSerial), 0, hiByte(k), loByte(k)}));
        f->deliver(WindowFixture::frame(0x014, {1, filters[1], filters[2], 0, hiByte(kImuSerial),
                                                loByte(kImuSerial), hiByte(k), loByte(k)}));
        return;
    }
}

panels::ModulePanel *TestConfigConfirm::addModule(Family family, int canId, int config)
{
    deliverReply(family, canId, config);
    for (Device *d : f->window->devices()) {
        const bool match = (family == Baro8 && d->kind() == DeviceKind::Baro)
            || (family == Kv8 && d->kind() == DeviceKind::KV8)
            || (family == Imu && d->kind() == DeviceKind::IMU);
        if (match)
            return dynamic_cast<panels::ModulePanel *>(d->widget);
    }
    return nullptr;
}

QVector<QByteArray> TestConfigConfirm::sentSinceLastCall()
{
    // Discovery asks a family every 100 ms: two requests more than now have been queued
    // after whatever the panel queued, and written in order.
    const int before = f->bus->written().size();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(f->bus->written().size() >= before + 2, 3000); }();
    const auto all = f->bus->written();
    const QVector<QByteArray> frames = configurationFrames(all.mid(m_taken));
    m_taken = all.size();
    return frames;
}

void TestConfigConfirm::setForm(Family family, panels::ModulePanel *panel, int canId, int mode)
{
    switch (family) {
    case Baro8:
    case Imu:
        panel->findChild<QLineEdit *>("_leCanID")->setText(QString::number(canId, 16));
        panel->findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(mode);
        return;
    case Kv8:
        panel->findChild<QRadioButton *>(QStringLiteral("_rbMode%1").arg(mode))->click();
        panel->findChild<QLineEdit *>("_leCanID")->setText(QString::number(canId, 16));
        return;
    }
}

void TestConfigConfirm::pressSendConfig(panels::ModulePanel *panel)
{
    panel->findChild<QPushButton *>("_pbSendConfig")->click();
}

void TestConfigConfirm::confirmation_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("replyConfig"); // what the discovery reply says once taken
    QTest::addColumn<QString>("answer");  // "taken", "ignored", "filters ignored"
    QTest::addColumn<QString>("expected");

    // Pressure module: rate index 2 (the Defaults), voltage mode.
    QTest::newRow("pressure taken") << int(Baro8) << 1 << (2 | 1 << 3) << "taken"
                                    << "Now sending on 0x4b0 in Voltage mode";
    QTest::newRow("pressure ignored") << int(Baro8) << 1 << (2 | 1 << 3) << "ignored"
                                      << kNoAnswer.arg("0x4b0");
    QTest::newRow("temperature taken") << int(Kv8) << 5 << 5 << "taken"
                                       << "Now sending on 0x4b0 in Millivolts mode";
    QTest::newRow("temperature ignored") << int(Kv8) << 5 << 5 << "ignored" << kNoAnswer.arg("0x4b0");
    // IMU: accelerometer range 1 (as reported at first), compound mode.
    QTest::newRow("imu taken") << int(Imu) << 1 << (1 | 1 << 4) << "taken"
                               << "Now sending on 0x4b0 in Compound mode";
    QTest::newRow("imu ignored") << int(Imu) << 1 << (1 | 1 << 4) << "ignored" << kNoAnswer.arg("0x4b0");
    // The identifier and mode moved but the filters stayed: not taken either.
    QTest::newRow("imu filters ignored") << int(Imu) << 1 << (1 | 1 << 4) << "filters ignored"
                                         << kNoAnswer.arg("0x4b0");
}

void TestConfigConfirm::confirmation()
{
    QFETCH(int, family);
    QFETCH(int, mode);
    QFETCH(int, replyConfig);
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    const Family fam = Family(family);
    // At first: 0x470, pressure mode at rate 2; Celsius; accelerometer range 1, standard.
    const int firstConfig = fam == Baro8 ? 2 : fam == Kv8 ? 4 : 1;
    panels::ModulePanel *panel = addModule(fam, 0x470, firstConfig);
    QVERIFY(panel);
    QLabel *line = confirmationLine(panel);
    QVERIFY(line);
    QVERIFY(line->text().isEmpty());

    const int newFilters[4] = {120, 110, 160, 80};
    if (fam == Imu) {
        panel->findChild<QSpinBox *>("_sbLatFilter")->setValue(newFilters[0]);
        panel->findChild<QSpinBox *>("_sbLongFilter")->setValue(newFilters[1]);
        panel->findChild<QSpinBox *>("_sbVertFilter")->setValue(newFilters[2]);
        panel->findChild<QSpinBox *>("_sbGyroFilter")->setValue(newFilters[3]);
    }
    setForm(fam, panel, 0x4b0, mode);
    ModalAnswerer boxes;
    QElapsedTimer clock;
    clock.start();
    pressSendConfig(panel);
    QCOMPARE(boxes.count(), 0);
    QVERIFY(!sentSinceLastCall().isEmpty());
    QCOMPARE(line->text(), QString("Sent; waiting for the module on 0x4b0"));

    if (answer == "taken") {
        // A reply with the old values first (one that crossed the command) proves nothing.
        deliverReply(fam, 0x470, firstConfig);
        QCOMPARE(line->text(), QString("Sent; waiting for the module on 0x4b0"));
        deliverReply(fam, 0x4b0, replyConfig, newFilters);
        QCOMPARE(line->text(), expected);
        QVERIFY(clock.elapsed() < 3000);
        // Nothing overwrites it when the wait would have ended.
        QTest::qWait(3200 - int(clock.elapsed()));
        QCOMPARE(line->text(), expected);
        return;
    }
    // The module goes on answering as before, or takes only part of the change.
    const auto keepAnswering = [&] {
        if (answer == "ignored")
            deliverReply(fam, 0x470, firstConfig);
        else
            deliverReply(fam, 0x4b0, replyConfig, kImuFilters);
    };
    while (clock.elapsed() < 2800) {
        keepAnswering();
        QCOMPARE(line->text(), QString("Sent; waiting for the module on 0x4b0"));
        QTest::qWait(400);
    }
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), expected, 1000);
    QVERIFY(clock.elapsed() >= 3000);
}

void TestConfigConfirm::unreportedChangeSaysSo()
{
    // The temperature module never reports its transmit rate: a send that changes
    // only that cannot be seen to take.
    panels::ModulePanel *panel = addModule(Kv8, 0x4a0, 4);
    QVERIFY(panel);
    panel->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(3);
    pressSendConfig(panel);
    const QVector<QByteArray> sent = sentSinceLastCall();
    // 200 ms period, serial number, mode 4, CAN ID 0x4a0.
    QCOMPARE(sent, QVector<QByteArray>({hexFrame(0x011, {0x00, 0xc8, hiByte(kKv8Serial),
                                                         loByte(kKv8Serial), 4, 0x04, 0xa0, 0})}));
    // Its replies can show only that it is still there, with its identifier and mode.
    QLabel *line = confirmationLine(panel);
    QCOMPARE(line->text(), QString("Sent; waiting for the module on 0x4a0"));
    deliverReply(Kv8, 0x4a0, 5);
    QCOMPARE(line->text(), QString("Sent; waiting for the module on 0x4a0"));
    deliverReply(Kv8, 0x4a0, 4);
    QCOMPARE(line->text(), QString("Sent; the module does not report this setting"));
    QVERIFY(!panel->confirmation()->isWaiting());
}

void TestConfigConfirm::bitRateChangeWarnsAndLeavesTheBus_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("commandId");
    QTest::newRow("pressure") << int(Baro8) << 0x008;
    QTest::newRow("temperature") << int(Kv8) << 0x011;
    QTest::newRow("imu") << int(Imu) << 0x008;
}

void TestConfigConfirm::bitRateChangeWarnsAndLeavesTheBus()
{
    QFETCH(int, family);
    QFETCH(int, commandId);
    const Family fam = Family(family);
    panels::ModulePanel *panel = addModule(fam, 0x470, fam == Kv8 ? 4 : 0);
    QVERIFY(panel);
    Device *record = f->window->devices().value(0);
    QCOMPARE(record->bitRateIndex, quint8(3)); // the bus runs at 1M
    QLabel *line = confirmationLine(panel);
    panel->findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(2);

    const QString warning = "The module will leave this bus (1M) and talk at 500K from now on: it "
                            "stays out of reach unless the bus changes to 500K too.";
    ModalAnswerer boxes;
    boxes.next(QMessageBox::Cancel);
    panel->findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(boxes.boxTitles(), QStringList({"Leaving this bus"}));
    QCOMPARE(boxes.shown().value(0).text, warning);
    QVERIFY(sentSinceLastCall().isEmpty());
    QCOMPARE(record->bitRateIndex, quint8(3));
    QVERIFY(line->text().isEmpty());

    // OK, then the question the change always asked.
    boxes.clear();
    boxes.next(QMessageBox::Ok);
    boxes.next(QMessageBox::Yes);
    panel->findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(boxes.boxTitles(), QStringList({"Leaving this bus", "Baud Rate Change"}));
    const quint16 k = key(fam);
    QCOMPARE(sentSinceLastCall(),
             QVector<QByteArray>({hexFrame(quint32(commandId), {'C', 'A', 'N', 'S', 'P', 2, hiByte(k), loByte(k)})}));
    QCOMPARE(record->bitRateIndex, quint8(2));
    const QString left = "Sent 500K: the module leaves this bus unless the bus changes to 500K too";
    QCOMPARE(line->text(), left);
    // Gone from this bus by design: not reported as a failure later.
    QVERIFY(!panel->confirmation()->isWaiting());
    QTest::qWait(3200);
    QCOMPARE(line->text(), left);
}

void TestConfigConfirm::conflictAsksFirst_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("newId");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("question"); // empty: no box expected
    QTest::addColumn<QStringList>("frames"); // what Send Config sends, when it sends

    const int kb = kBaroSerial, kk = kKv8Serial, ki = kImuSerial;
    // The pressure module on 0x46e-0x470 in pressure mode, rate 2: meets the IMU at 0x470.
    const QStringList baro = {hexFrame(0x009, {0x04, 0x6e, 2, hiByte(kb), loByte(kb), 0, 0, 0})};
    QTest::newRow("pressure onto the imu, yes")
        << int(Baro8) << 0x46e << int(QMessageBox::Yes) << "IMU 2301 already sends on 0x470. Send anyway?"
        << baro;
    QTest::newRow("pressure onto the imu, no")
        << int(Baro8) << 0x46e << int(QMessageBox::No) << "IMU 2301 already sends on 0x470. Send anyway?"
        << QStringList();
    // Its own identifiers are no conflict.
    QTest::newRow("pressure on its own") << int(Baro8) << 0x430 << int(QMessageBox::NoButton) << QString()
                                         << QStringList({hexFrame(0x009, {0x04, 0x30, 2, hiByte(kb), loByte(kb), 0, 0, 0})});
    // The temperature module in Celsius on 0x46f-0x471, 20 ms.
    QTest::newRow("temperature onto the imu, yes")
        << int(Kv8) << 0x46f << int(QMessageBox::Yes) << "IMU 2301 already sends on 0x470. Send anyway?"
        << QStringList({hexFrame(0x011, {0x00, 0x14, hiByte(kk), loByte(kk), 4, 0x04, 0x6f, 0})});
    QTest::newRow("temperature onto the imu, no")
        << int(Kv8) << 0x46f << int(QMessageBox::No) << "IMU 2301 already sends on 0x470. Send anyway?"
        << QStringList();
    // The IMU on 0x432-0x433 meets the pressure module's 0x430-0x432.
    const QStringList imu = {
        hexFrame(0x008, {0x04, 0x32, 1, hiByte(ki), loByte(ki), 0xff, 0, 0}),
        hexFrame(0x015, {kImuFilters[0], kImuFilters[1], kImuFilters[2], kImuFilters[3], hiByte(ki), loByte(ki), 0, 0}),
    };
    QTest::newRow("imu onto the pressure module, yes")
        << int(Imu) << 0x432 << int(QMessageBox::Yes) << "Baro8 1201 already sends on 0x432. Send anyway?" << imu;
    QTest::newRow("imu onto the pressure module, no")
        << int(Imu) << 0x432 << int(QMessageBox::No) << "Baro8 1201 already sends on 0x432. Send anyway?"
        << QStringList();
}

void TestConfigConfirm::conflictAsksFirst()
{
    QFETCH(int, family);
    QFETCH(int, newId);
    QFETCH(int, button);
    QFETCH(QString, question);
    QFETCH(QStringList, frames);
    const Family fam = Family(family);

    // The neighbours: the IMU on 0x470-0x471, the pressure module on 0x430-0x432, the
    // temperature module on 0x4a0-0x4a2; the one under test is among them.
    panels::ModulePanel *const modules[3] = {addModule(Baro8, 0x430, 2), addModule(Kv8, 0x4a0, 4),
                                             addModule(Imu, 0x470, 1)};
    panels::ModulePanel *panel = modules[fam];
    QVERIFY(panel);
    Device *record = nullptr;
    for (Device *d : f->window->devices()) {
        if (d->widget == panel)
            record = d;
    }
    QVERIFY(record);
    const quint16 before = record->canId;
    sentSinceLastCall();

    panel->findChild<QLineEdit *>("_leCanID")->setText(QString::number(newId, 16));
    ModalAnswerer boxes;
    boxes.next(QMessageBox::StandardButton(button));
    pressSendConfig(panel);

    QCOMPARE(sentText(), keyed(frames, key(fam)));
    if (question.isEmpty()) {
        QCOMPARE(boxes.count(), 0);
    } else {
        QCOMPARE(boxes.boxTitles(), QStringList({"CAN ID in use"}));
        QCOMPARE(boxes.shown().value(0).text, question);
    }
    QCOMPARE(record->canId, frames.isEmpty() ? before : quint16(newId));
    QCOMPARE(confirmationLine(panel)->text().isEmpty(), frames.isEmpty());
}

namespace {

// The configuration each module reports on discovery at 0x430 (pressure mode at
// 250 Hz; Celsius; 4 g, 250 °/s, standard mode), as its tab saves it.
const char *const kSavedBaro = R"({"configuration":{"canId":"0x430","canMode":"Pressure",)"
                               R"("transmitRate":"250 Hz"},"firmwareVersion":"2.05","kind":"Baro8",)"
                               R"("serialNumber":1201})";

QByteArray withField(const char *file, const QString &key, const QJsonValue &value, bool top = false)
{
    QJsonObject o = QJsonDocument::fromJson(file).object();
    if (top) {
        o.insert(key, value);
    } else {
        QJsonObject c = o.value("configuration").toObject();
        if (value.isUndefined())
            c.remove(key);
        else
            c.insert(key, value);
        o.insert("configuration", c);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

void TestConfigConfirm::saveChangeLoadSends_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("saved");    // the tab's file right after discovery, compact
    QTest::addColumn<QByteArray>("change");   // applied and sent after saving
    QTest::addColumn<QString>("differences"); // the loaded file against the changed tab
    QTest::addColumn<QStringList>("frames");  // what loading the saved file sends
    QTest::addColumn<QString>("confirmed");

    const int kb = kBaroSerial, kk = kKv8Serial, ki = kImuSerial;
    QTest::newRow("pressure")
        << int(Baro8) << QByteArray(kSavedBaro)
        << QByteArray(R"({"configuration":{"canId":"0x440","canMode":"Voltage","transmitRate":"500 Hz"},)"
                      R"("kind":"Baro8","serialNumber":1201})")
        << "CAN ID: 0x440 \u2192 0x430\nCAN Mode: Voltage \u2192 Pressure\nTransmit Rate: 500 Hz \u2192 250 Hz"
        << QStringList({hexFrame(0x009, {0x04, 0x30, 2, hiByte(kb), loByte(kb), 0, 0, 0})})
        << "Now sending on 0x430 in Pressure mode";
    QTest::newRow("temperature")
        << int(Kv8)
        << QByteArray(R"({"configuration":{"canId":"0x430","outputMode":"Standard Mode - Temp Celcius",)"
                      R"("transmitRate":"50 Hz"},"firmwareVersion":"1.60","kind":"KV8","serialNumber":3401})")
        << QByteArray(R"({"configuration":{"canId":"0x440","outputMode":"Standard Mode - Millivolts",)"
                      R"("transmitRate":"5 Hz"},"kind":"KV8","serialNumber":3401})")
        << "CAN Output Mode: Standard Mode - Millivolts \u2192 Standard Mode - Temp Celcius\n"
           "CAN ID: 0x440 \u2192 0x430\nTransmit Rate: 5 Hz \u2192 50 Hz"
        // 20 ms, mode 4, 0x430.
        << QStringList({hexFrame(0x011, {0x00, 0x14, hiByte(kk), loByte(kk), 4, 0x04, 0x30, 0})})
        << "Now sending on 0x430 in Celsius mode";
    QTest::newRow("imu")
        << int(Imu)
        << QByteArray(R"({"configuration":{"accelRange":"4G","canId":"0x430","canMode":"Standard",)"
                      R"("gyroFilter":90,"gyroRange":"250 deg/sec","lateralFilter":100,"longitudinalFilter":100,)"
                      R"("verticalFilter":150},"firmwareVersion":"2.10","kind":"IMU","serialNumber":2301})")
        << QByteArray(R"({"configuration":{"accelRange":"8G","canId":"0x440","canMode":"Compound",)"
                      R"("gyroFilter":70,"gyroRange":"2000 deg/sec","lateralFilter":101,"longitudinalFilter":102,)"
                      R"("verticalFilter":103},"kind":"IMU","serialNumber":2301})")
        << "CAN ID: 0x440 \u2192 0x430\nCAN Mode: Compound \u2192 Standard\n"
           "Gyro Range: 2000 deg/sec \u2192 250 deg/sec\nAccel Range: 8G \u2192 4G\n"
           "Lateral Filter: 101 \u2192 100\nLongitudinal Filter: 102 \u2192 100\n"
           "Vertical Filter: 103 \u2192 150\nGyro Filter: 70 \u2192 90"
        << QStringList({hexFrame(0x008, {0x04, 0x30, 1, hiByte(ki), loByte(ki), 0xff, 0, 0}),
                        hexFrame(0x015, {100, 100, 150, 90, hiByte(ki), loByte(ki), 0, 0})})
        << "Now sending on 0x430 in Standard mode";
}

void TestConfigConfirm::saveChangeLoadSends()
{
    QFETCH(int, family);
    QFETCH(QByteArray, saved);
    QFETCH(QByteArray, change);
    QFETCH(QString, differences);
    QFETCH(QStringList, frames);
    QFETCH(QString, confirmed);
    const Family fam = Family(family);
    const int firstConfig = fam == Baro8 ? 2 : fam == Kv8 ? 4 : 1;
    panels::ModulePanel *panel = addModule(fam, 0x430, firstConfig);
    QVERIFY(panel);
    ModuleConfigMenu *menu = f->window->moduleMenu();
    QTemporaryDir dir;
    const QString path = dir.filePath("module.json");

    QVERIFY(menu->save(panel, path));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(written.readAll()).toJson(QJsonDocument::Compact), saved);
    written.close();

    // Changed and sent since (the file need not name its firmware).
    QVERIFY(panel->applyConfiguration(QJsonDocument::fromJson(change).object()));
    QCOMPARE(sentSinceLastCall().size(), frames.size());

    // Loaded, answered No: nothing goes out and the form keeps the change.
    ModalAnswerer boxes;
    boxes.next(QMessageBox::No);
    QVERIFY(!menu->load(panel, path));
    QVERIFY(sentSinceLastCall().isEmpty());
    QCOMPARE(panel->findChild<QLineEdit *>("_leCanID")->text(), QString("440"));

    // Loaded, answered Yes: Send Config's own frames with the saved values.
    boxes.clear();
    boxes.next(QMessageBox::Yes);
    QVERIFY(menu->load(panel, path));
    QCOMPARE(boxes.boxTitles(), QStringList({"Load configuration"}));
    const QString module = fam == Baro8 ? "Baro8 1201" : fam == Kv8 ? "KV8 3401" : "IMU 2301";
    QCOMPARE(boxes.shown().value(0).text, "Send this configuration to " + module + "?\n\n" + differences);
    QCOMPARE(sentText(), keyed(frames, key(fam)));
    QCOMPARE(panel->findChild<QLineEdit *>("_leCanID")->text(), QString("430"));

    // And the module shows it took.
    QLabel *line = confirmationLine(panel);
    QCOMPARE(line->text(), QString("Sent; waiting for the module on 0x430"));
    deliverReply(fam, 0x430, firstConfig);
    QCOMPARE(line->text(), confirmed);
}

void TestConfigConfirm::badFilesSendNothing_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("refusal"); // the box's text up to "\n\nNothing was sent."

    QTest::newRow("not json") << int(Baro8) << QByteArray("{\"kind\": \"Baro8\", canId")
                              << "The file is not JSON (";
    QTest::newRow("no object") << int(Baro8) << QByteArray("[1, 2]")
                               << "The file is not a module configuration: it holds no JSON object.";
    QTest::newRow("no kind") << int(Baro8) << withField(kSavedBaro, "kind", QJsonValue(), true)
                             << "The file is not a module configuration: it names no module kind.";
    QTest::newRow("other kind") << int(Baro8) << withField(kSavedBaro, "kind", "IMU", true)
                                << "The file holds a configuration for IMU modules, not for Baro8 modules.";
    QTest::newRow("identifier past the range")
        << int(Baro8) << withField(kSavedBaro, "canId", "0x7fc")
        << "The file's CAN ID cannot be used: 0x7fc is not an identifier from 0x0 to 0x7fb.";
    QTest::newRow("identifier not hex") << int(Baro8) << withField(kSavedBaro, "canId", 1072)
                                        << "The file's CAN ID cannot be used: 1072 is not an identifier from 0x0 to 0x7fb.";
    QTest::newRow("unknown mode") << int(Baro8) << withField(kSavedBaro, "canMode", "Current")
                                  << "The file's CAN Mode cannot be used: it is not one of Pressure, Voltage, Both.";
    QTest::newRow("missing field") << int(Baro8) << withField(kSavedBaro, "transmitRate", QJsonValue(QJsonValue::Undefined))
                                   << "The file has no Transmit Rate.";
    QTest::newRow("bad serial") << int(Baro8) << withField(kSavedBaro, "serialNumber", "1201", true)
                                << "The file's serial number cannot be used.";
    QTest::newRow("filter past the range")
        << int(Imu)
        << QByteArray(R"({"configuration":{"accelRange":"4G","canId":"0x430","canMode":"Standard",)"
                      R"("gyroFilter":90,"gyroRange":"250 deg/sec","lateralFilter":256,"longitudinalFilter":100,)"
                      R"("verticalFilter":150},"kind":"IMU","serialNumber":2301})")
        << "The file's Lateral Filter cannot be used: it is not a whole number from 0 to 255.";
}

void TestConfigConfirm::badFilesSendNothing()
{
    QFETCH(int, family);
    QFETCH(QByteArray, file);
    QFETCH(QString, refusal);
    const Family fam = Family(family);
    panels::ModulePanel *panel = addModule(fam, 0x430, fam == Baro8 ? 2 : 1);
    QVERIFY(panel);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.json");
    QVERIFY(writeFile(path, file));
    sentSinceLastCall();

    ModalAnswerer boxes;
    boxes.next(QMessageBox::Ok);
    QVERIFY(!f->window->moduleMenu()->load(panel, path));
    QCOMPARE(boxes.boxTitles(), QStringList({"Load configuration"}));
    QCOMPARE(boxes.shown().value(0).icon, QMessageBox::Warning);
    const QString text = boxes.shown().value(0).text;
    QVERIFY2(text.startsWith(refusal) && text.endsWith("\n\nNothing was sent."), qPrintable(text));
    QVERIFY(sentSinceLastCall().isEmpty());
    QCOMPARE(panel->findChild<QLineEdit *>("_leCanID")->text(), QString("430"));
}

void TestConfigConfirm::otherModulesFileIsADifference()
{
    panels::ModulePanel *panel = addModule(Baro8, 0x430, 2);
    QVERIFY(panel);
    QTemporaryDir dir;
    const QString path = dir.filePath("other.json");
    QVERIFY(writeFile(path, withField(withField(kSavedBaro, "serialNumber", 1202, true), "canId", "0x440")));
    sentSinceLastCall();

    const QString question = "This file was saved from another module. Send its configuration to Baro8 "
                             "1201 anyway?\n\nSerial number: 1201 \u2192 1202 (saved from another module; "
                             "the serial number is not sent)\nCAN ID: 0x430 \u2192 0x440";
    ModalAnswerer boxes;
    boxes.next(QMessageBox::No);
    QVERIFY(!f->window->moduleMenu()->load(panel, path));
    QCOMPARE(boxes.shown().value(0).text, question);
    QVERIFY(sentSinceLastCall().isEmpty());

    // Anyway: this module's own serial number goes out, as Send Config sends it.
    boxes.next(QMessageBox::Yes);
    QVERIFY(f->window->moduleMenu()->load(panel, path));
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(sentText(), keyed({hexFrame(0x009, {0x04, 0x40, 2, hiByte(kBaroSerial), loByte(kBaroSerial), 0, 0, 0})},
                               key(Baro8)));
}

void TestConfigConfirm::moduleMenuSavesThroughTheDialog()
{
    QMenuBar *bar = f->window->menuBar();
    QStringList titles;
    for (QAction *a : bar->actions())
        titles << a->text();
    QCOMPARE(titles.mid(titles.indexOf("&Recording"), 3), QStringList({"&Recording", "&Module", "&Help"}));
    QMenu *menu = f->window->moduleMenu()->menu();
    QAction *save = menu->findChild<QAction *>("actSaveConfiguration");
    QAction *load = menu->findChild<QAction *>("actLoadConfiguration");
    QVERIFY(save && load);

    panels::ModulePanel *panel = addModule(Baro8, 0x430, 2);
    QVERIFY(panel);
    f->tabs()->setCurrentIndex(0); // the bus tab has no configuration
    emit menu->aboutToShow();
    QVERIFY(!save->isEnabled() && !load->isEnabled());
    f->tabs()->setCurrentWidget(panel);
    emit menu->aboutToShow();
    QVERIFY(save->isEnabled() && load->isEnabled());

    QTemporaryDir dir;
    const QString path = dir.filePath("Baro8-1201.json");
    ModalAnswerer boxes;
    boxes.nextDialog(ModalAnswerer::chooseFile(path));
    save->trigger();
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(saved.readAll()).toJson(QJsonDocument::Compact), QByteArray(kSavedBaro));
    QCOMPARE(QDir(f->window->workspace()->configurationFolder()), QDir(dir.path()));
    sentSinceLastCall();

    // Loaded as it was saved: nothing differs, and Yes sends it again.
    boxes.nextDialog(ModalAnswerer::chooseFile(path));
    boxes.next(QMessageBox::Yes);
    load->trigger();
    QCOMPARE(boxes.shown().value(2).text, QString("Send this configuration to Baro8 1201?\n\n"
                                                  "Nothing differs from what the tab shows."));
    QCOMPARE(sentSinceLastCall().size(), 1);
}

QTEST_MAIN(TestConfigConfirm)
#include "tst_configconfirm.moc"
