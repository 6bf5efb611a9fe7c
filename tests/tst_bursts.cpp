// SPDX-License-Identifier: MIT
// Bursts through the real window: the 60 ms gate, the byte dump and the buffer's capacity.
#include <QtTest>

#include "FormFixture.h"

#include <QLineEdit>
#include <QTimer>

#include <QPushButton>
#include <QSignalSpy>

#include <atomic>
#include <thread>

class tst_Bursts : public QObject {
    Q_OBJECT

private slots:
    void firstBurstDiscarded();
    void notificationsOfOneBurst();
    void burstBeyondCapacity();
    void heldBytesReadByTheTick();
    void clearWhileGathering();
    void burstCompletedAfterClose();
    void windowClosedWhileStreaming();
};

void tst_Bursts::firstBurstDiscarded()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.pty.send(byteRun(1, 18)));
    // The first tick empties the strip and shows nothing.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.memo(), QString(), 10000);
    QVERIFY(!fixture.form->Timer1->isActive());
    QCOMPARE(fixture.form->Edit1->text(), QString());
    QVERIFY(fixture.sendBurst(byteRun(1, 18)));
}

void tst_Bursts::notificationsOfOneBurst()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    const auto frame = byteRun(30, 18);
    QVERIFY(fixture.pty.send({ frame.begin(), frame.begin() + 8 }));
    QTRY_VERIFY_WITH_TIMEOUT(fixture.form->Timer1->isActive(), 10000);
    QVERIFY(fixture.pty.send({ frame.begin() + 8, frame.begin() + 16 }));
    QVERIFY(fixture.pty.send({ frame.begin() + 16, frame.end() }));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.memo(), dumpText(frame), 10000);
}

void tst_Bursts::burstBeyondCapacity()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    // Sixty bytes at once: the burst keeps 52, the rest is read and dropped ...
    QVERIFY(fixture.pty.send(byteRun(100, 60)));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.memo(), dumpText(byteRun(100, 52)), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.form->Timer1->isActive(), 10000);
    // ... so the next burst starts with its own first byte.
    QVERIFY(fixture.sendBurst(byteRun(1, 18)));
}

// A burst whose second part comes while its gate is open: the port holds those bytes back for
// the tick to read. Then nothing is left to announce, so the silence after the burst brings no
// further gate: the dump stays on the strip, one gate ran for each burst, and no empty tick
// blanks the strip after it. Twenty bursts: a line watched again before the tick has read the
// held bytes announces them only when the port's thread sees them before the tick takes them,
// which happens on some bursts, not on every one.
void tst_Bursts::heldBytesReadByTheTick()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    QTimer *gate = fixture.form->Timer1;
    QSignalSpy ticks(gate, &QTimer::timeout);
    QVERIFY(ticks.isValid());
    for (int burst = 1; burst <= 20; ++burst) {
        const auto frame = byteRun(20 * burst, 18);
        const QString dump = dumpText(frame);
        QVERIFY(fixture.pty.send({ frame.begin(), frame.begin() + 6 }));
        QVERIFY2(QTest::qWaitFor([&] { return gate->isActive(); }, 10000),
            "no gate opened for the burst's first bytes");
        QVERIFY(fixture.pty.send({ frame.begin() + 6, frame.end() }));
        QVERIFY2(QTest::qWaitFor([&] { return !gate->isActive(); }, 10000),
            "the burst's gate never ticked");
        QCOMPARE(fixture.memo(), dump);

        QTest::qWait(200); // silence on the line
        QVERIFY2(fixture.memo() == dump,
            qPrintable(QString("burst %1: the strip went from %2 to '%3' in the silence after it")
                           .arg(burst)
                           .arg(dump, fixture.memo())));
        QVERIFY2(ticks.count() == burst,
            qPrintable(QString("%1 gates ran for %2 bursts").arg(ticks.count()).arg(burst)));
    }
}

void tst_Bursts::clearWhileGathering()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    QVERIFY(fixture.sendBurst({ 5, 6 }));
    QVERIFY(fixture.pty.send({ 7, 8 }));
    QTRY_VERIFY_WITH_TIMEOUT(fixture.form->Timer1->isActive(), 10000);
    QTest::mouseClick(fixture.form->clear, Qt::LeftButton);
    QCOMPARE(fixture.memo(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.memo(), QStringLiteral(",07,08"), 10000);
}

void tst_Bursts::burstCompletedAfterClose()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    QVERIFY(fixture.pty.send({ 1, 2, 3 }));
    QTRY_VERIFY_WITH_TIMEOUT(fixture.form->Timer1->isActive(), 10000);
    // Closing the port leaves the gate alone: the burst's tick still shows it.
    QTest::mouseClick(fixture.form->close, Qt::LeftButton);
    QVERIFY(!fixture.form->Comm1.Enabled());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.memo(), QStringLiteral(",01,02,03"), 10000);
}

void tst_Bursts::windowClosedWhileStreaming()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    std::atomic<bool> stop { false };
    std::thread device([&] {
        const auto frame = byteRun(1, 18);
        while (!stop) {
            fixture.pty.send(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(fixture.memo().startsWith(QStringLiteral(",01,02")), 10000);

    // Closing the window closes the port and ends the event loop with exit code 0.
    QTimer::singleShot(
        50, fixture.form.get(), [&] { static_cast<QWidget *>(fixture.form.get())->close(); });
    constexpr int timedOut = 99;
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(timedOut); });
    const int code = QApplication::exec();
    stop = true;
    device.join();
    QVERIFY2(code != timedOut, "closing the window did not end the event loop within 10 s");
    QCOMPARE(code, 0);
    QVERIFY(!fixture.form->Comm1.Enabled());
    QVERIFY(!fixture.form->isVisible());
}

QTEST_MAIN(tst_Bursts)
#include "tst_bursts.moc"
