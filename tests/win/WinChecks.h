// SPDX-License-Identifier: MIT
#pragma once

#include "WinTest.h"
#include "doctest.h"

#include <vector>

// Checks that the Windows suites share, written with doctest's macros.

// The process's handles when a run of work begins, to check afterwards that the work kept none:
// by the free slots coming back (what Wine shows) and, where Windows counts them, by the count.
class HandleTally {
public:
    HandleTally()
        : m_slots(freeHandleSlots())
        , m_count(handleCount())
    {
    }

    // what names the work, as in "handles were kept by the losses".
    void checkNoneKept(const char *what) const
    {
        const long count = handleCount();
        CHECK_MESSAGE(slotsFreeAgain(m_slots) >= 15, "handles were kept by " << what);
        if (m_count < 0 || count < 0)
            MESSAGE("skipped: the count of the process's handles (Wine does not count them; the "
                    "slots of freed handles show what was kept)");
        else
            CHECK_MESSAGE(count - m_count < 10,
                "the process had " << m_count << " handles before " << what << ", " << count
                                   << " after");
    }

private:
    std::vector<HANDLE> m_slots;
    long m_count;
};

// COM1's device can be pulled out here (comlink's pseudo-terminal behind it); the reason given
// where it cannot.
inline bool canUnplug()
{
    if (StoppedLine::available())
        return true;
    MESSAGE("skipped: a device pulled out (nothing here can take COM1's device away)");
    return false;
}
