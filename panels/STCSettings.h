#pragma once

// Asks for the two bit rates of a Rev E serial/CAN converter: its CAN bit rate
// and its RS232 baud rate.

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QFrame;
class QLabel;
class QVBoxLayout;

namespace Ui {

class STCSettings
{
public:
    QVBoxLayout *verticalLayout = nullptr;
    QFrame *frame = nullptr;
    QFormLayout *formLayout = nullptr;
    QLabel *label = nullptr;
    QComboBox *cmbCANBaud = nullptr;
    QLabel *label_2 = nullptr;
    QComboBox *cmbRSBaud = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

} // namespace Ui

class STCSettings : public QDialog
{
    Q_OBJECT

public:
    explicit STCSettings(QWidget *parent = nullptr);
    ~STCSettings() override;

    // Index 0 1M, 1 500K, 2 250K; -1 without a selection.
    int canBaudIndex() const;
    // Index 0 19200, 1 38400, 2 57600, 3 115200; -1 without a selection.
    int rsBaudIndex() const;

private:
    Ui::STCSettings *m_form;
};
