#pragma once

// The whole program against the simulated bench: an in-process bench on the
// test's own port, the real window, controller thread and virtual bus.

#include "Bench.h"
#include "BenchBuilder.h"

#include "support/BusControls.h"

#include "app/Manager.h"
#include "devices/Device.h"
#include "pcan/QtCanBusBackend.h"

#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <memory>

class BenchFixture
{
public:
    explicit BenchFixture(quint16 port)
        : m_port(port)
    {
    }

    ~BenchFixture()
    {
        window.reset();
        guard.reset();
        bench.stop();
    }

    bool addModules(const QStringList &descriptions)
    {
        for (const QString &d : descriptions) {
            QString why;
            if (!sim::BenchBuilder::addModule(bench, d, &why)) {
                qWarning() << "bad module" << d << why;
                return false;
            }
        }
        return true;
    }

    // Starts the bench, opens the window and presses Refresh and Initialize on the
    // virtual channel.
    bool start()
    {
        QString why;
        if (!bench.start(m_port, QStringLiteral("127.0.0.1"), &why)) {
            qWarning() << "bench did not start:" << why;
            return false;
        }
        std::shared_ptr<pcan::Backend> bus =
            std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), m_port);
        if (wrapBackend)
            bus = wrapBackend(bus);
        guard = std::make_unique<pcan::ScopedBackend>(bus);
        window = std::make_unique<Manager>();
        window->resize(1280, 900);
        window->show();
        if (beforeInitialize)
            beforeInitialize(*window);
        return pavex::test::initializeChannel(*window);
    }

    // Adds one module, starts as start() does and returns the simulated module of that
    // serial number; null when the module is refused or not found, or nothing starts.
    template<typename Module>
    Module *startWith(const QString &description, quint32 serial)
    {
        if (!addModules({description}))
            return nullptr;
        auto *module = bench.find<Module>(serial);
        if (!module) {
            qWarning() << "no module of serial" << serial << "in" << description;
            return nullptr;
        }
        return start() ? module : nullptr;
    }

    QTabWidget *tabs() const { return window->findChild<QTabWidget *>("_tabs"); }

    QWidget *tabStartingWith(const QString &prefix) const
    {
        for (int i = 1; i < tabs()->count(); ++i) {
            if (tabs()->tabText(i).startsWith(prefix))
                return tabs()->widget(i);
        }
        return nullptr;
    }

    template<typename Record>
    Record *record() const
    {
        for (Device *d : window->devices()) {
            if (auto *r = dynamic_cast<Record *>(d))
                return r;
        }
        return nullptr;
    }

    sim::Bench bench;
    // Set before start() to put a backend of the test's between the window and the
    // virtual bus.
    std::function<std::shared_ptr<pcan::Backend>(std::shared_ptr<pcan::Backend>)> wrapBackend;
    // Set before start() to do something in the window before Initialize is pressed.
    std::function<void(Manager &)> beforeInitialize;
    std::unique_ptr<pcan::ScopedBackend> guard;
    std::unique_ptr<Manager> window;

private:
    quint16 m_port;
};
