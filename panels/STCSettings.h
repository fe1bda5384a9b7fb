#pragma once

// Asks for the two bit rates of a Rev E serial/CAN converter: its CAN bit rate
// and its RS232 baud rate.

#include "panels/FormDialog.h"

class QComboBox;

class STCSettings : public panels::FormDialog
{
    Q_OBJECT

public:
    explicit STCSettings(QWidget *parent = nullptr);

    // Index 0 1M, 1 500K, 2 250K; -1 without a selection.
    int canBaudIndex() const;
    // Index 0 19200, 1 38400, 2 57600, 3 115200; -1 without a selection.
    int rsBaudIndex() const;

private:
    QComboBox *m_canBaud = nullptr;
    QComboBox *m_rsBaud = nullptr;
};
