// SPDX-License-Identifier: MIT
// The serial-port component on Windows, against COM1 as Wine maps it to a pseudo-terminal, with
// the device played on COM2 and a plain closure queue standing in for the window's loop.
#include "doctest.h"

#include "DeviceIdentity.h"
#include "DeviceWatch.h"
#include "HangGuard.h"
#include "TComm.h"
#include "UiQueue.h"
#include "WinChecks.h"
#include "WinTest.h"

#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <thread>

namespace {

// A port whose notifications go through a UiQueue. By default every notification reads all
// Count bytes into `received`.
struct Port {
    UiQueue ui;
    Bytes received;
    int notifications = 0;
    bool readOnNotify = true;
    std::vector<int> writesDone; // what OnWriteDone reported, in order
    std::vector<int> lost; // what OnDeviceLost reported
    // Last, so that it closes first: a notification its close still takes up finds the rest.
    TComm comm;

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
        comm.OnWriteDone = [this](int written) {
            writesDone.push_back(written);
        };
        comm.OnDeviceLost = [this](int error) {
            lost.push_back(error);
        };
    }

    bool writesReported(std::size_t n)
    {
        return ui.runUntil([&] { return writesDone.size() >= n; }, 20000);
    }

    bool receiveAtLeast(std::size_t n)
    {
        return ui.runUntil([&] { return received.size() >= n; }, 20000);
    }
};

// Milliseconds since `since`, on the clock the port's deadlines use.
long long msSince(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - since)
        .count();
}

// Write, which must hand its bytes over and return at once: -1, the write in progress.
void writeAtOnce(TComm &comm, const Bytes &bytes)
{
    const auto called = std::chrono::steady_clock::now();
    CHECK_EQ(comm.Write(bytes.data(), int(bytes.size())), -1);
    CHECK_MESSAGE(msSince(called) < 500, "Write waited for the line");
}

