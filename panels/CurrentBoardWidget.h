#pragma once

// Tab of a 6-channel current board: its configuration over the bus, keep-alive, commands and live plots.

#include "devices/CurrentBoard.h"
#include "panels/ModulePanel.h"

#include <QTimer>

class CANMessage;

namespace Ui {
class CurrentBoardWidget;
}

class CurrentBoardWidget : public panels::RecordPanel<CurrentBoard>
{
    Q_OBJECT

public:
    // Where the board's configuration exchange stands. Step 5 does not exist.
    enum ConfigurationStep : qint32 {
        StepStart = 0,
        StepBusSpeedRequested = 1,
        StepCanIdRequested = 2,
        StepFiltersRequested = 3,
        StepConfigurationSent = 4,
        StepFiltersSent = 6,
        StepZeroSent = 7,
        StepIdle = 8,
    };

    CurrentBoardWidget(CANControl *controller, quint16 sessionKey, QWidget *parent = nullptr);
    ~CurrentBoardWidget() override;

    // The record is not owned. Null also stops the keep-alive, and every button, slot
    // and frame becomes a no-op. The window must detach the panel before it deletes
    // the record.
    void setDevice(CurrentBoard *record) override;

    void stopKeepAlive();
    bool isS550() const;
    ConfigurationStep configurationStep() const { return m_step; }

    // Every frame the record accepts: the board's replies, its data and status frames
    // and its flash-mode notice.
    void handleMessage(const CANMessage &frame);

    // The seven rows as plotted: "Channel 1 (A)" to "Channel 6 (A)", "CPU Load (%)".
    panels::ReadingsTable readings(panels::ReadingsSpan span) const override;

protected:
    // Save and load: what Send Config sends (the filters go with Update Filters and are
    // not part of it), while the board is idle and its configuration told.
    const Device *boundRecord() const override;
    QVector<panels::ConfigField> configurationFields() const override;
    void sendFormConfiguration() override { on__pbSendConfig_clicked(); }

signals:
    void setSerialNumberChanged(int serialNumber);
    void adapterChanged();
    void flashMode();

private slots:
    void on__pbSendConfig_clicked();
    void on__pbZero_clicked();
    void on__pbSendFilter_clicked();
    void on__sbCh1_valueChanged(double value);
    void on__sbCh2_valueChanged(double value);
    void on__sbCh3_valueChanged(double value);
    void on__sbCh4_valueChanged(double value);
    void on__sbCh5_valueChanged(double value);
    void on__sbCh6_valueChanged(double value);
    void on__pbFlash_clicked();
    void on__sbScaleMin_valueChanged(double value);
    void on__sbGraphScale_valueChanged(double value);
    void onKeepAliveTimer();

private:
    void handleReply(const CurrentBoard::Reply &reply);
    void handleAck(bool s550);
    void switchToS550();
    void plotChannels(const CANMessage &frame);
    void plotChannelsFiveAndSix(const CANMessage &frame);
    void showStatus(const CANMessage &frame);
    void enterFlashMode();

    // Commands go to the board's host-to-device identifier; false when the board's
    // identifiers do not fit in 29 bits, so nothing of the action may go out.
    bool canCommand() const;
    // canCommand() for a button the technician pressed: when the board's identifiers do
    // not fit, says so in a box, since otherwise the button would seem dead.
    bool canCommandOrSayWhy();
    void sayIdentifiersDoNotFit();
    void sendCommand(CurrentBoard::Command command);
    void send(const CANMessage &msg);
    // Asks a Yes/No question; the box dies with the panel if the panel goes first.
    bool askYesNo(const QString &title, const QString &text);
    void showWarning(const QString &title, const QString &text);
    void setRowsRange(double min, double max);
    void setSendButtonsEnabled(bool enabled);

    Ui::CurrentBoardWidget *m_ui;
    panels::ThrottleStamp m_plotStamp;
    panels::ThrottleStamp m_redrawStamp;
    ConfigurationStep m_step = StepStart;
    QTimer *m_keepAlive = nullptr;
    // The S550 type the board last reported (0 to 7), sent back when the combo box
    // has no item for it.
    quint8 m_reportedS550Type = 0;
};
