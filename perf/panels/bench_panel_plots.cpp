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
#include <QMouseEvent>
#include <QPointer>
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
// A whole window drawn afresh (after a resize, rescale or zoom) should fit in one frame
// at 60 Hz, so that such a change never stalls the window while data streams in.
constexpr double kFreshBudgetMs = 16.0;
// What the user sees as a stall: an event (a resize, a rescale, a zoom) taking this long
// to handle and paint.
constexpr double kStallMs = 20.0;
constexpr int kEventRuns = 10;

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

// Counts the plot redraws (PlotSurface::updatePlot) made while it lives, and the time
// they took, from the vlp category's debug lines, which it turns on meanwhile.
class RedrawCount
{
public:
    RedrawCount()
    {
        s_count = 0;
        s_ms = 0.0;
        QLoggingCategory::setFilterRules(QStringLiteral("pavex.*.debug=false\npavex.*.info=false\npavex.vlp.debug=true"));
        m_previous = qInstallMessageHandler(&RedrawCount::handler);
    }
    ~RedrawCount()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QStringLiteral("pavex.*.debug=false\npavex.*.info=false"));
    }
    int count() const { return s_count; }
    double ms() const { return s_ms; }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        static const QString prefix = QStringLiteral("vlp::PlotSurface::updatePlot: ");
        if (msg.startsWith(prefix)) {
            ++s_count;
            s_ms += msg.mid(prefix.size()).toDouble();
        }
    }
    static inline int s_count = 0;
    static inline double s_ms = 0.0;
    QtMessageHandler m_previous = nullptr;
};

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
    // Heard again before every change the event loop handles below: a module silent for
    // a few seconds is dropped, and its panel with it.
    const auto announceModules = [&] {
        deliver(window, frame(0x006, {hiByte(0x100), loByte(0x100), 0x00 | (2 << 3), 160, 0, 11, hiByte(baroKey), loByte(baroKey)}));
        deliver(window, frame(0x007, {hiByte(0x200), loByte(0x200), 0, 0, 12, 210, hiByte(imuKey), loByte(imuKey)}));
        deliver(window, frame(0x014, {0, 0, 0, 0, 12, 0, hiByte(imuKey), loByte(imuKey)}));
        deliver(window, frame(0x014, {1, 0, 0, 0, 0, 12, hiByte(imuKey), loByte(imuKey)}));
        deliver(window, frame(0x008, {hiByte(0x300), loByte(0x300), 4, 160, 0, 13, hiByte(kv8Key), loByte(kv8Key)}));
        CANMessage coolbro = CANMessage::make(0x012);
        std::memcpy(coolbro.data, "COOLBRO", 7);
        coolbro.setChecksum();
        deliver(window, coolbro);
    };
    announceModules();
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
        // Changes made while samples stream in, each handled the way the event loop
        // does it (layout, redraws, paint), then the next tick: the longest of a few.
        const QPointer<vlp::PlotView> alive(view);
        const auto panelAlive = [&] { return !alive.isNull(); };
        const auto eventStall = [&](const std::function<void(int)> &change) {
            double longest = 0.0;
            std::vector<double> after;
            for (int run = 0; run < kEventRuns && panelAlive(); ++run) {
                announceModules();
                addSamples(perTick);
                timer.start();
                change(run);
                QApplication::processEvents();
                longest = std::max(longest, timer.nsecsElapsed() / 1e6);
                addSamples(perTick);
                timer.start();
                view->trimBefore(now - c.windowSeconds);
                view->setTimeRange(now - c.windowSeconds, now, c.recomputeTicks);
                view->refresh();
                view->repaint();
                after.push_back(timer.nsecsElapsed() / 1e6);
            }
            return std::make_pair(longest, median(after));
        };
        // The same change once more, untimed, counting the rows it redraws.
        const auto redrawsOf = [&](const std::function<void(int)> &change) {
            if (!panelAlive())
                return std::make_pair(0, 0.0);
            announceModules();
            addSamples(perTick);
            RedrawCount counted;
            change(0);
            QApplication::processEvents();
            return std::make_pair(counted.count(), counted.ms());
        };
        const auto resize = [&](int run) { window.resize(run % 2 ? QSize(1920, 1080) : QSize(1880, 1040)); };
        const auto resized = eventStall(resize);
        const auto resizeRedraws = redrawsOf(resize);
        window.resize(1920, 1080);
        QApplication::processEvents();
        auto *scaleBox = panel->findChild<QAbstractSpinBox *>(QStringLiteral("_sbGraphScale"));
        std::pair<double, double> rescaled(-1.0, -1.0);
        std::pair<int, double> rescaleRedraws(0, 0.0);
        if (scaleBox) {
            const double scale = scaleBox->property("value").toDouble();
            const auto rescale = [&](int run) {
                scaleBox->setProperty("value", run % 2 ? scale : scale * 1.25);
                // The temperature panel rescales when the edit is finished.
                QMetaObject::invokeMethod(scaleBox, "editingFinished");
            };
            rescaled = eventStall(rescale);
            rescaleRedraws = redrawsOf(rescale);
            scaleBox->setProperty("value", scale);
            QMetaObject::invokeMethod(scaleBox, "editingFinished");
        }
        vlp::PlotSurface *surface = view->plot(0)->surface();
        const auto zoom = [&](int run) {
            // A zoom selection dragged with the right button on the first row.
            const QPointF from(surface->width() * 0.2, 20.0), to(surface->width() * (0.6 + 0.01 * run), 20.0);
            QMouseEvent press(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
            QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::RightButton, Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(surface, &press);
            QApplication::sendEvent(surface, &move);
            QApplication::sendEvent(surface, &release);
        };
        const auto zoomed = eventStall(zoom);
        const auto zoomRedraws = redrawsOf(zoom);

        if (!panelAlive()) {
            std::printf("  %s: the panel went away while its changes were measured\n", c.name);
            continue;
        }
        const double t = median(tick), p = median(painted);
        std::printf("  %-28s %d samples a row (%.0f s at %.0f Hz), view %dx%d, line width %.0f px, every %.0f ms:\n", c.name,
                    samples, c.windowSeconds, 1.0 / c.sampleSeconds, view->width(), view->height(),
                    view->plot(0)->surface()->lineWidth(), c.periodMs);
        std::printf("    redraw tick %6.2f ms (%5.1f%% of the period), with the paint %6.2f ms (%5.1f%%) "
                    "(target under 10%%)\n",
                    t, 100.0 * t / c.periodMs, p, 100.0 * p / c.periodMs);
        const double fresh = median(afresh);
        std::printf("    whole window drawn afresh %6.2f ms (%5.1f%% of %.0f ms, target under 100%%), once after a "
                    "resize, rescale or zoom\n",
                    fresh, 100.0 * fresh / kFreshBudgetMs, kFreshBudgetMs);
        const auto printStall = [&](const char *what, std::pair<double, double> figures,
                                    std::pair<int, double> redraws) {
            if (figures.first < 0.0) {
                std::printf("    %-9s no scale box on this panel\n", what);
                return;
            }
            std::printf("    %-9s longest %6.2f ms handled and painted (%5.1f%% of a %.0f ms stall), next tick "
                        "%5.2f ms; once more: %d row redraws, %.2f ms of it\n",
                        what, figures.first, 100.0 * figures.first / kStallMs, kStallMs, figures.second,
                        redraws.first, redraws.second);
        };
        printStall("resize", resized, resizeRedraws);
        printStall("rescale", rescaled, rescaleRedraws);
        printStall("zoom", zoomed, zoomRedraws);
        if (!kept.empty())
            std::printf("    (the same tick keeping the time-axis ticks: %.2f ms, %.1f%%)\n", median(kept),
                        100.0 * median(kept) / c.periodMs);
    }
    return 0;
}