// COM1 stopped for the test; false, with the reason given, where nothing can stop it.
bool stopLine(StoppedLine &line)
{
    if (!StoppedLine::available()) {
        MESSAGE("skipped: a stopped line (nothing here holds COM1's handshake line back)");
        return false;
    }
    REQUIRE_MESSAGE(line.held(), "comlink did not stop COM1's output");
    return true;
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

// A driver that says more bytes are waiting in COM1's input queue than there are: under Wine,
// the suite's stand-in (overcount, preloaded into Wine) adds `extra` to the pseudo-terminal's
// count while this lives. Anywhere but the Wine session nothing can, and available() is false.
class OverReportedQueue {
public:
    explicit OverReportedQueue(int extra)
    {
        const std::wstring path = requestFile();
        const HANDLE file
            = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return;
        const std::string text = std::to_string(extra);
        DWORD written = 0;
        WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
        CloseHandle(file);
    }
    ~OverReportedQueue() { clear(); }
    OverReportedQueue(const OverReportedQueue &) = delete;
    OverReportedQueue &operator=(const OverReportedQueue &) = delete;

    // The driver tells the truth again, also after a run that was cut short.
    static void clear() { DeleteFileW(requestFile().c_str()); }

    static bool available()
    {
        const char *state = std::getenv("RELAYMON_WINE_STATE");
        return state && *state;
    }

private:
    static std::wstring requestFile()
    {
        const std::string state = std::getenv("RELAYMON_WINE_STATE");
        std::wstring path = L"Z:" + std::wstring(state.begin(), state.end()) + L"/com1-overcount";
        std::replace(path.begin(), path.end(), L'/', L'\\');
        return path;
    }
};

// What the system says when the line settings of this device are asked for: the code a refused
// open reports.
int commStateErrorOf(const wchar_t *device)
{
    const HANDLE handle = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    const int error = GetCommState(handle, &dcb) ? 0 : int(GetLastError());
    CloseHandle(handle);
    return error;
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
        // The colon people type after a DOS device name.
        { "COM5:", "", "\\\\.\\COM5" },
        { "com12:", "", "\\\\.\\COM12" },
        { "Com1", "COM6:", "\\\\.\\COM6" },
        { "COM5::", "", "COM5::" },
        { "COM:", "", "COM:" },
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
    // NUL opens as a character device, and refuses to have line settings.
    const int refused = commStateErrorOf(L"\\\\.\\NUL");
    REQUIRE_MESSAGE(refused != 0, "NUL took line settings: no device here refuses them");
    const struct {
        const char *device, *message;
        int code;
    } rows[] = {
        { "COM9", "Error accessing specified device", 2 },
        { "C:\\windows\\win.ini", "Invalid device handle, access denied", -1 },
        { "\\\\.\\NUL", "Error updating DataControlBlock", refused },
    };
    for (const auto &row : rows) {
        const std::string device = row.device;
        INFO(device);
        const std::vector<HANDLE> slots = freeHandleSlots();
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
        // Whatever failed, the port is closed: no thread, and no handle of the device or of
        // the port's thread is kept. A handle the system itself holds for a moment while the
        // port's thread ends is given time to go; a kept one never goes.
        CHECK_MESSAGE(!comm.Enabled(), "the port stayed open after the failure");
        CHECK_MESSAGE(pumpUntil([&] { return slotsFreeAgain(slots) == slots.size(); }, 5000),
            "the failed open kept handles");
    }
}

TEST_CASE("bytes both ways, binary, and Read takes all or nothing")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    Bytes bytes(5);
    CHECK_EQ(port.comm.Read(bytes.data(), 1), -1); // closed
    CHECK_EQ(port.comm.Write(bytes.data(), 1), -1); // closed: nothing sent, nothing reported

    port.comm.Open();
    REQUIRE(port.comm.Enabled());

    // XON, XOFF, CR, LF and zero are data.
    const Bytes frame { 0x00, 0x01, 0x11, 0x13, 0x0d, 0x0a, 0x7f, 0x03, 0xff, 0x13, 0x11 };
    REQUIRE(device.send(frame));
    REQUIRE(port.receiveAtLeast(frame.size()));
    CHECK(port.received == frame);

    const Bytes out { 0x97, 0x00, 0x0a, 0x0d, 0x11, 0x13, 0xff };
    CHECK_EQ(port.comm.Write(out.data(), int(out.size())), -1); // in progress
    CHECK(device.receive() == out);
    REQUIRE(port.writesReported(1));
    CHECK(port.writesDone == std::vector<int> { int(out.size()) });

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

// A driver that over-reports its queue: Read, on the window's thread, waits for the bytes it
// was told of only a moment, and hands out none or all. What it took meanwhile stays, in order,
// for the next Read.
TEST_CASE("Read of a queue the driver over-reports returns at once, takes nothing, loses nothing")
{
    if (!OverReportedQueue::available()) {
        MESSAGE("skipped: a driver that over-reports its queue (only the Wine session has the "
                "stand-in)");
        return;
    }
    OverReportedQueue::clear();
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.readOnNotify = false;
    port.comm.Open();
    const Bytes sent { 1, 2, 3, 4, 5 };
    const struct {
        std::string name;
        Bytes waiting; // really there
        int reported; // what the driver says beyond them
    } rows[] = {
        { "nothing there", {}, 4 },
        { "fewer there than reported", sent, 13 },
    };
    for (const auto &row : rows) {
        INFO(row.name);
        const int before = port.notifications;
        if (!row.waiting.empty()) {
            REQUIRE(device.send(row.waiting));
            REQUIRE(port.ui.runUntil([&] { return port.notifications > before; }, 20000));
        }
        const int there = int(row.waiting.size());
        REQUIRE(waitFor([&] { return port.comm.InQueCount() == there; }));
        {
            OverReportedQueue lie(row.reported);
            const int told = there + row.reported;
            REQUIRE_MESSAGE(waitFor([&] { return port.comm.InQueCount() == told; }, 5000),
                "the over-reporting stand-in is not preloaded into Wine");
            Bytes bytes(std::size_t(told), 0xEE);
            const auto called = std::chrono::steady_clock::now();
            const int got = mustReturn("Read of a queue the driver over-reports",
                [&] { return port.comm.Read(bytes.data(), told); });
            CHECK_EQ(got, -1);
            // A few times the port's own limit, so that a slow machine does not fail it.
            CHECK_MESSAGE(msSince(called) < 2000, "Read held the thread ", msSince(called), " ms");
            CHECK_EQ(port.comm.InQueCount(), told);
        }
        CHECK_EQ(port.comm.InQueCount(), there);
        Bytes bytes(row.waiting.size() + 1);
        CHECK_EQ(port.comm.Read(bytes.data(), there + 1), -1);
        if (there > 0) {
            // In the order they came, split anywhere.
            CHECK_EQ(port.comm.Read(bytes.data(), 2), 2);
            CHECK_EQ(port.comm.Read(bytes.data() + 2, there - 2), there - 2);
            CHECK(Bytes(bytes.begin(), bytes.begin() + there) == row.waiting);
        }
        CHECK_EQ(port.comm.InQueCount(), 0);
    }

    // The port watches the line as before: a new burst is told and read whole.
    port.readOnNotify = true;
    const Bytes next { 9, 8, 7 };
    REQUIRE(device.send(next));
    REQUIRE(port.receiveAtLeast(next.size()));
    CHECK(port.received == next);
}

TEST_CASE("writes go out whole and in the order of the calls, each reported with all its bytes")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    // One byte, the bytes a driver might take for control, every byte value, and a long run
    // (all of it within the write limit at 19200 bit/s).
    const std::vector<Bytes> writes { { 0x97 }, { 0x11, 0x13, 0x00, 0x0d, 0x0a, 0xff },
        byteRun(0, 256), Bytes(1500, 0x5a), { 0x01 } };
    Bytes expected;
    std::vector<int> sizes;
    for (const Bytes &write : writes) {
        writeAtOnce(port.comm, write);
        expected.insert(expected.end(), write.begin(), write.end());
        sizes.push_back(int(write.size()));
    }
    CHECK_EQ(port.comm.Write(nullptr, 0), 0); // nothing to send, nothing reported
    CHECK(device.receive() == expected);
    REQUIRE(port.writesReported(writes.size()));
    port.ui.runFor(100);
    CHECK(port.writesDone == sizes);
}

