// The bus backend contract against the scripted in-memory bus, with channel 3
// scripted as the one adapter present.

#include "BusBackendContract.h"
#include "pcan/ScriptedBackend.h"
#include "support/TestSupport.h"

#include <QApplication>

class TestScriptedBusBackend : public BusBackendContract
{
    Q_OBJECT

protected:
    void prepare() override
    {
        m_bus = std::make_shared<pcan::ScriptedBackend>();
        m_bus->setAvailable(kChannel, true);
    }
    std::shared_ptr<pcan::Backend> backendUnderTest() override { return m_bus; }
    void release() override { m_bus.reset(); }

    int busChannel() const override { return kChannel; }
    int absentChannel() const override { return 15; }

    void sendFromOtherNode(const pcan::Msg &message) override
    {
        m_bus->queueRead(kChannel, pcan::kOk, message);
    }

    QVector<pcan::Msg> takeSeenByOtherNode(int) override
    {
        // Every node on this bus hears the channel it was written to, and nothing else.
        QVector<pcan::Msg> seen;
        for (const auto &w : m_bus->takeWritten()) {
            if (w.channel == kChannel)
                seen.append(w.message);
        }
        return seen;
    }

private:
    static constexpr int kChannel = 3;
    std::shared_ptr<pcan::ScriptedBackend> m_bus;
};

PAVEX_TEST_MAIN(TestScriptedBusBackend)
#include "tst_busbackend_scripted.moc"
