// SPDX-License-Identifier: MIT
#include "SimFrame.h"

namespace {

// Packs the fields into the fixed 18-byte frame, with putWord() writing each word low byte first:
// 419 (0x01A3) at offset 0 becomes A3 01.
void putWord(SimFrame &frame, int at, std::uint16_t word)
{
    frame[at] = static_cast<std::uint8_t>(word & 0xFF);
    frame[at + 1] = static_cast<std::uint8_t>(word >> 8);
}

} // namespace

SimFrame encodeSimFrame(const SimFrameFields &fields)
{
    SimFrame frame {};
    putWord(frame, 0, fields.voltageRaw);
    putWord(frame, 2, fields.currentRaw);
    putWord(frame, 4, fields.phase);
    putWord(frame, 6, fields.umax);
    putWord(frame, 8, fields.umin);
    putWord(frame, 10, fields.time);
    putWord(frame, 12, 0);
    frame[14] = fields.phaseByte;
    // Flag bits 0 to 7, flagUmaxA to flagImbalanceB; bit 8 is left for the next byte.
    frame[15] = static_cast<std::uint8_t>(fields.flags & 0xFF);
    // Only imbalance-C is wired in the second group; its other bits stay 0.
    frame[16] = static_cast<std::uint8_t>((fields.flags >> 8) & 0x01);
    frame[17] = fields.calibration;
    return frame;
}
