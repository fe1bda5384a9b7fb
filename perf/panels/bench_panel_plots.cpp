// What one live redraw of each module panel's plots costs, against how often the panel
// redraws: the panels are the real ones, made by the window from discovery replies,
// so rows, pens, grids and labels are theirs; each row holds a full time window of
// samples at the rate the panel's sample throttle lets them in, and is redrawn the way
// the panel's redraw tick does it, in a 1920 x 1080 window.

#include "support/ScriptedBus.h"

#include "app/Manager.h"
#include "support/WindowFrames.h"
#include "devices/Device.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotSurface.h"
#include "vlp/PlotView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int kRuns = 60;

using pavex::test::deliverToWindow;
using pavex::test::hiByte;
using pavex::test::loByte;

CANMessage frame(quint32 id, std::initializer_list<int> bytes)
{
    return pavex::test::bytesFrame(id, bytes);
}

void deliver(Manager &window, const CANMessage &msg)
{
    deliverToWindow(window, msg);
}

double spinValue(QWidget *panel, const char *name)
{
    auto *box = panel->findChild<QAbstractSpinBox *>(QLatin1String(name));
    return box ? box->property("value").toDouble() : 0.0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One panel as it draws: its rows, the sample spacing its throttle allows at a
// 1000 Hz feed, its time window, its redraw period, and how its tick sets the range.
struct PanelCase
{
    DeviceKind kind;
    const char *name;
    double sampleSeconds;
    double windowSeconds;
    double periodMs;
    bool recomputeTicks;
    std::function<std::pair<double, double>(QWidget *, int row)> range;
};

} // namespace

