// SPDX-License-Identifier: MIT
// Decoded status frames in the window's fields and relay check boxes.
#include <QtTest>

#include "FormFixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>

using Bytes = std::vector<std::uint8_t>;

namespace {

// Voltage 419 (230 V), current 16 (380 mA), phase 2, Umax 250, Umin 190, Time 50, phase byte
// 2, flags Umax-A and imbalance-A, imbalance-C, calibration 151.
const Bytes frame { 0xA3, 0x01, 0x10, 0x00, 0x02, 0x00, 0xFA, 0x00, 0xBE, 0x00, 0x32, 0x00, 0x00,
    0x00, 0x02, 0x41, 0x01, 0x97 };
const QStringList frameFields { "230", "380", "02", "190", "250", "50", "151", "419", "16", "02" };

QList<bool> checks(const TForm1 &form)
{
    QList<bool> checked;
    for (QCheckBox *box : form.relayFlags())
        checked << box->isChecked();
    return checked;
}

const QList<bool> frameChecks { true, false, false, false, false, false, true, false, true, false,
    false, false, false, false, false, false };

} // namespace

class tst_Display : public QObject {
    Q_OBJECT

private slots:
    void frameFillsEveryField();
    void tickedBoxIsSetBack();
    void twoFramesInOneBurst();
    void shortBurstChangesNothing();
};

void tst_Display::frameFillsEveryField()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    QVERIFY(fixture.sendBurst(frame));
    QCOMPARE(fixture.fields(), frameFields);
    QCOMPARE(checks(*fixture.form), frameChecks);
}

void tst_Display::tickedBoxIsSetBack()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    QVERIFY(fixture.sendBurst(frame));
    // The operator can tick any box; the next frame sets every box from its bit again.
    QTest::mouseClick(fixture.form->CheckBox2, Qt::LeftButton, {}, QPoint(5, 8));
    QTest::mouseClick(fixture.form->CheckBox1, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(fixture.form->CheckBox2->isChecked());
    QVERIFY(!fixture.form->CheckBox1->isChecked());
    QVERIFY(fixture.sendBurst(frame));
    QCOMPARE(checks(*fixture.form), frameChecks);
}

void tst_Display::twoFramesInOneBurst()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    Bytes two = frame;
    Bytes second(18, 0x11);
    two.insert(two.end(), second.begin(), second.end());
    QVERIFY(fixture.sendBurst(two));
    QCOMPARE(fixture.fields(), frameFields);
}

void tst_Display::shortBurstChangesNothing()
{
    FormFixture fixture;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    QVERIFY(fixture.sendBurst(frame));
    // Ten bytes are dumped but are no frame: every field keeps what it showed, rather than a
    // mix of this burst and the bytes of older ones.
    QVERIFY(fixture.sendBurst(Bytes(10, 0x55)));
    QCOMPARE(fixture.fields(), frameFields);
    QCOMPARE(checks(*fixture.form), frameChecks);
}

QTEST_MAIN(tst_Display)
#include "tst_display.moc"
