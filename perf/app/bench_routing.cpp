// What one received frame costs the GUI thread: the window's routing, the record's
// decoding and the panel's entry point, for the frames a busy bus carries (a pressure
// module at 1000 Hz sending pressures and voltages, an IMU, a temperature module, a
// current board, and frames of other nodes nobody here owns). The modules are the
// simulated bench's, found by the window's own discovery over an in-memory bus; their
// traffic is recorded once and then replayed straight into the window's routing slot,
// so only the GUI thread's share is timed.

#include "Bench.h"
#include "BenchBuilder.h"
#include "SimModule.h"

#include "support/BusControls.h"
#include "support/ModalAnswerer.h"
#include "support/ScriptedBus.h"

#include "app/Manager.h"
#include "can/CANControl.h"
#include "devices/Device.h"
#include "panels/BaroWidget.h"
#include "panels/IMUTabWidget.h"
#include "panels/KV8TabWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double kFullBusFrames = 9009.0;
constexpr qint64 kRecordMs = 2000;

struct Timed
{
    qint64 ms;
    CANMessage msg;
};

CANMessage toMessage(const QCanBusFrame &f, qint64 ms)
{
    const QByteArray payload = f.payload();
    return CANMessage(f.frameId(), quint8(payload.size()), f.hasExtendedFrameFormat() ? 0x02 : 0x00,
                      reinterpret_cast<const quint8 *>(payload.constData()), ms);
}

sim::Frame toSimFrame(const pcan::Msg &m)
{
    sim::Frame f;
    f.id = m.ID;
    f.extended = (m.MSGTYPE & 0x02) != 0;
    f.length = m.LEN;
    for (int i = 0; i < m.LEN && i < 8; ++i)
        f.d[size_t(i)] = m.DATA[i];
    return f;
}

void deliver(Manager *window, const CANMessage &msg)
{
    QMetaObject::invokeMethod(window, "canMessage", Qt::DirectConnection, Q_ARG(int, 0), Q_ARG(CANMessage, msg));
}

bool everyPanelMade(const Manager *window)
{
    int made = 0;
    for (const Device *d : window->devices()) {
        // An IMU's panel takes no data until its configuration has come in.
        if (d->widget && (d->kind() != DeviceKind::IMU || d->configReceived))
            ++made;
    }
    return made >= 4;
}

