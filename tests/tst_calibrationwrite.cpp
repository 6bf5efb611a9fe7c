// SPDX-License-Identifier: MIT
// "Запись" sends the calibration constant as one byte; "вкл" and "выкл" switch each other.
#include <QtTest>

#include "FormFixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using Bytes = std::vector<std::uint8_t>;

class tst_CalibrationWrite : public QObject {
    Q_OBJECT

private slots:
    void sendsOneByte_data();
    void sendsOneByte();
    void eachPressSendsOne();
    void closedPortSendsNothing();
    void badTextShowsTheBox();
    void onOffButtons();
    void afterFlowControlBytes();
    void pressesOnStoppedLine();
};

void tst_CalibrationWrite::sendsOneByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("byte");

    QTest::newRow("initial text") << QString() << 0x97;
    QTest::newRow("leading blank") << " 151" << 0x97;
    QTest::newRow("hex") << "0x97" << 0x97;
    QTest::newRow("negative") << "-105" << 0x97;
    QTest::newRow("low eight bits") << "300" << 44;
}

void tst_CalibrationWrite::sendsOneByte()
{
    QFETCH(QString, text);
    QFETCH(int, byte);

    FormFixture fixture;
    QVERIFY(fixture.openPort());
    if (!text.isNull())
        fixture.form->Edit11->setText(text);
    QTest::mouseClick(fixture.form->Button1, Qt::LeftButton);
    QCOMPARE(fixture.pty.receive(), Bytes { std::uint8_t(byte) });
}

void tst_CalibrationWrite::eachPressSendsOne()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    QTest::mouseClick(fixture.form->Button1, Qt::LeftButton);
    QTest::mouseClick(fixture.form->Button1, Qt::LeftButton);
    QCOMPARE(fixture.pty.receive(), (Bytes { 0x97, 0x97 }));
}

void tst_CalibrationWrite::closedPortSendsNothing()
{
    FormFixture fixture;
    BoxWatcher watcher;
    QTest::mouseClick(fixture.form->Button1, Qt::LeftButton);
    QVERIFY(watcher.boxes.isEmpty());
    // Opening now would deliver anything queued; nothing was.
    QVERIFY(fixture.openPort());
    QCOMPARE(fixture.pty.receive(300), Bytes {});
}

void tst_CalibrationWrite::badTextShowsTheBox()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    fixture.form->Edit11->setText("abc");
    BoxWatcher watcher;
    QTest::mouseClick(fixture.form->Button1, Qt::LeftButton);
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes.first().text, QStringLiteral("'abc' is not a valid integer value."));
    QCOMPARE(watcher.boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(fixture.pty.receive(300), Bytes {});
    // The window goes on: a good text is sent afterwards.
    fixture.form->Edit11->setText("$1F");
    QTest::mouseClick(fixture.form->Button1, Qt::LeftButton);
    QCOMPARE(fixture.pty.receive(), Bytes { 31 });
}

void tst_CalibrationWrite::onOffButtons()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    QVERIFY(fixture.openPort());
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QVERIFY(!form.Button2->isEnabled());
    QVERIFY(form.Button3->isEnabled());
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    QVERIFY(form.Button2->isEnabled());
    QVERIFY(!form.Button3->isEnabled());
    // The on/off command of the device is not known, so nothing is sent.
    QCOMPARE(fixture.pty.receive(300), Bytes {});
}

// The line starts at the driver's defaults, XON/XOFF on: a frame full of 17s and 19s still
// arrives whole and decodes, and a 19 received does not hold back the calibration byte.
void tst_CalibrationWrite::afterFlowControlBytes()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    Bytes frame(18);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = i % 3 == 0 ? 0x11 : 0x13;
    QVERIFY(fixture.sendBurst(frame));
    QCOMPARE(form.Edit8->text(), QStringLiteral("4881")); // 0x11 + 256 * 0x13
    QCOMPARE(form.Edit7->text(), QStringLiteral("19"));

    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(fixture.pty.receive(), Bytes { 0x97 });
}

// The line stopped (CTS held low by the relay; on a pty, tcflow): five presses of "Запись" each
// return at once, and the window goes on showing what the relay sends. Once the writes have
// given up, nothing of them reaches the relay when the line moves again; the next press does.
void tst_CalibrationWrite::pressesOnStoppedLine()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    // The test's own descriptor of the device, opened before the port, stops and resumes it.
    const int line = ::open(fixture.pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(line >= 0);
    auto closeLine = qScopeGuard([&] { ::close(line); });
    // The window ignores how a write ended; the test counts the ends.
    int writesEnded = 0;
    form.Comm1.OnWriteDone = [&](int written) {
        ++writesEnded;
        QCOMPARE(written, 0);
    };
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    QCOMPARE(::tcflow(line, TCOOFF), 0);

    for (int press = 1; press <= 5; ++press) {
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QVERIFY2(timer.elapsed() < 500,
            qPrintable(QString("press %1 took %2 ms").arg(press).arg(timer.elapsed())));
    }
    // Voltage 419 (230 V), current 16 (380 mA), phase 2, Umax 250, Umin 190, Time 50, phase
    // byte 2, calibration 42.
    const Bytes frame { 0xA3, 0x01, 0x10, 0x00, 0x02, 0x00, 0xFA, 0x00, 0xBE, 0x00, 0x32, 0x00,
        0x00, 0x00, 0x02, 0x41, 0x01, 0x2A };
    QVERIFY(fixture.sendBurst(frame));
    QCOMPARE(fixture.fields(),
        QStringList({ "230", "380", "02", "190", "250", "50", "42", "419", "16", "02" }));

    // Once all five have given up, the line moves again: none of their bytes goes out late.
    QVERIFY(QTest::qWaitFor([&] { return writesEnded == 5; }, 10000));
    QCOMPARE(::tcflow(line, TCOON), 0);
    QCOMPARE(fixture.pty.receive(300), Bytes {});
    form.Comm1.OnWriteDone = nullptr;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(fixture.pty.receive(), Bytes { 0x97 });
}

QTEST_MAIN(tst_CalibrationWrite)
#include "tst_calibrationwrite.moc"
