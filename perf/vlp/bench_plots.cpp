// How long one live redraw of a busy panel takes: 8 rows, each holding 20 s of samples
// at 1000 Hz, redrawn at 1920 x 1080 the way a panel's redraw tick does it.

#include "vlp/PlotItem.h"
#include "vlp/PlotView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRows = 8;
constexpr int kRate = 1000;
constexpr double kWindow = 20.0;
constexpr int kRuns = 60;
constexpr double kFrameBudgetMs = 33.0;
// A whole window drawn afresh should fit in one frame at 60 Hz.
constexpr double kFreshBudgetMs = 16.0;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void fill(vlp::PlotView &view)
{
    const QVector<QColor> palette{{255, 255, 0}, {102, 255, 102}, {255, 0, 102}, {204, 0, 204},
                                  {0, 204, 255}, {0, 153, 204},  {255, 0, 0},   {0, 255, 0}};
    view.setKeyToggleEnabled(false);
    for (int i = 0; i < kRows; ++i) {
        view.addPlot();
        vlp::PlotItem *row = view.plot(i);
        row->addSeries();
        row->setSeriesRange(0, -1.2, 1.2);
        row->setSeriesDecimals(0, 3);
        row->setSeriesColor(0, palette[i]);
        row->setGridLines(3, 1);
        row->setSeriesLabel(0, QStringLiteral("Channel %1").arg(i + 1));
        row->selectAxisSeries(0);
        row->setMargin(8.0);
        row->layoutLabels();
    }
    view.alignAxes();
    view.setTimeAxisVisible(false);

    const int samples = int(kWindow * kRate);
    for (int i = 0; i < kRows; ++i) {
        for (int k = 0; k <= samples; ++k) {
            const double t = double(k) / kRate;
            // A noisy sine, so every pixel column has a spread of values to average.
            const double v = std::sin(t * (1.0 + i)) + 0.1 * std::sin(t * 997.0);
            view.plot(i)->addSample(0, t, v, k == samples);
        }
    }
}

// With scroll, what a live panel's tick costs; without, a redraw of the whole window,
// as after a resize, a rescale or a zoom (the window's length changes a little every
// time, which is what makes the rows draw everything afresh).
// With paint, the repaint that follows in the event loop is timed too.
double timeRefreshes(vlp::PlotView &view, bool scroll, bool paint = false)
{
    std::vector<double> ms;
    QElapsedTimer timer;
    double now = kWindow;
    for (int run = 0; run < kRuns; ++run) {
        if (!scroll)
            view.setTimeRange(0.0, kWindow * (1.0 + 1e-6 * (run % 2)), false);
        if (scroll) {
            // What a live panel does every tick: 33 ms of new samples, trim, rescroll.
            for (int i = 0; i < kRows; ++i) {
                for (int k = 1; k <= 33; ++k)
                    view.plot(i)->addSample(0, now + k / 1000.0, std::sin(now + k), k == 33);
            }
            now += 0.033;
        }
        timer.start();
        if (scroll) {
            view.trimBefore(now - kWindow);
            view.setTimeRange(now - kWindow, now, false);
        }
        view.refresh();
        if (paint)
            view.repaint();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(ms);
}

} // namespace

int main(int argc, char *argv[])
{
    // The per-redraw timing lines would cost more than the redraw itself.
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.vlp.debug=false"));
    QApplication app(argc, argv);

    vlp::PlotView view;
    fill(view);
    view.resize(1920, 1080);
    view.show();
    QApplication::processEvents();
    view.setTimeRange(0.0, kWindow, false);
    view.refresh(); // first draw makes the pixmaps and the grids

    std::printf("vlp refresh, %d rows x %d samples (%.0f s at %d Hz), 1920x1080, median of %d:\n", kRows,
                int(kWindow * kRate) + 1, kWindow, kRate, kRuns);
    // 2 px is what most panels draw with, 1 px the pressure panel; thick pens cost a
    // stroker pass in the raster engine, so both are worth knowing.
    for (double width : {2.0, 1.0}) {
        view.setLineWidth(width);
        const double still = timeRefreshes(view, false);
        const double live = timeRefreshes(view, true);
        const double painted = timeRefreshes(view, true, true);
        std::printf("  line width %.0f: whole window drawn afresh %7.2f ms  (%5.1f%% of %.0f ms)\n", width, still,
                    100.0 * still / kFreshBudgetMs, kFreshBudgetMs);
        std::printf("  line width %.0f: live tick (trim, range, refresh) %7.2f ms  (%5.1f%% of a %.0f ms frame)\n",
                    width, live, 100.0 * live / kFrameBudgetMs, kFrameBudgetMs);
        std::printf("  line width %.0f: live tick with the paint %7.2f ms  (%5.1f%% of a %.0f ms frame)\n", width,
                    painted, 100.0 * painted / kFrameBudgetMs, kFrameBudgetMs);
    }
    return 0;
}
