// SPDX-License-Identifier: MIT
// The status frame decoder: the field texts of known frames, and the scaling of every raw word
// against exact decimal arithmetic.
#include <QtTest>

#include "NumberText.h"
#include "StatusFrame.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

struct Fields {
    quint16 voltage = 0, current = 0, phase = 0, umax = 0, umin = 0, time = 0;
    quint8 phaseByte = 0, flags1 = 0, flags2 = 0, calibration = 0;

    Bytes frame() const
    {
        Bytes b(18, 0);
        auto word = [&](int at, quint16 v) {
            b[at] = std::uint8_t(v & 0xff);
            b[at + 1] = std::uint8_t(v >> 8);
        };
        word(0, voltage);
        word(2, current);
        word(4, phase);
        word(6, umax);
        word(8, umin);
        word(10, time);
        b[12] = 0xAA; // not shown
        b[13] = 0x55;
        b[14] = phaseByte;
        b[15] = flags1;
        b[16] = flags2;
        b[17] = calibration;
        return b;
    }
};

// The exact decimal product of two digit strings, by long multiplication on the digits.
QString multiplyDecimal(const QString &a, const QString &b)
{
    QVector<int> digits(a.size() + b.size(), 0);
    for (int i = a.size() - 1; i >= 0; --i)
        for (int j = b.size() - 1; j >= 0; --j)
            digits[i + j + 1] += a[i].digitValue() * b[j].digitValue();
    for (int k = digits.size() - 1; k > 0; --k) {
        digits[k - 1] += digits[k] / 10;
        digits[k] %= 10;
    }
    QString text;
    for (int d : digits)
        text += QChar('0' + d);
    return text;
}

// raw x "whole.fff", rounded half to even, done on the text of the exact product.
QString roundedProduct(quint16 raw, const QString &factor)
{
    const QString product = multiplyDecimal(QString::number(raw), QString(factor).remove('.'));
    const int fractionDigits = factor.size() - factor.indexOf('.') - 1;
    QString whole = product.left(product.size() - fractionDigits);
    const QString fraction = product.right(fractionDigits);
    const QString half = "5" + QString(fractionDigits - 1, '0');
    const bool odd = whole.back().digitValue() % 2 == 1;
    if (fraction > half || (fraction == half && odd)) {
        int i = whole.size() - 1;
        while (i >= 0 && whole[i] == '9')
            whole[i--] = '0';
        if (i < 0)
            whole.prepend('1');
        else
            whole[i] = QChar(whole[i].unicode() + 1);
    }
    while (whole.size() > 1 && whole[0] == '0')
        whole.remove(0, 1);
    return whole.size() < 2 ? "0" + whole : whole;
}

} // namespace

Q_DECLARE_METATYPE(Fields)

class tst_StatusFrame : public QObject {
    Q_OBJECT

private slots:
    void numberTexts();
    void fields_data();
    void fields();
    void flags();
    void onlyWholeFrames();
    void scalingIsExact();
};

void tst_StatusFrame::numberTexts()
{
    QCOMPARE(numberText(0), "00");
    QCOMPARE(numberText(5), "05");
    QCOMPARE(numberText(151), "151");
    QCOMPARE(numberText(1555277), "1555277");
}