TEST_CASE("a write on a stopped line returns at once and ends short at its limit")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    StoppedLine line;
    if (!stopLine(line))
        return;

    const Bytes out = byteRun(1, 5);
    const auto called = std::chrono::steady_clock::now();
    const double cpuBefore = processCpuSeconds();
    writeAtOnce(port.comm, out);
    REQUIRE_MESSAGE(port.writesReported(1), "the write on the stopped line never ended");
    CHECK_LT(port.writesDone[0], int(out.size()));
    // It was given its time, and no thread was busy meanwhile.
    CHECK_GE(msSince(called), TComm::writeTimeoutMs - 50);
    CHECK_MESSAGE(processCpuSeconds() - cpuBefore < 0.3, "the port's thread spins on the write");

    // What did not go out was discarded: once the line moves, nothing of it follows, and the
    // next write goes out alone.
    REQUIRE(line.release());
    CHECK(device.receive(1000).empty());
    writeAtOnce(port.comm, { 0x97 });
    CHECK(device.receive() == Bytes { 0x97 });
    REQUIRE(port.writesReported(2));
    CHECK_EQ(port.writesDone[1], 1);
}

TEST_CASE("writes behind a stopped one: none blocks, and none goes out once its time has run out")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    StoppedLine line;
    if (!stopLine(line))
        return;

    for (int i = 0; i < 5; ++i)
        writeAtOnce(port.comm, { std::uint8_t(0x41 + i), 0x0d });
    // Received bytes still come in while the writes wait.
    REQUIRE(device.send({ 1, 2, 3 }));
    REQUIRE(port.receiveAtLeast(3));

    // The line moves again as soon as the first write has ended: the others were called with
    // it, so their time has run out too, and none of them may go out now.
    REQUIRE_MESSAGE(port.writesReported(1), "the first write on the stopped line never ended");
    REQUIRE(line.release());
    REQUIRE_MESSAGE(port.writesReported(5), "the writes behind it never all ended");
    CHECK(port.writesDone == std::vector<int>(5, 0));
    CHECK(device.receive(1000).empty());
    writeAtOnce(port.comm, { 0x97 });
    CHECK(device.receive() == Bytes { 0x97 });
    // The writes that were given up leave the line watched.
    REQUIRE(device.send({ 4, 5 }));
    CHECK(port.receiveAtLeast(5));
    CHECK(port.received == Bytes { 1, 2, 3, 4, 5 });
}

