// SPDX-License-Identifier: MIT
// The serial-port component on Windows, against COM1 as Wine maps it to a pseudo-terminal, with
// the device played on COM2 and a plain closure queue standing in for the window's loop.
#include "doctest.h"

#include "TComm.h"
#include "UiQueue.h"
#include "WinTest.h"

#include <atomic>
#include <thread>

namespace {

// A port whose notifications go through a UiQueue. By default every notification reads all
// Count bytes into `received`.
struct Port {
    UiQueue ui;
    TComm comm;
    Bytes received;
    int notifications = 0;
    bool readOnNotify = true;

    Port()
    {
        comm.DeviceName = "Com1";
        comm.BaudRate = cbr19200;
        comm.setPostToUi([this](TComm::Closure closure) { ui.post(std::move(closure)); });
        comm.OnRxChar = [this](int count) {
            ++notifications;
            if (!readOnNotify)
                return;
            Bytes bytes(static_cast<std::size_t>(count));
            if (comm.Read(bytes.data(), count) == count)
                received.insert(received.end(), bytes.begin(), bytes.end());
        };
    }

    bool receiveAtLeast(std::size_t n)
    {
        return ui.runUntil([&] { return received.size() >= n; }, 20000);
    }
};

double processCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME &t) {
        return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// Waits for a condition that other threads make true, without a message loop.
template<typename Done>
bool waitFor(Done done, int timeoutMs = 20000)
{
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeoutMs);
    while (!done()) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(5);
    }
    return true;
}

} // namespace

TEST_CASE("port names")
{
    const struct {
        const char *name, *override, *path;
    } rows[] = {
        { "Com1", "", "\\\\.\\COM1" },
        { "COM3", "", "\\\\.\\COM3" },
        // The device namespace reaches ports from 10 on, which a plain "COM10" does not.
        { "com12", "", "\\\\.\\COM12" },
        { "Com1", "COM5", "\\\\.\\COM5" },
        { "Com1", "\\\\.\\COM7", "\\\\.\\COM7" },
        { "Com2", "COM5", "\\\\.\\COM2" },
        { "Com0", "", "Com0" },
        { "\\\\.\\COM4", "", "\\\\.\\COM4" },
    };
    for (const auto &row : rows) {
        INFO(row.name);
        INFO(row.override);
        PortOverride port(row.override);
        CHECK_EQ(commDevicePath(row.name), row.path);
    }
}

TEST_CASE("open failures name the error and leave the port closed")
{
    const struct {
        const char *device, *message;
        int code;
    } rows[] = {
        { "COM9", "Error accessing specified device", 2 },
        { "C:\\windows\\win.ini", "Invalid device handle, access denied", -1 },
    };
    for (const auto &row : rows) {
        INFO(row.device);
        TComm comm;
        comm.DeviceName = row.device;
        try {
            comm.Open();
            FAIL("opened");
        } catch (const ECommError &e) {
            CHECK_EQ(e.code(), row.code);
            CHECK_EQ(std::string(e.what()),
                std::string(row.message) + " (Error: " + std::to_string(row.code) + ") ");
        }
        CHECK_FALSE(comm.Enabled());
    }
}

TEST_CASE("bytes both ways, binary, and Read takes all or nothing")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    Bytes bytes(5);
    CHECK_EQ(port.comm.Read(bytes.data(), 1), -1); // closed
    CHECK_EQ(port.comm.Write(bytes.data(), 1), -1);

    port.comm.Open();
    REQUIRE(port.comm.Enabled());

    // XON, XOFF, CR, LF and zero are data.
    const Bytes frame { 0x00, 0x01, 0x11, 0x13, 0x0d, 0x0a, 0x7f, 0x03, 0xff, 0x13, 0x11 };
    REQUIRE(device.send(frame));
    REQUIRE(port.receiveAtLeast(frame.size()));
    CHECK(port.received == frame);

    const Bytes out { 0x97, 0x00, 0x0a, 0x0d, 0x11, 0x13, 0xff };
    CHECK_EQ(port.comm.Write(out.data(), int(out.size())), int(out.size()));
    CHECK(device.receive() == out);

    // A read asking for more than is waiting takes nothing, so nothing is lost; the byte the
    // port's thread woke on comes first.
    port.readOnNotify = false;
    const int before = port.notifications;
    REQUIRE(device.send({ 1, 2, 3 }));
    REQUIRE(port.ui.runUntil([&] { return port.notifications > before; }, 20000));
    REQUIRE(waitFor([&] { return port.comm.InQueCount() == 3; }));
    CHECK_EQ(port.comm.Read(bytes.data(), 4), -1);
    CHECK_EQ(port.comm.Read(bytes.data(), 0), 0);
    CHECK_EQ(port.comm.Read(bytes.data(), 1), 1);
    CHECK_EQ(port.comm.Read(bytes.data() + 1, 2), 2);
    CHECK(Bytes(bytes.begin(), bytes.begin() + 3) == Bytes { 1, 2, 3 });

    port.comm.Close();
    CHECK_FALSE(port.comm.Enabled());
    port.comm.Close(); // closing a closed port does nothing
}

TEST_CASE("a long stream keeps its order")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    Bytes stream;
    for (int i = 0; i < 2000; ++i)
        stream.push_back(std::uint8_t(i * 7));
    REQUIRE(device.send(stream));
    REQUIRE(port.receiveAtLeast(stream.size()));
    CHECK(port.received == stream);
}

TEST_CASE("bytes that arrive before the open come with the first notification")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    REQUIRE(device.send({ 'A', 'B', 'C' }));
    Port port;
    port.comm.Open();
    REQUIRE(device.send({ 0x03, 0x0d }));
    REQUIRE(port.receiveAtLeast(5));
    CHECK(port.received == Bytes { 'A', 'B', 'C', 0x03, 0x0d });
}