void tst_StatusFrame::fields_data()
{
    QTest::addColumn<Fields>("in");
    // Edit1 .. Edit10
    QTest::addColumn<QStringList>("texts");

    Fields f;
    f.voltage = 500;
    QTest::newRow("voltage 500: 274.5 to even")
        << f << QStringList { "274", "00", "00", "00", "00", "00", "00", "500", "00", "00" };
    f.voltage = 501;
    QTest::newRow("voltage 501") << f
                                 << QStringList { "275", "00", "00", "00", "00", "00", "00", "501",
                                        "00", "00" };
    f = {};
    QTest::newRow("all zero") << f
                              << QStringList { "00", "00", "00", "00", "00", "00", "00", "00", "00",
                                     "00" };
    f.current = 1;
    QTest::newRow("current 1") << f
                               << QStringList { "00", "24", "00", "00", "00", "00", "00", "00",
                                      "01", "00" };
    f.current = 2;
    QTest::newRow("current 2") << f
                               << QStringList { "00", "47", "00", "00", "00", "00", "00", "00",
                                      "02", "00" };
    f = {};
    f.voltage = 65535;
    f.current = 65535;
    QTest::newRow("largest words")
        << f
        << QStringList { "35979", "1555277", "00", "00", "00", "00", "00", "65535", "65535", "00" };
    f = {};
    f.phase = 7;
    f.calibration = 151;
    f.phaseByte = 3;
    QTest::newRow("phase and calibration")
        << f << QStringList { "00", "00", "07", "00", "00", "00", "151", "00", "00", "03" };
    f = {};
    f.umax = 250;
    f.umin = 190;
    f.time = 50;
    QTest::newRow("Umin above Umax on screen")
        << f << QStringList { "00", "00", "00", "190", "250", "50", "00", "00", "00", "00" };
    f = {};
    f.voltage = 419; // 230.031 V
    f.current = 0x1234;
    f.phase = 0x0201;
    QTest::newRow("words are little-endian")
        << f << QStringList { "230", "110591", "513", "00", "00", "00", "00", "419", "4660", "00" };
}

void tst_StatusFrame::fields()
{
    QFETCH(Fields, in);
    QFETCH(QStringList, texts);

    const Bytes bytes = in.frame();
    const auto frame = decodeStatusFrame(bytes.data(), int(bytes.size()));
    QVERIFY(frame);
    const QStringList shown { QString::fromStdString(frame->voltage),
        QString::fromStdString(frame->current), QString::fromStdString(frame->phase),
        QString::fromStdString(frame->umin), QString::fromStdString(frame->umax),
        QString::fromStdString(frame->time), QString::fromStdString(frame->calibration),
        QString::fromStdString(frame->voltageRaw), QString::fromStdString(frame->currentRaw),
        QString::fromStdString(frame->phaseByte) };
    QCOMPARE(shown, texts);
}

void tst_StatusFrame::flags()
{
    Fields f;
    f.flags1 = 0x41; // Umax-A and imbalance-A
    f.flags2 = 0x81; // imbalance-C and the last box
    const Bytes bytes = f.frame();
    const auto frame = decodeStatusFrame(bytes.data(), 18);
    const std::array<bool, 16> expected { true, false, false, false, false, false, true, false,
        true, false, false, false, false, false, false, true };
    QVERIFY(frame->flags == expected);
}

void tst_StatusFrame::onlyWholeFrames()
{
    Fields f;
    f.voltage = 419;
    Bytes two = f.frame();
    f.voltage = 1;
    const Bytes second = f.frame();
    two.insert(two.end(), second.begin(), second.end());
    // Two frames in one burst: the first is shown.
    QCOMPARE(decodeStatusFrame(two.data(), 36)->voltageRaw, "419");
    // A burst shorter than a frame shows nothing rather than a mix with older bytes.
    QVERIFY(!decodeStatusFrame(two.data(), 17));
    QVERIFY(!decodeStatusFrame(two.data(), 0));
    QVERIFY(!decodeStatusFrame(nullptr, 18));
}

void tst_StatusFrame::scalingIsExact()
{
    for (int raw = 0; raw <= 65535; ++raw) {
        const auto word = quint16(raw);
        const QString volts
            = QString::fromStdString(numberText(scaleThousandths(word, voltageFactor)));
        const QString milliamperes
            = QString::fromStdString(numberText(scaleThousandths(word, currentFactor)));
        if (volts != roundedProduct(word, "0.549"))
            QFAIL(qPrintable(QString("voltage %1: %2, exact %3")
                                 .arg(raw)
                                 .arg(volts, roundedProduct(word, "0.549"))));
        if (milliamperes != roundedProduct(word, "23.732"))
            QFAIL(qPrintable(QString("current %1: %2, exact %3")
                                 .arg(raw)
                                 .arg(milliamperes, roundedProduct(word, "23.732"))));
    }
}

QTEST_APPLESS_MAIN(tst_StatusFrame)
#include "tst_statusframe.moc"
