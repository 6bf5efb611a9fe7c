// SPDX-License-Identifier: MIT
// Bursts through the real window: the 60 ms gate, the byte dump and the buffer's capacity.
#include <QtTest>

#include "FormFixture.h"

#include <QLineEdit>
#include <QTimer>

#include <QPushButton>
#include <atomic>
#include <thread>

class tst_Bursts : public QObject {
    Q_OBJECT

private slots:
    void firstBurstDiscarded();
    void notificationsOfOneBurst();
    void burstBeyondCapacity();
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
    const int code = QApplication::exec();
    stop = true;
    device.join();
    QCOMPARE(code, 0);
    QVERIFY(!fixture.form->Comm1.Enabled());
    QVERIFY(!fixture.form->isVisible());
}

QTEST_MAIN(tst_Bursts)
#include "tst_bursts.moc"