namespace {

// The line moves again just as the port's thread gives the first of two writes up: the
// handshake line rising at the worst moment. The program's GetOverlappedResult is patched so
// that the thread's first wait for a write's end (on a thread that is not the test's) has the
// line move once the write has ended, and returns only once the second write's time has run
// out as well: its time ran out behind the first.
struct LineMovesAsFirstWriteEnds {
    LineMovesAsFirstWriteEnds(UiQueue &ui, StoppedLine &line)
        : ui(ui)
        , line(line)
        , moved(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        current = this;
        patch.emplace("kernel32.dll", "GetOverlappedResult", reinterpret_cast<void *>(&writeEnds));
    }
    ~LineMovesAsFirstWriteEnds()
    {
        patch.reset();
        current = nullptr;
        CloseHandle(moved);
    }

    static BOOL WINAPI writeEnds(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD n, BOOL wait)
    {
        using Original = BOOL(WINAPI *)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
        LineMovesAsFirstWriteEnds &moves = *current;
        const BOOL ended
            = reinterpret_cast<Original>(moves.patch->original())(handle, overlapped, n, wait);
        if (!wait || GetCurrentThreadId() == moves.testThread || moves.done.exchange(true))
            return ended;
        const DWORD error = GetLastError();
        // StoppedLine waits for comlink with a message loop: the test's thread does it.
        moves.ui.post([] {
            current->line.release();
            SetEvent(current->moved);
        });
        WaitForSingleObject(moves.moved, 20000);
        while (std::chrono::steady_clock::now().time_since_epoch().count() < moves.secondOutOfTime)
            Sleep(1);
        SetLastError(error);
        return ended;
    }

    UiQueue &ui;
    StoppedLine &line;
    const HANDLE moved;
    const DWORD testThread = GetCurrentThreadId();
    std::atomic<bool> done { false };
    std::atomic<std::chrono::steady_clock::rep> secondOutOfTime { 0 };
    std::optional<ImportPatch> patch;
    static LineMovesAsFirstWriteEnds *current;
};
LineMovesAsFirstWriteEnds *LineMovesAsFirstWriteEnds::current = nullptr;

} // namespace

// Two writes on a stopped line; the first gives up at its limit, and the line moves again just
// then, while the second one's time has run out behind it: neither goes out, now or later.
TEST_CASE("a write whose time ran out behind a stopped one is not started when the line moves")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    StoppedLine line;
    if (!stopLine(line))
        return;
    LineMovesAsFirstWriteEnds moves(port.ui, line);
    REQUIRE(moves.patch->active());

    writeAtOnce(port.comm, { 0x41 });
    writeAtOnce(port.comm, { 0x42, 0x0d });
    moves.secondOutOfTime
        = (std::chrono::steady_clock::now() + std::chrono::milliseconds(TComm::writeTimeoutMs + 10))
              .time_since_epoch()
              .count();
    REQUIRE_MESSAGE(port.writesReported(2), "the writes on the stopped line never ended");
    CHECK_MESSAGE(moves.done, "the port's thread never waited for the first write's end");
    CHECK_FALSE(line.held());
    CHECK(port.writesDone == std::vector<int> { 0, 0 });
    CHECK(device.receive(1000).empty());
    writeAtOnce(port.comm, { 0x97 });
    CHECK(device.receive() == Bytes { 0x97 });
    port.comm.Close();
}

TEST_CASE("a write that waited behind a stopped one goes out when the line moves in its time")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    StoppedLine line;
    if (!stopLine(line))
        return;

    writeAtOnce(port.comm, { 0x41 });
    // The second write comes a while later, so it still has time left when the first one ends.
    port.ui.runFor(1000);
    const auto secondCalled = std::chrono::steady_clock::now();
    writeAtOnce(port.comm, { 0x97, 0x0d });
    REQUIRE(port.writesReported(1));
    CHECK_EQ(port.writesDone[0], 0);
    REQUIRE(line.release());
    const long long moved = msSince(secondCalled);
    REQUIRE(port.writesReported(2));
    if (moved > TComm::writeTimeoutMs - 200) {
        MESSAGE("skipped: the line moved again too late (" << moved
                                                           << " ms) to tell, the machine is busy");
        return;
    }
    CHECK(device.receive() == Bytes { 0x97, 0x0d });
    CHECK_EQ(port.writesDone[1], 2);
}

