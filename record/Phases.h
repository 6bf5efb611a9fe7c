// SPDX-License-Identifier: MIT
#pragma once

// The phases of a three-phase relay and how every picture of them shows them: the report's
// page and a live view use the same labels and colours.
//
// The relay reports one voltage and one current per frame; its phase word says which phase
// they belong to (relaysim sends 1, 2, 3 in turn, as a three-phase monitor does). The words 1,
// 2 and 3 are shown as phase A, B and C, as the relay's flags name them (Umax-A is phase 1).

#include <array>
#include <cstdint>
#include <string>

namespace phases {

// A three-phase relay's phase word takes at most this many values.
constexpr int count = 3;

// 0xRRGGBB.
using Colour = std::uint32_t;

// The colours of phases A, B and C as the bus bars of a Russian switchboard carry them
// (yellow, green, red), darkened a little to stand out on white paper.
inline constexpr std::array<Colour, count> colours { 0xB58900, 0x2E7D32, 0xC62828 };
// The one trace of a relay whose phase word takes more values than three.
inline constexpr Colour singleTrace = 0x1F5FA8;

// "A", "B", "C" for the words 1, 2, 3; the word as a number for any other.
std::string label(std::int64_t word);

// Each phase word a record brings gets a slot, 0 to 2, in the order they come; a fourth word
// fills them over: the record is then not shown per phase.
class Slots {
public:
    // The word's slot, or -1 once the slots are overfull.
    int slotOf(std::int64_t word);
    bool perPhase() const { return !m_overfull && m_used > 0; }
    int used() const { return m_used; }
    std::int64_t word(int slot) const { return m_words[std::size_t(slot)]; }
    // The slots in the order of their words: the order a picture lists them in.
    std::array<int, count> byWord() const;
    // The colour of the slot: its phase's (A, B, C) when the words are 1 to 3, or else by its
    // place in byWord().
    Colour colour(int slot) const;

private:
    std::array<std::int64_t, count> m_words {};
    int m_used = 0;
    bool m_overfull = false;
};

} // namespace phases
