#include "app/Manager.h"

#include "app/ProductRevisionDialog.h"
#include "can/CANControl.h"
#include "ui_Manager.h"

#include <QMessageBox>

#include <cstdlib>

Manager::Manager(QWidget *parent)
    : QMainWindow(parent)
    , m_form(new Ui::Manager)
{
    m_form->setupUi(this);
    connect(m_form->_tabs, &QTabWidget::tabCloseRequested, this, &Manager::tabCloseRequested);

    m_controller = new CANControl;
    m_controller->setBaud(0);
    connect(m_controller, &CANControl::message, this, &Manager::canMessage);
    connect(m_controller, &CANControl::quit, this, &Manager::canQuit);
    connect(m_controller, &CANControl::error, this, &Manager::canError);

    m_connected = false;
    m_currentChannel = 0;
    // Never seeded on purpose: modules and earlier runs see the same keys every run.
    for (int i = 0; i < 4; ++i)
        m_sessionKey[i] = quint16((std::rand() % 10000) + 5000 + 10000 * i);
    m_discoveryStep = 0;

    m_discoveryTimer.setSingleShot(false);
    m_discoveryTimer.setInterval(100);
    connect(&m_discoveryTimer, &QTimer::timeout, this, &Manager::onDiscoveryTimer);
    m_timeoutTimer.setSingleShot(false);
    m_timeoutTimer.setInterval(500);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &Manager::onTimeoutTimer);
    m_timeoutTimer.start();

    m_mainClock.start();

    setWindowTitle(QStringLiteral("%1 v%2.%3.%4").arg(windowTitle()).arg(2).arg(0).arg(5));
}

Manager::~Manager()
{
    m_discoveryTimer.stop();
    m_timeoutTimer.stop();
    m_controller->stop();
    m_controller->wait();
    delete m_form;
    m_form = nullptr;
    delete m_controller;
    m_controller = nullptr;
}

quint16 Manager::sessionKey(int family) const
{
    return family >= 0 && family < 4 ? m_sessionKey[family] : 0;
}

double Manager::now() const
{
    return m_mainClock.elapsed() / 1000.0;
}

void Manager::on__pbCANChannelsRefresh_clicked()
{
    m_form->_cmbCANChannels->clear();
    for (int i = 0; i < CANControl::kChannelCount; ++i) {
        if (m_controller->channelAvailable(i))
            m_form->_cmbCANChannels->addItem(QStringLiteral("Channel %1").arg(i + 1));
    }
}

void Manager::on__pbCANEnable_clicked()
{
    if (m_connected) {
        releaseConnection();
        return;
    }
    if (m_form->_cmbCANChannels->count() == 0)
        return;
    m_controller->setBaud(m_form->_cmbPCanBaud->currentIndex());
    const QStringList pieces = m_form->_cmbCANChannels->currentText().split(QLatin1Char(' '));
    const int index = pieces.value(1).toInt() - 1;
    if (!m_controller->initialize(index))
        return;
    if (!m_controller->isRunning()) {
        m_controller->setReceive(true);
        m_controller->start();
    }
    m_currentChannel = index;
    m_form->_pbCANEnable->setText(tr("Release"));
    m_connected = true;
    m_discoveryTimer.start();
}

void Manager::releaseConnection()
{
    m_connected = false;
    m_form->_pbCANEnable->setText(tr("Initialize"));
    m_discoveryTimer.stop();
    const QList<int> open = m_controller->initialisedChannels();
    for (int index : open)
        m_controller->release(index);
    m_controller->stop();
    m_form->_lblStatus->setText(QStringLiteral("Off"));
}

void Manager::on__cmbPCanBaud_currentIndexChanged(int)
{
    if (!m_connected)
        return;
    QMessageBox::information(this, tr("Baud Rate"),
                             tr("Connection to PCan is currently active -- baud rate change will "
                                "be applied next time you initialize the device."),
                             QMessageBox::Ok);
}

void Manager::canError(int, QString err)
{
    m_form->_lblStatus->setText(err);
    if (err != QLatin1String("OK") && m_connected) {
        releaseConnection();
        m_controller->setReceive(false);
        m_controller->stop();
    }
}

void Manager::canMessage(int, CANMessage)
{
}

void Manager::canQuit()
{
    m_form->_lblStatus->setText(QStringLiteral("QUIT"));
    if (m_connected)
        releaseConnection();
}

void Manager::onDiscoveryTimer()
{
}

void Manager::onTimeoutTimer()
{
}

void Manager::tabCloseRequested(int)
{
}

void Manager::serialNumberChanged(int)
{
}

void Manager::adapterChanged()
{
}

void Manager::flashWidgetTimedout()
{
}

void Manager::flashWidgetUpdateTitle(QString)
{
}

void Manager::on_actRevisionInfo_triggered()
{
    ProductRevisionDialog dialog(this);
    dialog.exec();
}