TEST_CASE("the line stays watched while writes wait on a stopped line and after they end")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    StoppedLine line;
    if (!stopLine(line))
        return;

    // Two writes, the second late enough to be handed to the driver when the first ends.
    writeAtOnce(port.comm, { 0x41 });
    port.ui.runFor(700);
    writeAtOnce(port.comm, { 0x42 });
    REQUIRE(port.writesReported(1));
    REQUIRE(device.send({ 1, 2 }));
    CHECK(port.receiveAtLeast(2));
    REQUIRE(port.writesReported(2));
    CHECK(port.writesDone == std::vector<int> { 0, 0 });
    // A quiet while after the writes ended: a driver may end the port's waiting read then (Wine
    // does, with a timeout), which does not mean the device has gone.
    port.ui.runFor(1000);
    REQUIRE(device.send({ 3 }));
    CHECK(port.receiveAtLeast(3));
    CHECK(port.received == Bytes { 1, 2, 3 });
}

TEST_CASE("close with writes in hand")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;

    // On a moving line every byte handed over before the close still goes out, in order.
    port.comm.Open();
    Bytes expected;
    for (int i = 0; i < 10; ++i) {
        const Bytes write = byteRun(10 * i, 10);
        port.comm.Write(write.data(), int(write.size()));
        expected.insert(expected.end(), write.begin(), write.end());
    }
    port.comm.Close();
    CHECK(device.receive() == expected);

    // On a stopped line the close does not wait for them, and they are gone for good.
    port.comm.Open();
    StoppedLine line;
    if (!stopLine(line))
        return;
    const std::size_t reported = port.writesDone.size();
    for (int i = 0; i < 3; ++i)
        writeAtOnce(port.comm, { std::uint8_t(0x61 + i) });
    const auto closing = std::chrono::steady_clock::now();
    port.comm.Close();
    CHECK_MESSAGE(msSince(closing) < 500, "Close waited for the stopped line");
    CHECK_FALSE(port.comm.Enabled());
    REQUIRE(line.release());
    CHECK(device.receive(1000).empty());
    // A write that the close ended is not reported.
    port.ui.runFor(100);
    CHECK_EQ(port.writesDone.size(), reported);
    port.comm.Open();
    writeAtOnce(port.comm, { 0x97 });
    CHECK(device.receive() == Bytes { 0x97 });
}

TEST_CASE("writes cost no handle each")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    const Bytes one { 0x55 };
    writeAtOnce(port.comm, one);
    REQUIRE(port.writesReported(1));

    const std::vector<HANDLE> before = freeHandleSlots();
    for (int i = 0; i < 50; ++i)
        port.comm.Write(one.data(), 1);
    REQUIRE(port.writesReported(51));
    CHECK(device.receive() == Bytes(51, 0x55));
    CHECK_MESSAGE(slotsFreeAgain(before) >= 15, "handles were taken by the writes and kept");
}

// A thousand reads that each take bytes from the driver cost no handle either.
TEST_CASE("reads cost no handle each")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.readOnNotify = false;
    port.comm.Open();
    constexpr int reads = 1000;
    const Bytes stream = Bytes(2 * reads, 0x33);
    REQUIRE(device.send(stream));
    REQUIRE_MESSAGE(waitFor([&] { return port.comm.InQueCount() == int(stream.size()); }),
        "the bytes did not all arrive: " << port.comm.InQueCount() << " of " << stream.size());

    const HandleTally handles;
    int failed = 0;
    for (int i = 0; i < reads; ++i) {
        std::uint8_t two[2];
        failed += port.comm.Read(two, 2) == 2 ? 0 : 1;
    }
    CHECK_EQ(failed, 0);
    handles.checkNoneKept("the reads");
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
    int lastCount = -1; // before the port, whose close may still call the handler below
    Port port;
    port.readOnNotify = false;
    port.comm.Open();
    REQUIRE(device.send({ 1, 2 }));
    REQUIRE(port.ui.runUntil([&] { return port.notifications == 1; }, 20000));

    const double before = processCpuSeconds();
    port.ui.runFor(1000);
    CHECK_EQ(port.notifications, 1);
    CHECK_MESSAGE(processCpuSeconds() - before < 0.3, "the port's thread spins on unread bytes");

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
    bool closed = false; // before the port, whose close may still call the handler below
    Port port;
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

