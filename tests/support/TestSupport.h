#pragma once

// Shared test set-up: call pavex::test::installStrictMessageHandler() first thing in
// a test's main (PAVEX_TEST_MAIN does it). It turns Qt's
// "QMetaObject::connectSlotsByName: No matching signal" warning into a failure, so
// a renamed widget cannot silently disconnect its slot.

#include <QStringList>
#include <QtTest>

namespace pavex::test {

void installStrictMessageHandler();
// Warnings of the "No matching signal" kind seen since the handler was installed.
QStringList unmatchedSlotWarnings();

} // namespace pavex::test

// Like QTEST_MAIN, with the strict message handler and a check at the end.
#define PAVEX_TEST_MAIN(TestObject)                                                       \
    int main(int argc, char *argv[])                                                      \
    {                                                                                     \
        pavex::test::installStrictMessageHandler();                                       \
        QApplication app(argc, argv);                                                     \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                          \
        /* The program asks for the platform's own file dialog; tests drive Qt's. */      \
        app.setAttribute(Qt::AA_DontUseNativeDialogs, true);                              \
        TestObject tc;                                                                    \
        QTEST_SET_MAIN_SOURCE_PATH                                                        \
        int rc = QTest::qExec(&tc, argc, argv);                                           \
        const QStringList bad = pavex::test::unmatchedSlotWarnings();                     \
        for (const QString &w : bad)                                                      \
            fprintf(stderr, "FAIL: unconnected slot: %s\n", qPrintable(w));               \
        return rc != 0 ? rc : (bad.isEmpty() ? 0 : 1);                                    \
    }
