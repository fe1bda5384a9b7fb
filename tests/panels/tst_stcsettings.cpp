// The converter settings dialog: its form and the indices it hands out.

#include "panels/STCSettings.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

class TestStcSettings : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void indices_data();
    void indices();
    void cancelAndEscapeReject();
};

void TestStcSettings::form()
{
    STCSettings dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("STCSettings"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("MXU Rev E Settings"));
    QCOMPARE(dialog.size(), QSize(400, 161));
    auto *frame = dialog.findChild<QFrame *>("frame");
    QVERIFY(frame);
    QCOMPARE(frame->frameShape(), QFrame::StyledPanel);
    QCOMPARE(frame->frameShadow(), QFrame::Raised);
    QCOMPARE(dialog.findChild<QLabel *>("label")->text(), QStringLiteral("CAN Baud Rate:"));
    QCOMPARE(dialog.findChild<QLabel *>("label_2")->text(), QStringLiteral("RS232 Baud Rate:"));
    auto items = [](QComboBox *box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    };
    auto *can = dialog.findChild<QComboBox *>("cmbCANBaud");
    auto *rs = dialog.findChild<QComboBox *>("cmbRSBaud");
    QVERIFY(can && rs);
    QCOMPARE(items(can), (QStringList{"1M", "500K", "250K"}));
    QCOMPARE(items(rs), (QStringList{"19200", "38400", "57600", "115200"}));
    QCOMPARE(dialog.findChild<QDialogButtonBox *>("buttonBox")->standardButtons(),
             QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

void TestStcSettings::indices_data()
{
    QTest::addColumn<int>("can");
    QTest::addColumn<int>("rs");
    // A value of -2 leaves that combo untouched, and the dialog is then expected to report index
    // 0; -1 clears the selection and expects -1 back.
    QTest::newRow("defaults") << -2 << -2;
    QTest::newRow("250K and 115200") << 2 << 3;
    QTest::newRow("500K and 38400") << 1 << 1;
    QTest::newRow("no selection") << -1 << -1;
}

void TestStcSettings::indices()
{
    QFETCH(int, can);
    QFETCH(int, rs);
    STCSettings dialog;
    // -2: leave the combo as it opens.
    if (can != -2)
        dialog.findChild<QComboBox *>("cmbCANBaud")->setCurrentIndex(can);
    if (rs != -2)
        dialog.findChild<QComboBox *>("cmbRSBaud")->setCurrentIndex(rs);
    // With zero delay the click is queued, so it runs inside the event loop that exec() starts,
    // and exec() returns once Ok has accepted the dialog.
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    // An untouched combo counts as its first item, index 0, which is "1M" for CAN and "19200" for
    // RS232.
    QCOMPARE(dialog.canBaudIndex(), can == -2 ? 0 : can);
    QCOMPARE(dialog.rsBaudIndex(), rs == -2 ? 0 : rs);
}

void TestStcSettings::cancelAndEscapeReject()
{
    // A fresh dialog on each pass, so the Cancel button and the Escape key are each checked to
    // reject on their own.
    for (bool escape : {false, true}) {
        STCSettings dialog;
        // The escape flag is captured by value because the lambda runs later, from inside exec().
        QTimer::singleShot(0, &dialog, [&dialog, escape] {
            if (escape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }
}

PAVEX_TEST_MAIN(TestStcSettings)
#include "tst_stcsettings.moc"