TEST_CASE("a device that goes away is told once; its writes end unsent; back, it opens again")
{
    if (!canUnplug())
        return;
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    REQUIRE(device.send({ 1, 2, 3 }));
    REQUIRE(port.receiveAtLeast(3));

    REQUIRE(unplugCom1());
    REQUIRE_MESSAGE(port.ui.runUntil([&] { return !port.lost.empty(); }, 20000),
        "the device's going away was not told");
    MESSAGE("the read of the device that went away failed with " << port.lost[0]);
    CHECK_NE(port.lost[0], 0);
    CHECK_NE(port.lost[0], ERROR_TIMEOUT);
    const double before = processCpuSeconds();
    port.ui.runFor(1000);
    CHECK_MESSAGE(processCpuSeconds() - before < 0.3, "the port spins after its device went");
    CHECK_EQ(port.lost.size(), 1u);
    CHECK(port.comm.Enabled()); // open until its owner closes it
    writeAtOnce(port.comm, { 0x55 });
    REQUIRE(port.writesReported(1));
    CHECK_EQ(port.writesDone, std::vector<int> { 0 });
    port.comm.Close();

    DeviceWatch watch(port.comm);
    watch.start();
    CHECK_FALSE(watch.look());
    CHECK_FALSE(port.comm.Enabled());
    REQUIRE(plugInCom1());
    REQUIRE_MESSAGE(waitFor([&] {
        watch.look();
        return port.comm.Enabled();
    }),
        "the device back at COM1 was not opened again");
    port.received.clear();
    REQUIRE(device.send({ 4, 5 }));
    REQUIRE(port.receiveAtLeast(2));
    CHECK(port.received == Bytes { 4, 5 });
}

TEST_CASE("a device that goes as the port's thread starts a read is told")
{
    // The first read, started once the open has set the line up; and one started after a
    // byte, once the owner has read it.
    for (const bool afterAByte : { false, true }) {
        INFO(std::string(afterAByte ? "the read after a byte" : "the first read"));
        DeviceGoesAtNextRead goes;
        if (!canUnplug())
            return;
        REQUIRE(goes.active());
        DevicePort device;
        REQUIRE(device.isOpen());
        Port port;
        if (!afterAByte)
            goes.arm();
        port.comm.Open();
        if (afterAByte) {
            REQUIRE(device.send({ 1 }));
            REQUIRE(port.receiveAtLeast(1));
            // The read at the open took the byte; the next one is under way before the arming.
            REQUIRE(waitFor([&] { return goes.readsStarted() == 2; }));
            goes.arm();
            // This byte ends the read in flight; the owner reads it, and the thread starts the
            // next read.
            REQUIRE(device.send({ 2 }));
            REQUIRE(port.receiveAtLeast(2));
        }
        REQUIRE_MESSAGE(port.ui.runUntil([&] { return !port.lost.empty(); }, 20000),
            "the device that went as the read started was not told");
        REQUIRE(goes.happened());
        MESSAGE("the read was refused with " << goes.error());
        CHECK_EQ(port.lost, std::vector<int> { int(goes.error()) });
        // Once told, it spins no more than any port whose device went.
        const double before = processCpuSeconds();
        port.ui.runFor(1000);
        CHECK_MESSAGE(processCpuSeconds() - before < 0.3, "the port spins after its device went");
        CHECK_EQ(port.lost.size(), 1u);
        port.comm.Close();
    }
}

