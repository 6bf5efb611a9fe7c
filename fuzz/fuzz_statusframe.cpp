// SPDX-License-Identifier: MIT
// The status frame decoder on any bytes and any length: never reads past what it is given,
// and every text it shows reads back as the word, byte or scaled value it came from.
#include "FuzzCheck.h"
#include "StatusFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Number text: only digits, at least two, zero padded to two and no further.
std::uint64_t parsed(const std::string &text)
{
    FUZZ_CHECK(text.size() >= 2 && text.size() <= 20);
    FUZZ_CHECK(text.size() == 2 || text[0] != '0');
    std::uint64_t value = 0;
    for (const char c : text) {
        FUZZ_CHECK(c >= '0' && c <= '9');
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The shown value is the nearest integer to raw x factor/1000, an exact half going to even.
void checkScaled(const std::string &text, std::uint16_t raw, std::uint32_t factorThousandths)
{
    const std::uint64_t shown = parsed(text);
    const std::uint64_t exact = std::uint64_t(raw) * factorThousandths; // in thousandths
    const std::uint64_t distance
        = shown * 1000 > exact ? shown * 1000 - exact : exact - shown * 1000;
    FUZZ_CHECK(distance <= 500);
    if (distance == 500)
        FUZZ_CHECK(shown % 2 == 0);
}

void checkDecode(const std::uint8_t *bytes, int length)
{
    const std::optional<StatusFrame> frame = decodeStatusFrame(bytes, length);
    FUZZ_CHECK(frame.has_value() == (bytes && length >= statusFrameSize));
    if (!frame)
        return;
    const auto word = [&](int at) {
        return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
    };
    FUZZ_CHECK(parsed(frame->voltageRaw) == word(0));
    FUZZ_CHECK(parsed(frame->currentRaw) == word(2));
    checkScaled(frame->voltage, word(0), voltageFactor);
    checkScaled(frame->current, word(2), currentFactor);
    FUZZ_CHECK(parsed(frame->phase) == word(4));
    FUZZ_CHECK(parsed(frame->umax) == word(6));
    FUZZ_CHECK(parsed(frame->umin) == word(8));
    FUZZ_CHECK(parsed(frame->time) == word(10));
    FUZZ_CHECK(parsed(frame->phaseByte) == bytes[14]);
    FUZZ_CHECK(parsed(frame->calibration) == bytes[17]);
    for (int bit = 0; bit < 16; ++bit)
        FUZZ_CHECK(frame->flags[bit] == bool((word(15) >> bit) & 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 4096)
        return 0;
    // The bytes in a buffer of exactly their size, so that ASan sees any read past it.
    const int length = static_cast<int>(size);
    const auto bytes = std::make_unique<std::uint8_t[]>(size);
    if (size > 0)
        std::memcpy(bytes.get(), data, size);
    checkDecode(bytes.get(), length);

    // A length shorter than the buffer (or negative), taken from the first four bytes.
    if (size >= 4) {
        std::int32_t shorter;
        std::memcpy(&shorter, data, sizeof shorter);
        if (shorter > length)
            shorter = static_cast<std::int32_t>(static_cast<std::uint32_t>(shorter) % (size + 1));
        checkDecode(bytes.get(), shorter);
    }
    checkDecode(nullptr, length);
    return 0;
}
