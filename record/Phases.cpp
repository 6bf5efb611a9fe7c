// SPDX-License-Identifier: MIT
#include "Phases.h"

#include <algorithm>

namespace phases {

// Names phase words, gives them slots and picks their colours. slotOf() looks a word up among
// those already met and hands a new one the next free slot, until a fourth distinct word makes the
// slots overfull for good. colour() goes by the words themselves while those met are all 1 to 3,
// and otherwise by the slot's place in byWord().
std::string label(std::int64_t word)
{
    if (word >= 1 && word <= count)
        return std::string(1, char('A' + word - 1));
    return std::to_string(word);
}

int Slots::slotOf(std::int64_t word)
{
    if (m_overfull)
        return -1;
    for (int slot = 0; slot < m_used; ++slot) {
        if (m_words[std::size_t(slot)] == word)
            return slot;
    }
    // From here on even the words that have a slot get -1, since m_overfull is tested before the
    // search.
    if (m_used == count) {
        m_overfull = true;
        return -1;
    }
    m_words[std::size_t(m_used)] = word;
    return m_used++;
}

std::array<int, count> Slots::byWord() const
{
    std::array<int, count> order { 0, 1, 2 };
    // Three at the most: put each in its place among those before it.
    for (int i = 1; i < m_used; ++i) {
        for (int j = i; j > 0
             && m_words[std::size_t(order[std::size_t(j)])]
                 < m_words[std::size_t(order[std::size_t(j - 1)])];
             --j)
            std::swap(order[std::size_t(j)], order[std::size_t(j - 1)]);
    }
    // Words arriving as 3, 1, 2 give { 1, 2, 0 }; entries from m_used on stand for no word.
    return order;
}

Colour Slots::colour(int slot) const
{
    const auto named = [](std::int64_t word) {
        return word >= 1 && word <= count;
    };
    if (std::all_of(m_words.begin(), m_words.begin() + m_used, named))
        return colours[std::size_t(m_words[std::size_t(slot)] - 1)];
    const std::array<int, count> order = byWord();
    const auto place = std::find(order.begin(), order.begin() + m_used, slot) - order.begin();
    return colours[std::size_t(place % count)];
}

} // namespace phases