TEST_CASE("an open that must take one adapter refuses another before opening it")
{
    // Made-up identities: Wine lists no device of the Ports class, so COM1 has none of its own.
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    std::string standing = "USB\\VID_0403&PID_6001\\A9K3LQ2X";
    port.comm.IdentifyDevice = [&](const std::string &path) {
        return path == "\\\\.\\COM1" ? standing : std::string();
    };
    port.comm.RequiredIdentity = "USB\\VID_0403&PID_6001\\A50285BI";
    try {
        port.comm.Open();
        FAIL("Open took another adapter than the one required");
    } catch (const ECommError &e) {
        CHECK_EQ(std::string(e.what()), "Error accessing specified device (Error: 1617) ");
    }
    CHECK_FALSE(port.comm.Enabled());

    standing = port.comm.RequiredIdentity;
    port.comm.Open();
    CHECK_EQ(port.comm.OpenedIdentity(), standing);
    REQUIRE(device.send({ 1, 2 }));
    REQUIRE(port.receiveAtLeast(2));
    if (deviceIdentity("\\\\.\\COM1").empty())
        MESSAGE("skipped: a real adapter's identity from its device instance ID (Wine lists no "
                "device of the Ports class, so COM1 has none)");
}

TEST_CASE("twenty losses keep no handle")
{
    if (!canUnplug())
        return;
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    REQUIRE(unplugCom1());
    REQUIRE(port.ui.runUntil([&] { return port.lost.size() == 1; }, 20000));
    port.comm.Close();
    REQUIRE(plugInCom1());
    port.comm.Open();

    const HandleTally handles;
    for (std::size_t loss = 2; loss <= 21; ++loss) {
        REQUIRE(unplugCom1());
        REQUIRE_MESSAGE(port.ui.runUntil([&] { return port.lost.size() == loss; }, 20000),
            "loss " << loss << " was not told");
        port.comm.Close();
        REQUIRE(plugInCom1());
        port.comm.Open();
    }
    handles.checkNoneKept("the losses");
    REQUIRE(device.send({ 6 }));
    REQUIRE(port.receiveAtLeast(1));
}

TEST_CASE("a removal the system announces for another COM port leaves the port open")
{
    DevicePort device;
    REQUIRE(device.isOpen());
    Port port;
    port.comm.Open();
    // The port's thread keeps a message-only window for the system's notices.
    HWND notices = nullptr;
    waitFor(
        [&] {
            notices = FindWindowExW(HWND_MESSAGE, nullptr, L"relaymonPortRemovalNotices", nullptr);
            return notices != nullptr;
        },
        5000);
    REQUIRE_MESSAGE(notices, "the port's thread keeps no window for device notices");
    DEV_BROADCAST_DEVICEINTERFACE_W other {};
    other.dbcc_size = sizeof other;
    other.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    other.dbcc_classguid
        = { 0x86e0d1e0, 0x8089, 0x11d0, { 0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73 } };
    CHECK_EQ(SendMessageW(notices, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(&other)),
        TRUE);
    port.ui.runFor(300);
    CHECK(port.lost.empty());
    REQUIRE(device.send({ 9 }));
    REQUIRE(port.receiveAtLeast(1));
    MESSAGE("skipped: the system's notice that the port's own device was removed while its read "
            "stays pending (Wine ends the read at once, with error 109, sends no device notices, "
            "and keeps the name COM1 while its device is away)");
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
    MESSAGE("skipped: an unplugged USB adapter's own errors (under Wine the pseudo-terminal behind "
            "COM1 goes instead, and the read ends with error 109)");
    MESSAGE("skipped: a driver that refuses a read at its start once its device has gone (Wine "
            "starts the read and ends it a moment later with error 109; the suite refuses it at "
            "its start in Wine's place)");
    MESSAGE("skipped: a driver that ignores the cancel of a pending write and ends it only when "
            "its output is purged (Wine cancels it at once, and its PurgeComm leaves a pending "
            "write pending)");
    MESSAGE("skipped: a write still going out when the port closes, finished in the close's last "
            "moment (a pseudo-terminal under Wine takes a write at once, or holds it stopped)");
    MESSAGE(
        "skipped: a driver that over-reports its queue and then neither ends Read's read at its "
        "total timeout nor on cancel, so that Read aborts it (the suite's stand-in only lies "
        "about the count; Wine's read keeps to its timeouts)");
}
