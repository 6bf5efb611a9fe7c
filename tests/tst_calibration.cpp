// SPDX-License-Identifier: MIT
// The calibration text: which texts are integers, their values and the byte that is sent.
#include <QtTest>

#include "Calibration.h"
#include "CalibrationTexts.h"

class tst_Calibration : public QObject {
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void rejected_data();
    void rejected();
};

void tst_Calibration::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("byte");

    QTest::newRow("initial text") << "151" << qint64(151) << 0x97;
    QTest::newRow("$ hex") << "$97" << qint64(0x97) << 0x97;
    QTest::newRow("0x hex") << "0x97" << qint64(0x97) << 0x97;
    QTest::newRow("0X hex") << "0X97" << qint64(0x97) << 0x97;
    QTest::newRow("x hex") << "x97" << qint64(0x97) << 0x97;
    QTest::newRow("X hex, lower digits") << "Xff" << qint64(255) << 255;
    QTest::newRow("negative") << "-105" << qint64(-105) << 0x97;
    QTest::newRow("wraps at 256") << "300" << qint64(300) << 44;
    QTest::newRow("256") << "256" << qint64(256) << 0;
    QTest::newRow("-1") << "-1" << qint64(-1) << 255;
    QTest::newRow("$1F") << "$1F" << qint64(31) << 31;
    QTest::newRow("leading spaces") << "  151" << qint64(151) << 0x97;
    QTest::newRow("plus sign") << "+5" << qint64(5) << 5;
    QTest::newRow("signed hex") << "+0x10" << qint64(16) << 16;
    QTest::newRow("negative hex") << "-$10" << qint64(-16) << 0xf0;
    QTest::newRow("zero") << "0" << qint64(0) << 0;
    QTest::newRow("leading zeros") << "0000000000151" << qint64(151) << 0x97;
    QTest::newRow("largest") << "2147483647" << qint64(2147483647) << 255;
    QTest::newRow("smallest") << "-2147483648" << qint64(-2147483648LL) << 0;
    QTest::newRow("hex wraps to negative") << "$FFFFFFFF" << qint64(-1) << 255;
    QTest::newRow("hex 2^31") << "$80000000" << qint64(-2147483648LL) << 0;
    QTest::newRow("sign after wrap") << "-$FFFFFFFF" << qint64(1) << 1;
    QTest::newRow("leading hex zeros are free") << "$000000001" << qint64(1) << 1;
}

void tst_Calibration::accepted()
{
    QFETCH(QString, text);
    QFETCH(qint64, value);
    QFETCH(int, byte);

    QCOMPARE(qint64(strToInt(text.toStdString())), value);
    QCOMPARE(int(calibrationByte(text.toStdString())), byte);
}

void tst_Calibration::rejected_data()
{
    QTest::addColumn<QString>("text");

    for (const RejectedCalibrationText &rejected : rejectedCalibrationTexts)
        QTest::newRow(rejected.row) << QString::fromUtf8(rejected.text);
}

void tst_Calibration::rejected()
{
    QFETCH(QString, text);

    try {
        strToInt(text.toStdString());
        QFAIL("accepted");
    } catch (const EConvertError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), "'" + text + "' is not a valid integer value");
    }
}

QTEST_APPLESS_MAIN(tst_Calibration)
#include "tst_calibration.moc"
