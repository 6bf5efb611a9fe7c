// SPDX-License-Identifier: MIT
// "Запись" sends the calibration constant as one byte; "вкл" and "выкл" switch each other.
#include <QtTest>

#include "FormFixture.h"

#include <QLineEdit>
#include <QPushButton>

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

QTEST_MAIN(tst_CalibrationWrite)
#include "tst_calibrationwrite.moc"
