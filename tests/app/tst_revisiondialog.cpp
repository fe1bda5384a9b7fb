// The revision history dialog and its compiled-in text.

#include "app/Manager.h"
#include "app/ProductRevisionDialog.h"
#include "support/ModalAnswerer.h"
#include "support/ScriptedBus.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
const char kHistory[] = "- Version 2.0.5\r\n"
                        "    - Added support for E variant of the MXU.\r\n"
                        "- Version 2.0.4\r\n"
                        "    - Added support for C7 Adapter board.\r\n";
}

class TestRevisionDialog : public QObject
{
    Q_OBJECT

private slots:
    void resourceIsStoredAsWritten();
    void dialogShowsHistoryReadOnlyUnwrapped();
    void closeAndEscapeReject_data();
    void closeAndEscapeReject();
    void menuActionOpensDialog();
};

void TestRevisionDialog::resourceIsStoredAsWritten()
{
    QFile file(QStringLiteral(":/README.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.size(), 124);
    QCOMPARE(bytes, QByteArray(kHistory));
}

void TestRevisionDialog::dialogShowsHistoryReadOnlyUnwrapped()
{
    ProductRevisionDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("ProductRevisionDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Product Revisions"));
    QCOMPARE(dialog.size(), QSize(400, 300));
    auto *text = dialog.findChild<QPlainTextEdit *>("txtEdit");
    QVERIFY(text);
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(text->toPlainText().split(QLatin1Char('\n')),
             (QStringList{"- Version 2.0.5", "    - Added support for E variant of the MXU.",
                          "- Version 2.0.4", "    - Added support for C7 Adapter board.", ""}));
    auto *buttons = dialog.findChild<QDialogButtonBox *>("buttonBox");
    QVERIFY(buttons);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Close);

    // Typing does not change the text.
    dialog.show();
    text->setFocus();
    QTest::keyClicks(text, "xyz");
    QVERIFY(!text->toPlainText().contains(QLatin1String("xyz")));
}

void TestRevisionDialog::closeAndEscapeReject_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Close button") << false;
    QTest::newRow("Escape key") << true;
}

void TestRevisionDialog::closeAndEscapeReject()
{
    QFETCH(bool, escape);
    ProductRevisionDialog dialog;
    QTimer::singleShot(50, &dialog, [&dialog, escape] {
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Close)->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
}

void TestRevisionDialog::menuActionOpensDialog()
{
    ScriptedBus scripted;
    Manager window;
    window.show();
    QString shownText;
    ModalAnswerer answer;
    answer.nextDialog([&shownText](QWidget *w) {
        if (auto *text = w->findChild<QPlainTextEdit *>("txtEdit"))
            shownText = text->toPlainText();
        static_cast<QDialog *>(w)->reject();
    });
    window.findChild<QAction *>("actRevisionInfo")->trigger();
    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown().at(0).title, QStringLiteral("Product Revisions"));
    QVERIFY(shownText.startsWith(QLatin1String("- Version 2.0.5\n")));
    // The dialog is gone once exec() returns.
    QVERIFY(window.findChildren<ProductRevisionDialog *>().isEmpty());
}

PAVEX_TEST_MAIN(TestRevisionDialog)
#include "tst_revisiondialog.moc"
