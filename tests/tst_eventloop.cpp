// SPDX-License-Identifier: MIT
// relaymon-cli's event loop: what is posted to it runs, every time, in order, however its
// timers fall. A closure it lost would be a port notification lost, and the watch would go
// silent for good.
#include "doctest.h"

#include "EventLoop.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Ends a loop that would otherwise wait for ever for what was lost.
constexpr auto giveUp = milliseconds(3000);
constexpr int gaveUp = 99;
// Closures posted from another thread in the second case.
constexpr int posts = 2000;

} // namespace

TEST_CASE("a closure posted and a timer due in the same turn both run")
{
    EventLoop loop;
    std::vector<std::string> ran;
    const auto note = [&](const char *what) {
        ran.push_back(what);
        if (ran.size() == 2)
            loop.quit(0);
    };
    loop.startTimer(milliseconds(0), [&] { note("timer"); });
    loop.post([&] { note("posted"); });
    loop.startTimer(giveUp, [&] { loop.quit(gaveUp); });

    const int code = loop.exec();
    CHECK_MESSAGE(code == 0, "the loop waited in vain for one of the two");
    std::string seen;
    for (const std::string &what : ran)
        seen += what + " ";
    INFO("ran: " << seen);
    CHECK_EQ(ran.size(), 2u);
    CHECK(std::count(ran.begin(), ran.end(), "posted") == 1);
    CHECK(std::count(ran.begin(), ran.end(), "timer") == 1);
}

TEST_CASE("closures posted from another thread while timers fire all run, in order")
{
    EventLoop loop;
    std::vector<int> received;
    int fired = 0;
    // A timer that is due again as soon as it has run: every turn of the loop has one due.
    std::function<void()> tick = [&] {
        ++fired;
        loop.startTimer(milliseconds(0), tick);
    };
    loop.startTimer(milliseconds(0), tick);
    loop.startTimer(giveUp, [&] { loop.quit(gaveUp); });

    std::thread poster([&] {
        for (int i = 0; i < posts; ++i) {
            loop.post([&received, &loop, i] {
                received.push_back(i);
                if (i == posts - 1)
                    loop.quit(0);
            });
            if (i % 16 == 0)
                std::this_thread::sleep_for(milliseconds(1));
        }
    });
    const int code = loop.exec();
    poster.join();

    CHECK_MESSAGE(code == 0, "the last closure posted never ran");
    CHECK_MESSAGE(received.size() == std::size_t(posts),
        "of " << posts << " closures posted, " << received.size() << " ran");
    bool inOrder = true;
    for (std::size_t i = 0; i < received.size() && inOrder; ++i)
        inOrder = received[i] == int(i);
    CHECK_MESSAGE(inOrder, "the closures ran out of order");
    CHECK_MESSAGE(fired > 0, "the timer never fired while closures came");
}