TEST_CASE("close takes up a notification in flight")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    REQUIRE(device.send({ 7, 8, 9 }));
    // The thread has handed the notification over; nobody runs the queue.
    REQUIRE(port.ui.waitForPosts(1, 20000));
    REQUIRE(waitFor([&] { return port.comm.InQueCount() == 3; }));
    port.comm.Close();
    CHECK_EQ(port.notifications, 1);
    CHECK(port.received == Bytes { 7, 8, 9 });
    // The closure that was posted finds the hand-over done and does nothing.
    port.ui.runFor(50);
    CHECK_EQ(port.notifications, 1);
}

TEST_CASE("a closure posted for a port that is gone does nothing")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    UiQueue ui;
    int notifications = 0;
    {
        TComm comm;
        comm.DeviceName = "Com1";
        comm.setPostToUi([&](TComm::Closure closure) { ui.post(std::move(closure)); });
        comm.OnRxChar = [&](int) {
            ++notifications;
        };
        comm.Open();
        REQUIRE(device.send({ 1 }));
        REQUIRE(ui.waitForPosts(1, 20000));
    } // destroyed with a hand-over in flight: the destructor takes it up
    CHECK_EQ(notifications, 1);
    ui.runFor(50);
    CHECK_EQ(notifications, 1);
}

TEST_CASE("unread bytes bring no new notification and no busy thread")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.readOnNotify = false;
    port.comm.Open();
    REQUIRE(device.send({ 1, 2 }));
    REQUIRE(port.ui.runUntil([&] { return port.notifications == 1; }, 20000));

    const double before = processCpuSeconds();
    port.ui.runFor(1000);
    CHECK_EQ(port.notifications, 1);
    CHECK_MESSAGE(processCpuSeconds() - before < 0.3, "the port's thread spins on unread bytes");

    int lastCount = -1;
    port.comm.OnRxChar = [&](int count) {
        ++port.notifications;
        lastCount = count;
    };
    REQUIRE(device.send({ 3 }));
    REQUIRE(port.ui.runUntil([&] { return port.notifications == 2; }, 20000));
    CHECK_EQ(lastCount, 3);
}

TEST_CASE("held notifications resume")
{
    // With HoldRxChar, arrivals after a notification wait in the driver's queue until the
    // owner resumes: one notification, then all of the bytes are there to read.
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.HoldRxChar = true;
    port.readOnNotify = false;
    port.comm.Open();
    REQUIRE(device.send({ 1, 2 }));
    REQUIRE(port.ui.runUntil([&] { return port.notifications == 1; }, 20000));
    REQUIRE(device.send({ 3, 4, 5 }));
    REQUIRE(waitFor([&] { return port.comm.InQueCount() == 5; }));
    port.ui.runFor(200);
    CHECK_EQ(port.notifications, 1);

    Bytes bytes(5);
    CHECK_EQ(port.comm.Read(bytes.data(), 5), 5);
    CHECK(bytes == Bytes { 1, 2, 3, 4, 5 });
    // Bytes that came after the owner read, but before it resumed, bring a notification at once.
    REQUIRE(device.send({ 6 }));
    REQUIRE(waitFor([&] { return port.comm.InQueCount() == 1; }));
    port.comm.ResumeRxChar();
    CHECK(port.ui.runUntil([&] { return port.notifications == 2; }, 20000));
    // Resumed with nothing waiting, the next arrival brings the next notification.
    CHECK_EQ(port.comm.Read(bytes.data(), 1), 1);
    CHECK_EQ(bytes[0], 6);
    port.comm.ResumeRxChar();
    REQUIRE(device.send({ 7 }));
    CHECK(port.ui.runUntil([&] { return port.notifications == 3; }, 20000));
}

TEST_CASE("closing from inside the notification")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    bool closed = false;
    port.comm.OnRxChar = [&](int) {
        port.comm.Close();
        closed = true;
    };
    port.comm.Open();
    REQUIRE(device.send({ 1, 2, 3 }));
    REQUIRE(port.ui.runUntil([&] { return closed; }, 20000));
    CHECK_FALSE(port.comm.Enabled());
    port.comm.Open(); // the port was let go
    CHECK(port.comm.Enabled());
}

TEST_CASE("open and close while the device streams")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    std::atomic<bool> stop { false };
    std::thread streaming([&] {
        const Bytes frame { 0x1a, 0x02, 0x10, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
        while (!stop) {
            device.send(frame);
            Sleep(2);
        }
    });
    Port port;
    bool allOpened = true;
    for (int i = 0; i < 30 && allOpened; ++i) {
        port.comm.Open();
        allOpened = port.comm.Enabled();
        // Every other round closes with a notification still in flight.
        if (i % 2 == 0)
            port.ui.runUntil(
                [&, seen = port.notifications] { return port.notifications > seen; }, 20000);
        port.comm.Close();
    }
    stop = true;
    streaming.join();
    CHECK(allOpened);
    CHECK_GE(port.notifications, 15);
}

TEST_CASE("what Wine cannot show")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    TComm second;
    second.DeviceName = "Com1";
    try {
        second.Open();
        // Windows refuses a second CreateFile of a port opened with share mode 0 (error 5);
        // Wine does not enforce the share mode.
        MESSAGE("skipped: a port held by another program (Wine lets a second opener in)");
    } catch (const ECommError &e) {
        CHECK_EQ(e.code(), ERROR_ACCESS_DENIED);
    }
    MESSAGE("skipped: an unplugged adapter (a pseudo-terminal under Wine cannot vanish the way a "
            "USB device does)");
    MESSAGE("skipped: the 1500 ms write limit (a pseudo-terminal never holds a write back)");
}
