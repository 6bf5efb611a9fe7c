// SPDX-License-Identifier: MIT
// The status frame decoder: the field texts of known frames, and the scaling of every raw word
// against exact decimal arithmetic.
#include "doctest.h"

#include "NumberText.h"
#include "StatusFrame.h"

#include <array>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

namespace {

// Inputs for one 18-byte frame, all zero unless set, so a test names only the fields it is about.
// frame() places them at the byte offsets the decoder is expected to read.
struct Fields {
    std::uint16_t voltage = 0, current = 0, phase = 0, umax = 0, umin = 0, time = 0;
    std::uint8_t phaseByte = 0, flags1 = 0, flags2 = 0, calibration = 0;

    Bytes frame() const
    {
        Bytes b(18, 0);
        // Stores the low byte first, so 0x1234 becomes 34 12. The offset is not checked: at + 1
        // must stay inside the 18 bytes.
        auto word = [&](int at, std::uint16_t v) {
            b[at] = std::uint8_t(v & 0xff);
            b[at + 1] = std::uint8_t(v >> 8);
        };
        word(0, voltage);
        word(2, current);
        word(4, phase);
        word(6, umax);
        word(8, umin);
        word(10, time);
        // Bytes 12 and 13 are nonzero on purpose: a decoder reading the phase byte one place early
        // would give 85 rather than an innocent-looking zero.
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
std::string multiplyDecimal(const std::string &a, const std::string &b)
{
    // A product never has more digits than its factors together, so this many cells suffice.
    // Unused leading cells stay 0 and are kept in the result: "500" by "0549" gives "0274500".
    std::vector<int> digits(a.size() + b.size(), 0);
    for (int i = int(a.size()) - 1; i >= 0; --i)
        for (int j = int(b.size()) - 1; j >= 0; --j)
            digits[i + j + 1] += (a[i] - '0') * (b[j] - '0');
    // Carries are settled only now, from the last digit leftwards; until then a cell may hold a
    // sum well above 9. Cell 0 needs no carry out, since the product fits the width.
    for (std::size_t k = digits.size() - 1; k > 0; --k) {
        digits[k - 1] += digits[k] / 10;
        digits[k] %= 10;
    }
    std::string text;
    for (int d : digits)
        text += char('0' + d);
    return text;
}

// raw x "whole.fff", rounded half to even, done on the text of the exact product.
std::string roundedProduct(std::uint16_t raw, const std::string &factor)
{
    // Without its point the factor is a whole number: "0.549" becomes "0549". The leading 0 stays,
    // so the product of even a one-digit raw word has digits left for the whole part.
    std::string digitsOfFactor = factor;
    digitsOfFactor.erase(digitsOfFactor.find('.'), 1);
    const std::string product = multiplyDecimal(std::to_string(raw), digitsOfFactor);
    const std::size_t fractionDigits = factor.size() - factor.find('.') - 1;
    std::string whole = product.substr(0, product.size() - fractionDigits);
    const std::string fraction = product.substr(product.size() - fractionDigits);
    // Same length as the fraction, so comparing the strings compares the numbers. For 500 x 0.549
    // the fraction "500" equals half and 274 is even, so it stays 274; an odd whole part would go
    // up.
    const std::string half = "5" + std::string(fractionDigits - 1, '0');
    const bool odd = (whole.back() - '0') % 2 == 1;
    if (fraction > half || (fraction == half && odd)) {
        // Adds one in text: trailing nines turn to 0 and the digit before them goes up. If every
        // digit was 9, a new leading 1 is needed, as in 999 to 1000.
        int i = int(whole.size()) - 1;
        while (i >= 0 && whole[i] == '9')
            whole[i--] = '0';
        if (i < 0)
            whole.insert(whole.begin(), '1');
        else
            ++whole[i];
    }
    // Drops the zeros left by the fixed-width product, keeping the last digit, then pads to two
    // digits as numberText does: "0000" ends as "00".
    while (whole.size() > 1 && whole[0] == '0')
        whole.erase(0, 1);
    return whole.size() < 2 ? "0" + whole : whole;
}

// Edit1 .. Edit10 as the decoder fills them.
Texts shownTexts(const StatusFrame &frame)
{
    // Umin comes before Umax here, the reverse of their order in the frame. The expected texts in
    // the table below rely on this order.
    return { frame.voltage, frame.current, frame.phase, frame.umin, frame.umax, frame.time,
        frame.calibration, frame.voltageRaw, frame.currentRaw, frame.phaseByte };
}

// Lets a table row build its Fields in place. The parameter is a plain function pointer, so only
// lambdas without captures fit.
Fields with(void (*set)(Fields &))
{
    Fields f;
    set(f);
    return f;
}

struct FieldsRow {
    const char *name;
    Fields in;
    Texts texts; // Edit1 .. Edit10
};

} // namespace

TEST_CASE("number texts have at least two digits")
{
    CHECK_EQ(numberText(0), "00");
    CHECK_EQ(numberText(5), "05");
    CHECK_EQ(numberText(151), "151");
    CHECK_EQ(numberText(1555277), "1555277");
}

TEST_CASE("fields of known frames")
{
    // Each row sets a few fields and expects "00" for the others, so a value that leaks into
    // another box fails too.
    const FieldsRow rows[] = {
        { "voltage 500: 274.5 to even", with([](Fields &f) { f.voltage = 500; }),
            { "274", "00", "00", "00", "00", "00", "00", "500", "00", "00" } },
        { "voltage 501", with([](Fields &f) { f.voltage = 501; }),
            { "275", "00", "00", "00", "00", "00", "00", "501", "00", "00" } },
        { "all zero", Fields {}, { "00", "00", "00", "00", "00", "00", "00", "00", "00", "00" } },
        { "current 1", with([](Fields &f) { f.current = 1; }),
            { "00", "24", "00", "00", "00", "00", "00", "00", "01", "00" } },
        { "current 2", with([](Fields &f) { f.current = 2; }),
            { "00", "47", "00", "00", "00", "00", "00", "00", "02", "00" } },
        { "largest words", with([](Fields &f) {
             // The top of the range: 65535 x 0.549 is 35978.715 and 65535 x 23.732 is 1555276.62,
             // both rounded up.
             f.voltage = 65535;
             f.current = 65535;
         }),
            { "35979", "1555277", "00", "00", "00", "00", "00", "65535", "65535", "00" } },
        { "phase and calibration", with([](Fields &f) {
             // The phase word and the phase byte get different values, so mixing up the two
             // sources shows.
             f.phase = 7;
             f.calibration = 151;
             f.phaseByte = 3;
         }),
            { "00", "00", "07", "00", "00", "00", "151", "00", "00", "03" } },
        { "Umin above Umax on screen", with([](Fields &f) {
             f.umax = 250;
             f.umin = 190;
             f.time = 50;
         }),
            { "00", "00", "00", "190", "250", "50", "00", "00", "00", "00" } },
        { "words are little-endian", with([](Fields &f) {
             f.voltage = 419; // 230.031 V
             // Both bytes differ, so swapped ones would show: 0x1234 is 4660 and 0x0201 is 513,
             // which would otherwise read 258.
             f.current = 0x1234;
             f.phase = 0x0201;
         }),
            { "230", "110591", "513", "00", "00", "00", "00", "419", "4660", "00" } },
    };
    for (const FieldsRow &row : rows) {
        INFO(row.name);
        const Bytes bytes = row.in.frame();
        const auto frame = decodeStatusFrame(bytes.data(), int(bytes.size()));
        // Stops the test here if nothing was decoded, since the next line dereferences the result.
        REQUIRE(frame);
        CHECK(shownTexts(*frame) == row.texts);
    }
}

TEST_CASE("relay flags, one bit each")
{
    Fields f;
    // Bits count from the lowest: 0x41 sets bits 0 and 6, which are flags 0 and 6. The second byte
    // continues at flag 8, so its 0x81 gives flags 8 and 15.
    f.flags1 = 0x41; // Umax-A and imbalance-A
    f.flags2 = 0x81; // imbalance-C and the last box
    const Bytes bytes = f.frame();
    const auto frame = decodeStatusFrame(bytes.data(), 18);
    REQUIRE(frame);
    const std::array<bool, 16> expected { true, false, false, false, false, false, true, false,
        true, false, false, false, false, false, false, true };
    CHECK(frame->flags == expected);
}

TEST_CASE("only whole frames are decoded")
{
    Fields f;
    f.voltage = 419;
    Bytes two = f.frame();
    f.voltage = 1;
    const Bytes second = f.frame();
    // The frames carry different voltages, 419 and 1, so the text tells which of them was decoded.
    two.insert(two.end(), second.begin(), second.end());
    // Two frames in one burst: the first is shown.
    CHECK_EQ(decodeStatusFrame(two.data(), 36)->voltageRaw, "419");
    // A burst shorter than a frame shows nothing rather than a mix with older bytes.
    CHECK(!decodeStatusFrame(two.data(), 17));
    CHECK(!decodeStatusFrame(two.data(), 0));
    // A null pointer gives no frame even when the length claims a whole one.
    CHECK(!decodeStatusFrame(nullptr, 18));
}

TEST_CASE("scaling is exact for every raw word")
{
    // The counter is an int because a 16-bit one would wrap from 65535 to 0 and the loop would
    // never end.
    for (int raw = 0; raw <= 65535; ++raw) {
        const auto word = std::uint16_t(raw);
        // Goes through numberText so that small results carry the same two-digit padding as
        // roundedProduct, and the strings can be compared directly.
        const std::string volts = numberText(scaleThousandths(word, voltageFactor));
        const std::string milliamperes = numberText(scaleThousandths(word, currentFactor));
        // One failure report per wrong word, not 65536 passing checks.
        if (volts != roundedProduct(word, "0.549"))
            FAIL_CHECK(
                "voltage " << raw << ": " << volts << ", exact " << roundedProduct(word, "0.549"));
        if (milliamperes != roundedProduct(word, "23.732"))
            FAIL_CHECK("current " << raw << ": " << milliamperes << ", exact "
                                  << roundedProduct(word, "23.732"));
    }
}