int main(int argc, char *argv[])
{
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.*.debug=false\npavex.*.info=false"));
    QApplication app(argc, argv);
    qRegisterMetaType<CANMessage>("CANMessage");

    ScriptedBus scripted; // the window's bus: nothing reaches hardware
    Manager window;
    window.resize(1920, 1080);
    window.show();
    QApplication::processEvents();

    // Discovery replies, as the modules send them: a pressure module at 1000 Hz in
    // mode Both, an IMU (2 g, 250 deg/s) with both configuration parts, a temperature
    // module in degrees Celsius, a current board.
    const quint16 baroKey = window.sessionKey(0), kv8Key = window.sessionKey(1), imuKey = window.sessionKey(2);
    deliver(window, frame(0x006, {hiByte(0x100), loByte(0x100), 0x00 | (2 << 3), 160, 0, 11, hiByte(baroKey), loByte(baroKey)}));
    deliver(window, frame(0x007, {hiByte(0x200), loByte(0x200), 0, 0, 12, 210, hiByte(imuKey), loByte(imuKey)}));
    deliver(window, frame(0x014, {0, 0, 0, 0, 12, 0, hiByte(imuKey), loByte(imuKey)}));
    deliver(window, frame(0x014, {1, 0, 0, 0, 0, 12, hiByte(imuKey), loByte(imuKey)}));
    deliver(window, frame(0x008, {hiByte(0x300), loByte(0x300), 4, 160, 0, 13, hiByte(kv8Key), loByte(kv8Key)}));
    CANMessage coolbro = CANMessage::make(0x012);
    std::memcpy(coolbro.data, "COOLBRO", 7);
    coolbro.setChecksum();
    deliver(window, coolbro);
    QApplication::processEvents();

    const auto symmetric = [](const char *spin, double fallback) {
        return [spin, fallback](QWidget *panel, int) {
            const double s = spin ? spinValue(panel, spin) : fallback;
            return std::make_pair(-s, s);
        };
    };
    const std::vector<PanelCase> cases{
        {DeviceKind::Baro, "pressure module, 8 rows", 0.017, 20.0, 33.0, false, symmetric("_sbGraphScale", 0)},
        {DeviceKind::IMU, "IMU, 6 rows", 0.017, 10.0, 33.0, false,
         [](QWidget *, int row) { return row < 3 ? std::make_pair(-2.0, 2.0) : std::make_pair(-250.0, 250.0); }},
        {DeviceKind::KV8, "temperature module, 8 rows", 0.026, 30.0, 60.0, true,
         [](QWidget *panel, int) {
             const double a = spinValue(panel, "_sbScaleMin"), b = spinValue(panel, "_sbGraphScale");
             return std::make_pair(std::min(a, b), std::max(a, b));
         }},
        {DeviceKind::CurrentBoard, "current board, 7 rows", 0.017, 10.0, 33.0, false,
         [](QWidget *panel, int row) {
             return row == 6 ? std::make_pair(0.0, 100.0)
                             : std::make_pair(spinValue(panel, "_sbScaleMin"), spinValue(panel, "_sbGraphScale"));
         }},
    };

    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("_tabs"));
    std::printf("panel plots, live redraw at 1920x1080 (the window), median of %d redraws:\n", kRuns);
    for (const PanelCase &c : cases) {
        QWidget *panel = nullptr;
        for (Device *d : window.devices()) {
            if (d->kind() == c.kind)
                panel = d->widget;
        }
        vlp::PlotView *view = panel ? panel->findChild<vlp::PlotView *>() : nullptr;
        if (!view) {
            std::printf("  %s: no panel made\n", c.name);
            continue;
        }
        tabs->setCurrentWidget(panel);
        QApplication::processEvents();

        // A full window of noisy signals across most of each row's range, so every
        // pixel column of the trace has a spread to draw.
        const int rows = view->plotCount();
        const int samples = int(c.windowSeconds / c.sampleSeconds);
        double now = 0.0;
        const auto addSamples = [&](int count) {
            for (int k = 0; k < count; ++k) {
                now += c.sampleSeconds;
                for (int r = 0; r < rows; ++r) {
                    const auto range = c.range(panel, r);
                    const double mid = (range.first + range.second) / 2, half = (range.second - range.first) / 2;
                    const double v = mid + half * (0.7 * std::sin(now * (0.5 + r)) + 0.2 * std::sin(now * 377.0 + r));
                    view->plot(r)->addSample(0, now, v, k == count - 1);
                }
            }
        };
        addSamples(samples);
        const int perTick = std::max(1, int(std::lround(c.periodMs / 1000.0 / c.sampleSeconds)));

        std::vector<double> tick, painted;
        QElapsedTimer timer;
        for (int run = 0; run < kRuns + 5; ++run) {
            addSamples(perTick);
            timer.start();
            if (c.recomputeTicks) {
                view->setTimeRange(now - c.windowSeconds, now, true);
                view->trimBefore(now - c.windowSeconds);
            } else {
                view->trimBefore(now - c.windowSeconds);
                view->setTimeRange(now - c.windowSeconds, now, false);
            }
            view->refresh();
            const double tickMs = timer.nsecsElapsed() / 1e6;
            view->repaint(); // what the update() after it costs once the event loop paints
            const double paintMs = timer.nsecsElapsed() / 1e6;
            if (run >= 5) { // the first few make pixmaps and grids
                tick.push_back(tickMs);
                painted.push_back(paintMs);
            }
        }
        // The temperature panel recomputes its time-axis ticks on every redraw; the
        // same redraw without that shows what the recomputation costs.
        std::vector<double> kept;
        if (c.recomputeTicks) {
            for (int run = 0; run < kRuns; ++run) {
                addSamples(perTick);
                timer.start();
                view->setTimeRange(now - c.windowSeconds, now, false);
                view->trimBefore(now - c.windowSeconds);
                view->refresh();
                kept.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        // The whole window drawn afresh, as on the first redraw after a resize, a
        // rescale or a zoom (a window length that differs a little each time forces it).
        std::vector<double> afresh;
        for (int run = 0; run < kRuns; ++run) {
            addSamples(perTick);
            timer.start();
            view->trimBefore(now - c.windowSeconds);
            view->setTimeRange(now - c.windowSeconds * (1.0 + 1e-6 * (run % 2)), now, false);
            view->refresh();
            afresh.push_back(timer.nsecsElapsed() / 1e6);
        }
        const double t = median(tick), p = median(painted);
        std::printf("  %-28s %d samples a row (%.0f s at %.0f Hz), view %dx%d, line width %.0f px, every %.0f ms:\n", c.name,
                    samples, c.windowSeconds, 1.0 / c.sampleSeconds, view->width(), view->height(),
                    view->plot(0)->surface()->lineWidth(), c.periodMs);
        std::printf("    redraw tick %6.2f ms (%5.1f%% of the period), with the paint %6.2f ms (%5.1f%%) "
                    "(target under 10%%)\n",
                    t, 100.0 * t / c.periodMs, p, 100.0 * p / c.periodMs);
        std::printf("    whole window drawn afresh %6.2f ms (%5.1f%% of the period), once after a resize, "
                    "rescale or zoom\n",
                    median(afresh), 100.0 * median(afresh) / c.periodMs);
        if (!kept.empty())
            std::printf("    (the same tick keeping the time-axis ticks: %.2f ms, %.1f%%)\n", median(kept),
                        100.0 * median(kept) / c.periodMs);
    }
    return 0;
}
