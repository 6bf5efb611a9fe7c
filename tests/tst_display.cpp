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

// Counts the paint events of a window and of every widget in it, by object name.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *window)
    {
        window->installEventFilter(this);
        for (QWidget *widget : window->findChildren<QWidget *>())
            widget->installEventFilter(this);
    }

    QMap<QString, int> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++painted[watched->objectName().isEmpty()
                    ? QString::fromLatin1(watched->metaObject()->className())
                    : watched->objectName()];
        return false;
    }
};

} // namespace

class tst_Display : public QObject {
    Q_OBJECT

private slots:
    void frameFillsEveryField();
    void tickedBoxIsSetBack();
    void twoFramesInOneBurst();
    void shortBurstChangesNothing();
    void repaintsOnlyWhatChanged();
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

void tst_Display::repaintsOnlyWhatChanged()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    QVERIFY(fixture.sendBurst(frame));
    QSignalSpy ticks(form.Timer1, &QTimer::timeout);
    QVERIFY(ticks.isValid());
    // One more tick of the same frame: what the last burst changed is painted before counting.
    QVERIFY(fixture.pty.send(frame));
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 1, 10000);
    QTRY_COMPARE(fixture.memo(), dumpText(frame));
    QCoreApplication::processEvents();
    PaintCounter paints(&form);

    // The same frame again changes nothing on screen; the next one has a new voltage and one
    // more relay flag. Only the controls whose text or mark changes are painted, and nothing
    // behind them.
    QVERIFY(fixture.pty.send(frame));
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 2, 10000);
    Bytes next = frame;
    next[0] = 0xA5;
    next[15] |= 0x02;
    QVERIFY(fixture.pty.send(next));
    QTRY_VERIFY_WITH_TIMEOUT(paints.painted.contains(QStringLiteral("Edit1")), 10000);
    const QMap<QString, int> expected { { QStringLiteral("CheckBox2"), 1 },
        { QStringLiteral("Edit1"), 1 }, { QStringLiteral("Edit8"), 1 },
        { QStringLiteral("Memo1"), 1 } };
    QCOMPARE(paints.painted, expected);
    QCOMPARE(fixture.fields().at(0), QStringLiteral("231"));
    QVERIFY(form.CheckBox2->isChecked());
}

QTEST_MAIN(tst_Display)
#include "tst_display.moc"
