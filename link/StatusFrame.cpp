// SPDX-License-Identifier: MIT
#include "StatusFrame.h"

#include "NumberText.h"

#include <cstring>

namespace {

// Reads offset and offset + 1, so the caller checks the length first. Bytes 0x2C 0x01 give 300.
std::uint16_t wordAt(const std::uint8_t *bytes, int offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

} // namespace

std::uint32_t scaleThousandths(std::uint16_t raw, std::uint32_t factorThousandths)
{
    // 65535 x 23732 is 1 555 276 620: it fits 32 bits.
    const std::uint32_t product = raw * factorThousandths;
    std::uint32_t whole = product / 1000;
    const std::uint32_t rest = product % 1000;
    // With factor 549, raw 500 gives 274500: 274 is even and stays. Raw 1500 gives 823500: 823 is
    // odd and becomes 824.
    if (rest > 500 || (rest == 500 && (whole & 1u)))
        ++whole;
    return whole;
}

std::optional<StatusFrame> decodeStatusFrame(const std::uint8_t *bytes, int length)
{
    // This one check covers every read below, the highest being bytes[17].
    if (!bytes || length < statusFrameSize)
        return std::nullopt;

    const std::uint16_t voltageRaw = wordAt(bytes, 0);
    const std::uint16_t currentRaw = wordAt(bytes, 2);
    StatusFrame frame;
    frame.voltage = numberText(scaleThousandths(voltageRaw, voltageFactor));
    frame.current = numberText(scaleThousandths(currentRaw, currentFactor));
    frame.phase = numberText(wordAt(bytes, 4));
    frame.umax = numberText(wordAt(bytes, 6));
    frame.umin = numberText(wordAt(bytes, 8));
    frame.time = numberText(wordAt(bytes, 10));
    frame.calibration = numberText(bytes[17]);
    frame.voltageRaw = numberText(voltageRaw);
    frame.currentRaw = numberText(currentRaw);
    frame.phaseByte = numberText(bytes[14]);
    // Bits 0 to 7 come from byte 15 and bits 8 to 15 from byte 16: flag 9 is bit 1 of byte 16.
    for (int bit = 0; bit < 16; ++bit)
        frame.flags[bit] = (bytes[15 + bit / 8] >> (bit % 8)) & 1;
    return frame;
}

std::string relayFlagName(int index)
{
    const char *caption = relayFlagCaptions[index];
    // Captions are compared by text, as equal literals need not share an address. Index 0 gives
    // "Umax-A", index 9 gives "flag10".
    for (int other = 0; other < relayFlagCount; ++other) {
        if (other != index && std::strcmp(relayFlagCaptions[other], caption) == 0)
            return "flag" + std::to_string(index + 1);
    }
    return caption;
}