bool ownedByARecord(const Manager *window, quint32 id)
{
    for (const Device *d : window->devices()) {
        if (d->acceptsIdentifier(id))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.*.debug=false\npavex.*.info=false\nsim.*=false"));
    QApplication app(argc, argv);
    qRegisterMetaType<CANMessage>("CANMessage");
    const QStringList args = app.arguments();
    const int argIndex = args.indexOf(QStringLiteral("--seconds"));
    const double busSeconds = argIndex >= 0 ? args.value(argIndex + 1).toDouble() : 120.0;

    ScriptedBus scripted;
    Manager window;
    window.resize(1920, 1080);
    window.show();

    // Any box would hold the run up; none is expected, so say so if one comes.
    ModalAnswerer boxes;
    boxes.setPollInterval(50);
    boxes.setFallback(&ModalAnswerer::declineAndReport);

    scripted.bus->setAvailable(0, true);
    if (!pavex::test::initializeChannel(window)) {
        std::fprintf(stderr, "the window did not connect to the in-memory bus\n");
        return 1;
    }

    sim::Bench modules; // never started: its modules are driven by hand below
    const QStringList descriptions{QStringLiteral("baro,serial=1,id=100,mode=both,rate=1000"), QStringLiteral("imu"),
                                   QStringLiteral("kv8"), QStringLiteral("current")};
    for (const QString &d : descriptions) {
        QString why;
        if (!sim::BenchBuilder::addModule(modules, d, &why)) {
            std::fprintf(stderr, "bad module %s: %s\n", qPrintable(d), qPrintable(why));
            return 1;
        }
    }
    std::vector<Timed> sent;
    qint64 simMs = 0;
    for (sim::SimModule *m : modules.modules()) {
        m->attach([&](const QCanBusFrame &f) {
            sent.push_back({simMs, toMessage(f, simMs)});
            return true;
        });
        m->powerUp(0);
    }

    // Discovery in real time: what the window writes goes to the modules, what they
    // send goes to the window.
    QElapsedTimer wall;
    wall.start();
    int relayed = 0;
    while (!everyPanelMade(&window) && wall.elapsed() < 15000) {
        QApplication::processEvents(QEventLoop::AllEvents, 2);
        simMs = wall.elapsed();
        const auto written = scripted.bus->written();
        for (; relayed < written.size(); ++relayed) {
            const sim::Frame f = toSimFrame(written.at(relayed).message);
            for (sim::SimModule *m : modules.modules())
                m->receive(f, simMs);
        }
        for (sim::SimModule *m : modules.modules())
            m->tick(simMs);
        for (const Timed &t : sent)
            deliver(&window, t.msg);
        sent.clear();
    }
    if (!everyPanelMade(&window)) {
        std::fprintf(stderr, "discovery did not make every panel: %d records\n", int(window.devices().size()));
        return 1;
    }

    // The traffic of kRecordMs of bus time, in the order the modules sent it.
    sent.clear();
    const qint64 recordStart = simMs + 1;
    for (simMs = recordStart; simMs < recordStart + kRecordMs; ++simMs) {
        for (sim::SimModule *m : modules.modules())
            m->tick(simMs);
    }
    const size_t moduleFrames = sent.size();

    // Other nodes' frames, one in ten: standard identifiers no record accepts and
    // extended ones that are no announcement. Each is tried once first, and dropped
    // if it makes a record or a tab.
    const QVector<quint32> candidates{0x0200, 0x0201, 0x0333, 0x0555, 0x0700, 0x07F0,
                                      0x18FEF100, 0x18F00400, 0x0CF00300, 0x1CFFAA55};
    QVector<quint32> foreign;
    for (quint32 id : candidates) {
        if (id <= 0x7FF && ownedByARecord(&window, id))
            continue;
        const int records = window.devices().size();
        const int tabs = window.findChild<QTabWidget *>(QStringLiteral("_tabs"))->count();
        CANMessage probe = CANMessage::make(id);
        for (int i = 0; i < 8; ++i)
            probe.data[i] = quint8(0x11 * (i + 1));
        deliver(&window, probe);
        if (window.devices().size() == records
            && window.findChild<QTabWidget *>(QStringLiteral("_tabs"))->count() == tabs)
            foreign << id;
    }
    std::vector<Timed> mix;
    mix.reserve(moduleFrames + moduleFrames / 9 + 1);
    size_t k = 0;
    for (const Timed &t : sent) {
        mix.push_back(t);
        if (++k % 9 == 0 && !foreign.isEmpty()) {
            CANMessage m = CANMessage::make(foreign.at(int(k / 9) % foreign.size()));
            for (int i = 0; i < 8; ++i)
                m.data[i] = quint8(k + i);
            mix.push_back({t.ms, m});
        }
    }
    int perKind[4] = {};
    for (const Timed &t : mix) {
        int kind = 3;
        for (const Device *d : window.devices()) {
            if (t.msg.id <= 0x7FF && d->acceptsIdentifier(t.msg.id)) {
                kind = d->kind() == DeviceKind::Baro ? 0 : d->kind() == DeviceKind::CurrentBoard ? 2 : 1;
                break;
            }
        }
        ++perKind[kind];
    }

    // The panels' throttles run on bus time, so samples and redraws come at the
    // rate they would at this traffic however fast the replay goes. The current
    // board panel keeps its own clock.
    qint64 busMs = 0;
    const auto busClock = [&busMs] { return busMs; };
    for (Device *d : window.devices()) {
        if (auto *p = qobject_cast<BaroWidget *>(d->widget))
            p->setClockSource(busClock);
        else if (auto *p = qobject_cast<IMUTabWidget *>(d->widget))
            p->setClockSource(busClock);
        else if (auto *p = qobject_cast<KV8TabWidget *>(d->widget))
            p->setClockSource(busClock);
    }

    const double mixRate = mix.size() * 1000.0 / kRecordMs;
    std::printf("routing, %zu frames per %lld ms of bus time (%.0f frames/s): pressure module %d, "
                "IMU and temperature module %d, current board %d, other nodes %d (%d identifiers); "
                "4 records, every panel made, window 1920x1080\n",
                mix.size(), (long long)kRecordMs, mixRate, perKind[0], perKind[1], perKind[2], perKind[3],
                int(foreign.size()));

    QTabWidget *tabs = window.findChild<QTabWidget *>(QStringLiteral("_tabs"));
    struct Scenario
    {
        const char *name;
        DeviceKind shown;
        bool anyPanel;
        bool clockRuns;
    };
    // With the panels' clocks held, every frame takes the whole path up to the panels'
    // throttles and no further: the per-frame cost. With them running on bus time, the
    // samples and redraws the throttles let through are spread over the frames.
    const Scenario scenarios[] = {
        {"per frame: routing, decoding, panel entry (panel clocks held, no samples or redraws)", DeviceKind::Baro,
         false, false},
        {"with throttled samples and redraws on bus time, bus-control tab shown (panels hidden)", DeviceKind::Baro,
         false, true},
        {"with throttled samples and redraws on bus time, pressure panel shown", DeviceKind::Baro, true, true}};
    const int reps = std::max(1, int(busSeconds * 1000.0 / kRecordMs));
    qint64 offset = 0;
    for (const Scenario &s : scenarios) {
        tabs->setCurrentIndex(0);
        if (s.anyPanel) {
            for (const Device *d : window.devices()) {
                if (d->kind() == s.shown)
                    tabs->setCurrentWidget(d->widget);
            }
        }
        QApplication::processEvents();
        qint64 ns = 0;
        quint64 frames = 0;
        std::vector<double> perRep;
        for (int r = -1; r < reps; ++r) { // the first pass warms up, untimed
            QElapsedTimer timer;
            timer.start();
            for (const Timed &t : mix) {
                if (s.clockRuns)
                    busMs = offset + t.ms;
                deliver(&window, t.msg);
            }
            const qint64 spent = timer.nsecsElapsed();
            offset += kRecordMs;
            if (r >= 0) {
                ns += spent;
                frames += mix.size();
                perRep.push_back(double(spent) / mix.size());
            }
            QApplication::processEvents(); // paints and timers, untimed
        }
        std::sort(perRep.begin(), perRep.end());
        const double mean = double(ns) / frames;
        const double median = perRep[perRep.size() / 2];
        std::printf("  %s: %llu frames (%.0f s of bus time)\n", s.name, (unsigned long long)frames,
                    reps * kRecordMs / 1000.0);
        std::printf("    %.0f ns per frame mean, %.0f ns median of %d passes: %.0f frames/s, "
                    "headroom %.0f x the 9,009 frames/s of a full bus (target at least 100 x)\n",
                    mean, median, reps, 1e9 / mean, 1e9 / mean / kFullBusFrames);
        std::printf("    GUI thread share at this mix's %.0f frames/s: %.2f%% of a core\n", mixRate,
                    100.0 * mixRate * mean / 1e9);
    }
    return 0;
}
