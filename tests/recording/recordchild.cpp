// A recording process for the kill test: joins the virtual bus on the given port,
// records everything it hears into the given file, and prints how many frames it
// has handed to the recorder and how many of those the recorder gave up for want of
// disk, every 20 ms, until it is killed.
//
//   pavex-test-recordchild PORT FILE

#include "can/CANControl.h"
#include "pcan/Backend.h"
#include "pcan/QtCanBusBackend.h"
#include "recording/Recorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace {

class CountingTap : public can::FrameTap
{
public:
    explicit CountingTap(recording::Recorder &recorder)
        : m_recorder(recorder)
    {
    }
    void tap(const can::TraceFrame &frame) override
    {
        m_recorder.tap(frame);
        m_count.fetch_add(1, std::memory_order_relaxed);
    }
    qint64 count() const { return m_count.load(std::memory_order_relaxed); }

private:
    recording::Recorder &m_recorder;
    std::atomic<qint64> m_count{0};
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: %s PORT FILE\n", argv[0]);
        return 2;
    }
    pcan::ScopedBackend bus(std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"),
                                                                    quint16(args[1].toUInt())));
    CANControl controller;
    int channel = -1;
    for (int i = 0; i < CANControl::kChannelCount; ++i) {
        if (controller.channelAvailable(i))
            channel = i; // the virtual bus comes after any adapter
    }
    if (channel < 0 || !controller.initialize(channel)) {
        std::fprintf(stderr, "no virtual bus on port %s\n", qPrintable(args[1]));
        return 1;
    }
    recording::Recorder recorder([&controller] { return controller.tapTime(); });
    CountingTap counter(recorder);
    recording::RecordingOptions options;
    options.path = args[2];
    QString why;
    if (!recorder.start(options, &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    controller.setFrameTap(&counter);
    controller.start();

    QElapsedTimer clock;
    clock.start();
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        std::printf("%lld %lld %lld\n", static_cast<long long>(clock.elapsed()),
                    static_cast<long long>(counter.count()), static_cast<long long>(recorder.status().lost));
        std::fflush(stdout);
    });
    report.start(20);
    return app.exec();
}
