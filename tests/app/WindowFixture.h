#pragma once

// A main window on the scripted bus, connected on channel 1, with helpers to hand
// it frames and to read what it sent.

#include "support/BusControls.h"
#include "support/ScriptedBus.h"
#include "support/WindowFrames.h"

#include "app/Manager.h"
#include "devices/Device.h"

#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <initializer_list>
#include <memory>

class WindowFixture : public ScriptedBus
{
public:
    WindowFixture()
        : window(std::make_unique<Manager>())
    {
        window->show();
    }

    ~WindowFixture() { window.reset(); }

    // Refresh, Initialize on the first channel (the only one), and wait for the
    // worker to poll.
    bool connect(int baudIndex = 0)
    {
        bus->setAvailable(0, true);
        window->findChild<QComboBox *>("_cmbPCanBaud")->setCurrentIndex(baudIndex);
        return pavex::test::initializeChannel(*window)
               && QTest::qWaitFor([this] { return bus->readCalls(0) > 0; });
    }

    static CANMessage frame(quint32 id, std::initializer_list<int> bytes, bool extended = false,
                            int length = 8)
    {
        CANMessage m = pavex::test::bytesFrame(id, bytes);
        m.extended = extended;
        m.length = quint8(length);
        return m;
    }

    static CANMessage text(quint32 id, const char *ascii, bool checksum = false)
    {
        CANMessage m = CANMessage::make(id);
        std::fill(std::begin(m.data), std::end(m.data), 0);
        for (int i = 0; i < 8 && ascii[i]; ++i)
            m.data[i] = quint8(ascii[i]);
        if (checksum)
            m.setChecksum();
        return m;
    }

    // Hands the window one received frame, the way the controller's signal does.
    void deliver(const CANMessage &msg) { pavex::test::deliverToWindow(*window, msg); }

    QTabWidget *tabs() const { return window->findChild<QTabWidget *>("_tabs"); }

    QStringList tabTitles() const
    {
        QStringList titles;
        for (int i = 0; i < tabs()->count(); ++i)
            titles << tabs()->tabText(i);
        return titles;
    }

    // Frames written on the bus with this identifier.
    QVector<pcan::Msg> writtenOn(quint32 id) const
    {
        QVector<pcan::Msg> out;
        for (const auto &w : bus->written()) {
            if (w.message.ID == id)
                out.append(w.message);
        }
        return out;
    }

    static QByteArray bytes(const pcan::Msg &m) { return QByteArray(reinterpret_cast<const char *>(m.DATA), m.LEN); }

    template<typename Record>
    QVector<Record *> records() const
    {
        QVector<Record *> out;
        for (Device *d : window->devices()) {
            if (auto *r = dynamic_cast<Record *>(d))
                out.append(r);
        }
        return out;
    }

    std::unique_ptr<Manager> window;
};
