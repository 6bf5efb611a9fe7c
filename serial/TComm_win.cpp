// SPDX-License-Identifier: MIT
// The serial-port component on Windows. The background thread waits by reading: it keeps one
// overlapped one-byte ReadFile in flight and wakes when it completes, the way terminal programs
// wait on a handle. It does not rely on WaitCommEvent, which some drivers (and Wine, for a port
// on a pseudo-terminal) complete at once with an empty mask, again and again. The byte that
// woke the thread is held here and served first by Read, so the bytes keep their order.
//
// The same thread carries the writes: one overlapped WriteFile at a time, in the order of the
// calls, each given until its deadline (its call time and the write limit). A write still
// pending then is cancelled and what it did not send is discarded, so a stopped line (a
// handshake held low) never holds anything up but the writes themselves, and no byte goes out
// late. The window's thread only queues the bytes and wakes the port's thread.
//
// A device that goes away shows as the thread's read failing, as an unplugged adapter's does.
// Some drivers leave the read pending instead; for them the thread also keeps a hidden
// message-only window of its own, to which the system sends its device-removal notices
// (WM_DEVICECHANGE) for the port's handle and for COM port interfaces.
#include "TComm.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

DWORD speedOf(TBaudRate rate)
{
    switch (rate) {
    case cbr110:
        return CBR_110;
    case cbr300:
        return CBR_300;
    case cbr600:
        return CBR_600;
    case cbr1200:
        return CBR_1200;
    case cbr2400:
        return CBR_2400;
    case cbr4800:
        return CBR_4800;
    case cbr9600:
        return CBR_9600;
    case cbr19200:
        return CBR_19200;
    case cbr38400:
        return CBR_38400;
    case cbr57600:
        return CBR_57600;
    case cbr115200:
        return CBR_115200;
    }
    return CBR_9600;
}

BYTE sizeOf(TDatabits bits)
{
    switch (bits) {
    case da5:
        return 5;
    case da6:
        return 6;
    case da7:
        return 7;
    case da8:
        return 8;
    }
    return 8;
}

BYTE parityOf(TParity parity)
{
    switch (parity) {
    case paNone:
        return NOPARITY;
    case paOdd:
        return ODDPARITY;
    case paEven:
        return EVENPARITY;
    case paMark:
        return MARKPARITY;
    case paSpace:
        return SPACEPARITY;
    }
    return NOPARITY;
}

BYTE stopBitsOf(TStopbits bits)
{
    switch (bits) {
    case sb10:
        return ONESTOPBIT;
    case sb15:
        return ONE5STOPBITS;
    case sb20:
        return TWOSTOPBITS;
    }
    return ONESTOPBIT;
}

std::wstring widePath(const std::string &path)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(std::size_t(length > 0 ? length : 1), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    wide.resize(std::wcslen(wide.c_str()));
    return wide;
}

// A wait of the thread when it must not spin: a read that completes with nothing, or a device
// that reports errors.
constexpr DWORD idleRetryMs = 100;

// The interface class of COM ports (GUID_DEVINTERFACE_COMPORT).
const GUID comPortInterface
    = { 0x86e0d1e0, 0x8089, 0x11d0, { 0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73 } };

// "COM5" for \\.\COM5: the name that QueryDosDevice knows; empty for any other path.
std::wstring portNameOf(const std::wstring &path)
{
    const std::wstring prefix = L"\\\\.\\";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size())
                                                       : std::wstring();
}

// What a port's name stands for in the device namespace ("\Device\VCP0"); empty when it
// stands for nothing now (an adapter unplugged).
std::wstring dosDeviceOf(const std::wstring &name)
{
    wchar_t target[1024];
    return !name.empty() && QueryDosDeviceW(name.c_str(), target, 1024) != 0 ? std::wstring(target)
                                                                             : std::wstring();
}

// The hidden message-only window of a port's thread, to which the system sends its notices of
// devices removed: for the port's own handle, and for every COM port interface (a driver that
// does not report on the handle still takes its port's interface with it). It belongs to the
// thread that makes it, which runs its messages while it waits.
class RemovalNotices {
public:
    explicit RemovalNotices(HANDLE port)
        : m_port(port)
    {
        static const wchar_t className[] = L"relaymonPortRemovalNotices";
        WNDCLASSEXW windowClass {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &RemovalNotices::windowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className;
        // Registered by the first port; later ones find it there.
        RegisterClassExW(&windowClass);
        m_window = CreateWindowExW(0, className, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
            GetModuleHandleW(nullptr), this);
        if (!m_window)
            return; // the port goes on without: a failed read still tells
        DEV_BROADCAST_HANDLE handle {};
        handle.dbch_size = sizeof handle;
        handle.dbch_devicetype = DBT_DEVTYP_HANDLE;
        handle.dbch_handle = port;
        m_handleNotices
            = RegisterDeviceNotificationW(m_window, &handle, DEVICE_NOTIFY_WINDOW_HANDLE);
        DEV_BROADCAST_DEVICEINTERFACE_W ports {};
        ports.dbcc_size = sizeof ports;
        ports.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        ports.dbcc_classguid = comPortInterface;
        m_portNotices = RegisterDeviceNotificationW(m_window, &ports, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    ~RemovalNotices()
    {
        for (HDEVNOTIFY notices : { m_handleNotices, m_portNotices }) {
            if (notices)
                UnregisterDeviceNotification(notices);
        }
        if (m_window)
            DestroyWindow(m_window);
    }
    RemovalNotices(const RemovalNotices &) = delete;
    RemovalNotices &operator=(const RemovalNotices &) = delete;

    // Runs the messages that wait for the window; true when one told of a removal that may be
    // the port's, and then ours says whether it named the port's handle.
    bool take(bool &ours)
    {
        m_announced = m_ours = false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        ours = m_ours;
        return m_announced;
    }

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(
                    reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams));
        }
        auto *self = reinterpret_cast<RemovalNotices *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE && self && lParam
            && (wParam == DBT_DEVICEREMOVECOMPLETE || wParam == DBT_DEVICEREMOVEPENDING)) {
            const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(lParam);
            if (header->dbch_devicetype == DBT_DEVTYP_HANDLE
                && reinterpret_cast<const DEV_BROADCAST_HANDLE *>(header)->dbch_handle
                    == self->m_port) {
                self->m_announced = self->m_ours = true;
            } else if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE
                && IsEqualGUID(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(header)
                                   ->dbcc_classguid,
                    comPortInterface)) {
                self->m_announced = true;
            }
            return TRUE;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    HANDLE m_port;
    HWND m_window = nullptr;
    HDEVNOTIFY m_handleNotices = nullptr;
    HDEVNOTIFY m_portNotices = nullptr;
    bool m_announced = false;
    bool m_ours = false;
};

// How long Close lets the writes still in hand go out before it discards them: long enough for
// a byte or two at any speed, short enough that the window never looks hung.
constexpr auto closingWriteTime = std::chrono::milliseconds(100);

// How long Read waits for bytes that the driver said were waiting. A sound driver hands them
// over at once; one that over-reports its input queue must not hold the window's thread.
constexpr DWORD readLimitMs = 200;

using Clock = std::chrono::steady_clock;

// Milliseconds from now until `until`, rounded up, so that a wait for it never ends before it.
DWORD msUntil(Clock::time_point until)
{
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return DWORD(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace

std::string commDevicePath(const std::string &deviceName)
{
    unsigned long number = comPortNumber(deviceName);
    if (number == 0)
        return deviceName;
    if (number == 1) {
        const char *override = std::getenv("RELAYMON_COM1");
        if (override && *override) {
            number = comPortNumber(override);
            if (number == 0)
                return override;
        }
    }
    // The device namespace reaches every port, COM10 and above included.
    return "\\\\.\\COM" + std::to_string(number);
}

std::optional<CommPortHolder> commPortHolder(const std::string &)
{
    // Windows keeps a port to the program that opened it without saying which program that is.
    return std::nullopt;
}

bool commDevicePresent(const std::string &path)
{
    const std::wstring wide = widePath(path);
    const std::wstring name = portNameOf(wide);
    if (!name.empty())
        return !dosDeviceOf(name).empty();
    return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct TComm::Platform {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE stopEvent = nullptr; // close: the thread ends
    // Read took the held byte, the owner resumed the line, or a write is waiting
    HANDLE wakeEvent = nullptr;
    OVERLAPPED read {}; // the thread's one-byte read; its event says it completed
    bool hold = false;

    // The write in flight: the thread's while it runs, Close's after it has ended. The event of
    // `write` is made once per opening.
    OVERLAPPED write {};
    bool writing = false;
    PendingWrite current;

    // Shared by the thread and the UI thread.
    std::mutex mutex;
    BYTE readByte = 0; // where the thread's read puts its byte
    bool reading = false; // the thread's read is in flight
    bool held = false; // heldByte arrived first and has not been read yet
    BYTE heldByte = 0;
    // Bytes a Read took from the driver but could not hand over whole, behind heldByte and
    // ahead of the driver's queue; never any without a held byte, so the thread reads nothing
    // that would overtake them.
    std::vector<BYTE> kept;
    bool unannounced = false; // the held byte was taken by Read's cancel: no notification yet
    Clock::time_point announceAgain {}; // a hand-over that failed is tried again at this time
    bool armed = false; // the thread may read; with hold, cleared by each notification
    bool gone = false; // the device reports errors: the line is not watched any more
    DWORD goneError = 0; // what the read said when the device went

    // The port's name and what it stood for at open: a removal the system announces is the
    // port's when the name has gone or stands for another device now.
    std::wstring portName;
    std::wstring portTarget;
    DWORD lastQueued = 0; // without hold: bytes waiting when the last notification went out
    Clock::time_point readRest {}; // a read that brought nothing: no new one before this

    ~Platform() { release(); }

    void release()
    {
        if (handle != INVALID_HANDLE_VALUE) {
            // The buffer of a write still in flight is not let go while the driver may use it.
            if (writing)
                finishWrite(true);
            // Unread input is discarded.
            PurgeComm(handle, PURGE_RXCLEAR);
            CloseHandle(handle);
        }
        handle = INVALID_HANDLE_VALUE;
        for (HANDLE *event : { &stopEvent, &wakeEvent, &read.hEvent, &write.hEvent }) {
            if (*event)
                CloseHandle(*event);
            *event = nullptr;
        }
        held = false;
        kept.clear();
    }

    [[noreturn]] void fail(const char *what, int code)
    {
        release();
        throw ECommError(what, code);
    }

    DWORD queuedInDriver() const
    {
        COMSTAT status {};
        DWORD errors = 0;
        return ClearCommError(handle, &errors, &status) ? status.cbInQue : 0;
    }

    // With the mutex held: ends the thread's read in flight. A byte it took becomes the held
    // byte, so it is read before the bytes behind it.
    void collectRead()
    {
        if (!reading)
            return;
        CancelIoEx(handle, &read);
        DWORD n = 0;
        if (GetOverlappedResult(handle, &read, &n, TRUE) && n == 1) {
            held = true;
            heldByte = readByte;
            unannounced = true;
        }
        reading = false;
        ResetEvent(read.hEvent);
    }

    // With the mutex held: the bytes taken from the driver and not yet read, in order.
    std::vector<BYTE> takeHeld()
    {
        std::vector<BYTE> bytes;
        if (held)
            bytes.push_back(heldByte);
        bytes.insert(bytes.end(), kept.begin(), kept.end());
        held = false;
        kept.clear();
        return bytes;
    }

    // With the mutex held: gives back bytes taken from the driver, to be read first.
    void holdAgain(const std::vector<BYTE> &bytes)
    {
        held = !bytes.empty();
        if (held)
            heldByte = bytes.front();
        kept.assign(bytes.begin() + (held ? 1 : 0), bytes.end());
    }

    // With the mutex held, the thread's read not in flight: reads up to n bytes that the
    // driver said are waiting, within readLimitMs. The read's own total timeout ends it with
    // what it has; a driver that does not keep to that has it cancelled. Returns the bytes read.
    DWORD readWaiting(BYTE *bytes, DWORD n)
    {
        COMMTIMEOUTS watching {};
        const bool bounded = GetCommTimeouts(handle, &watching);
        if (bounded) {
            COMMTIMEOUTS limited = watching;
            limited.ReadTotalTimeoutMultiplier = 0;
            limited.ReadTotalTimeoutConstant = readLimitMs;
            SetCommTimeouts(handle, &limited);
        }
        OVERLAPPED overlapped {};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD got = 0;
        if (overlapped.hEvent) {
            if (ReadFile(handle, bytes, n, nullptr, &overlapped)
                || GetLastError() == ERROR_IO_PENDING) {
                if (WaitForSingleObject(overlapped.hEvent, 2 * readLimitMs) != WAIT_OBJECT_0) {
                    CancelIoEx(handle, &overlapped);
                    // A driver that does not cancel a read ends it when its reads are aborted
                    // (which keeps the bytes in its queue).
                    if (WaitForSingleObject(overlapped.hEvent, 50) == WAIT_TIMEOUT)
                        PurgeComm(handle, PURGE_RXABORT);
                }
                // The count is that of the bytes moved, also for a read that failed or was
                // cancelled.
                GetOverlappedResult(handle, &overlapped, &got, TRUE);
            }
            CloseHandle(overlapped.hEvent);
        }
        // The thread's next read waits for its byte however long it takes, as before.
        if (bounded)
            SetCommTimeouts(handle, &watching);
        return std::min(got, n);
    }

    // With the mutex held: starts the thread's one-byte read. A failure means the device is
    // gone (an adapter unplugged): no more reads until the port is closed.
    void startRead()
    {
        ResetEvent(read.hEvent);
        read.Offset = read.OffsetHigh = 0;
        if (ReadFile(handle, &readByte, 1, nullptr, &read) || GetLastError() == ERROR_IO_PENDING) {
            reading = true;
        } else {
            goneError = GetLastError();
            gone = true;
        }
    }

    // With the mutex held, after the system announced a removal (ours: of the port's handle):
    // whether it took the port. Then the line is not watched any more, and goneError says why:
    // what asking for the port's name gives when it has gone, else ERROR_DEVICE_REMOVED.
    void removalAnnounced(bool ours)
    {
        if (gone)
            return;
        DWORD error = 0;
        if (!portName.empty()) {
            wchar_t target[1024];
            if (QueryDosDeviceW(portName.c_str(), target, 1024) == 0)
                error = GetLastError() != 0 ? GetLastError() : ERROR_FILE_NOT_FOUND;
            else if (portTarget != target)
                error = ERROR_DEVICE_REMOVED;
        }
        if (error == 0 && ours)
            error = ERROR_DEVICE_REMOVED;
        if (error != 0) {
            gone = true;
            goneError = error;
        }
    }

    // With the mutex held: the result of the read whose event is set. True when a byte came.
    bool finishRead()
    {
        DWORD n = 0;
        const BOOL ok = GetOverlappedResult(handle, &read, &n, FALSE);
        reading = false;
        ResetEvent(read.hEvent);
        if (!ok) {
            // A read that timed out leaves the line still there: Wine ends a waiting read that
            // way a moment after a write on the port has ended.
            if (GetLastError() != ERROR_TIMEOUT) {
                goneError = GetLastError();
                gone = true;
                return false;
            }
        }
        if (n != 1) {
            readRest = Clock::now() + std::chrono::milliseconds(idleRetryMs);
            return false;
        }
        held = true;
        heldByte = readByte;
        return true;
    }

    // Hands `current` to the driver. True when it is in flight; false when it has ended at
    // once, with `sent` the bytes that went out.
    bool startWrite(DWORD &sent)
    {
        const HANDLE event = write.hEvent;
        write = OVERLAPPED {};
        write.hEvent = event;
        ResetEvent(event);
        sent = 0;
        const DWORD size = DWORD(current.bytes.size());
        if (WriteFile(handle, current.bytes.data(), size, nullptr, &write)) {
            GetOverlappedResult(handle, &write, &sent, FALSE);
        } else if (GetLastError() == ERROR_IO_PENDING) {
            writing = true;
            return true;
        }
        if (sent < size)
            PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
        return false;
    }

    // Ends the write in flight, cancelling it first when `cancel`; returns the bytes that went
    // out. What did not go out is discarded, so none of it reaches the line later.
    DWORD finishWrite(bool cancel)
    {
        bool purged = false;
        if (cancel && !HasOverlappedIoCompleted(&write)) {
            CancelIoEx(handle, &write);
            // A driver that does not cancel a write ends it when its output is purged.
            if (WaitForSingleObject(write.hEvent, 50) == WAIT_TIMEOUT) {
                PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
                purged = true;
            }
        }
        // Ends at once now, or at the latest at the driver's own write limit (the timeouts).
        DWORD sent = 0;
        GetOverlappedResult(handle, &write, &sent, TRUE);
        writing = false;
        ResetEvent(write.hEvent);
        if (sent < current.bytes.size() && !purged)
            PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
        current.bytes.clear();
        return sent;
    }
};

void TComm::PlatformDeleter::operator()(Platform *platform) const
{
    delete platform;
}

void TComm::openDevice(const std::string &path)
{
    std::unique_ptr<Platform, PlatformDeleter> platform(new Platform);
    Platform &p = *platform;
    p.hold = HoldRxChar;

    p.portName = portNameOf(widePath(path));
    p.portTarget = dosDeviceOf(p.portName);
    // Which device this is, told while its name stands for it: another than the one asked for
    // is left unopened.
    const std::string identity = identityToOpen(path, ERROR_DEVICE_REMOVED);
    // Share mode 0: no other program may hold the port while we do.
    p.handle = CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (p.handle == INVALID_HANDLE_VALUE)
        throw ECommError("Error accessing specified device", int(GetLastError()));
    if (GetFileType(p.handle) != FILE_TYPE_CHAR)
        p.fail("Invalid device handle, access denied", -1);

    p.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    p.wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    p.read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    p.write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!p.stopEvent || !p.wakeEvent || !p.read.hEvent || !p.write.hEvent)
        p.fail("Error accessing specified device", int(GetLastError()));

    const std::shared_ptr<HandOver> shared = newHandOver();
    const bool notify = MonitorEvents & evRxChar;
    try {
        m_thread = std::thread([this, shared, notify, &p] {
            // Made once the line is watched, when its settings are in place: a port whose
            // settings are refused is closed again without ever being registered.
            std::optional<RemovalNotices> removals;
            for (;;) {
                // A device that has gone is told once; its writes end at once, sending nothing
                // more.
                bool lost;
                DWORD lostError;
                {
                    std::lock_guard<std::mutex> lock(p.mutex);
                    lost = p.gone;
                    lostError = p.goneError;
                }
                if (lost)
                    deviceLost(shared, int(lostError));

                // The writes: in the order of the calls, one at a time. One that ended, or
                // whose time is up, is reported; one whose time ran out while an earlier one
                // held the line is not started at all.
                for (;;) {
                    if (p.writing) {
                        if (!lost && !HasOverlappedIoCompleted(&p.write)
                            && Clock::now() < p.current.deadline)
                            break;
                        writeDone(shared, int(p.finishWrite(true)));
                    } else if (!takeWrite(*shared, p.current)) {
                        break;
                    } else if (lost || Clock::now() >= p.current.deadline) {
                        p.current.bytes.clear();
                        writeDone(shared, 0);
                    } else {
                        DWORD sent = 0;
                        if (!p.startWrite(sent))
                            writeDone(shared, int(sent));
                    }
                }

                bool reading;
                bool watched;
                DWORD waitMs = INFINITE;
                {
                    std::lock_guard<std::mutex> lock(p.mutex);
                    watched = p.armed || p.held || p.reading;
                    if (!p.reading && !p.held && p.armed && !p.gone) {
                        const DWORD restMs = msUntil(p.readRest);
                        if (restMs == 0)
                            p.startRead();
                        else
                            waitMs = restMs;
                        if (p.gone)
                            continue; // told at the top
                    }
                    reading = p.reading;
                    // Without hold, bytes that arrive while the owner leaves the held byte
                    // unread still bring a notification: the queue is looked at now and then.
                    if (!p.hold && p.held && !p.gone)
                        waitMs = idleRetryMs;
                    if (p.held && p.unannounced && !p.gone)
                        waitMs = std::min(waitMs, std::max<DWORD>(msUntil(p.announceAgain), 1));
                }
                if (p.writing)
                    waitMs = std::min(waitMs, std::max<DWORD>(msUntil(p.current.deadline), 1));
                if (watched && !removals)
                    removals.emplace(p.handle);

                HANDLE events[4] = { p.stopEvent, p.wakeEvent };
                DWORD count = 2;
                const DWORD readWoke = reading ? WAIT_OBJECT_0 + count : WAIT_FAILED;
                if (reading)
                    events[count++] = p.read.hEvent;
                if (p.writing)
                    events[count++] = p.write.hEvent;
                // The window's messages wake the thread too.
                const DWORD woke = MsgWaitForMultipleObjectsEx(
                    count, events, waitMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
                if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED)
                    break;
                bool ours = false;
                bool removal = false;
                if (woke == WAIT_OBJECT_0 + count && removals) {
                    removal = removals->take(ours);
                } else if (woke == WAIT_OBJECT_0 + count) {
                    MSG message; // none is expected before the window exists
                    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                        DispatchMessageW(&message);
                }

                bool arrived = false;
                {
                    std::lock_guard<std::mutex> lock(p.mutex);
                    if (removal)
                        p.removalAnnounced(ours);
                    if (woke == readWoke && p.reading) {
                        arrived = p.finishRead();
                    } else if (woke == WAIT_OBJECT_0 + 1 && p.hold && p.armed && p.held) {
                        // Resumed while a byte still waits: it is announced at once.
                        arrived = true;
                    } else if (p.held && p.unannounced && (!p.hold || p.armed)) {
                        // A byte that arrived while Read cancelled our read, and that Read
                        // left, is announced like any other.
                        arrived = true;
                    } else if (woke == WAIT_TIMEOUT && !p.hold && p.held) {
                        const DWORD queued = p.queuedInDriver();
                        arrived = queued > p.lastQueued;
                        p.lastQueued = queued;
                    }
                    if (arrived) {
                        p.unannounced = false;
                        if (p.hold)
                            p.armed = false;
                        else
                            p.lastQueued = p.queuedInDriver();
                    }
                }
                if (arrived && notify && !handOver(shared)) {
                    // The owner was not told, so it will not watch the line again: the line
                    // stays watched, and the byte in hand is announced again after a rest.
                    std::lock_guard<std::mutex> lock(p.mutex);
                    p.armed = true;
                    p.unannounced = p.held;
                    p.announceAgain = Clock::now() + std::chrono::milliseconds(idleRetryMs);
                }
            }
            // Close: a byte the read took is kept for the notification Close still handles. A
            // write in flight is left to Close, which gives it its last moment.
            std::lock_guard<std::mutex> lock(p.mutex);
            p.collectRead();
        });
    } catch (const std::system_error &e) {
        m_handOver.reset();
        p.fail("Error accessing specified device", e.code().value());
    }
    m_openedIdentity = identity;
    m_platform = std::move(platform);
}

void TComm::applySettings()
{
    Platform &p = *m_platform;
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(p.handle, &dcb))
        throw ECommError("Error updating DataControlBlock", int(GetLastError()));

    dcb.BaudRate = speedOf(BaudRate);
    dcb.ByteSize = sizeOf(Databits);
    dcb.Parity = parityOf(Parity);
    dcb.StopBits = stopBitsOf(Stopbits);
    dcb.fBinary = TRUE;
    dcb.fParity = (Options & coParityCheck) ? TRUE : FALSE;
    dcb.fDsrSensitivity = (Options & coDsrSensitivity) ? TRUE : FALSE;
    dcb.fTXContinueOnXoff = (Options & coIgnoreXOff) ? TRUE : FALSE;
    dcb.fErrorChar = (Options & coErrorChar) ? TRUE : FALSE;
    dcb.fNull = (Options & coNullStrip) ? TRUE : FALSE;
    dcb.fAbortOnError = FALSE;

    switch (FlowControl) {
    case fcDefault:
        // The hardware handshake stays as the driver has it. Software flow control does not:
        // it would take every 17 and 19 out of the binary frames and stop our output at the
        // first 19 received.
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        break;
    case fcNone:
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        break;
    case fcRtsCts:
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        break;
    case fcXonXoff:
        dcb.fOutxCtsFlow = FALSE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        break;
    }
    dcb.XonChar = char(EventChars.XonChar);
    dcb.XoffChar = char(EventChars.XoffChar);
    // Both limits a quarter of the input queue.
    dcb.XonLim = WORD(ReadBufSize > 0 ? ReadBufSize / 4 : 0);
    dcb.XoffLim = dcb.XonLim;
    if (!SetCommState(p.handle, &dcb))
        throw ECommError("Error updating DataControlBlock", int(GetLastError()));

    if (ReadBufSize <= 0 || WriteBufSize <= 0)
        throw ECommError("Error initializing Read/Write Buffers", ERROR_INVALID_PARAMETER);
    if (!SetupComm(p.handle, DWORD(ReadBufSize), DWORD(WriteBufSize)))
        throw ECommError("Error initializing Read/Write Buffers", int(GetLastError()));

    // A read completes when its count is met or when more than CharsTimeOut ms pass between two
    // bytes, with no total limit: the thread's one-byte read waits for the first byte however
    // long it takes. A write ends after the write limit.
    if (CharsTimeOut < 0)
        throw ECommError("Error updating CommTimeouts", ERROR_INVALID_PARAMETER);
    COMMTIMEOUTS timeouts {};
    timeouts.ReadIntervalTimeout = DWORD(CharsTimeOut);
    timeouts.WriteTotalTimeoutConstant = writeTimeoutMs;
    if (!SetCommTimeouts(p.handle, &timeouts))
        throw ECommError("Error updating CommTimeouts", int(GetLastError()));

    // The line is watched once its settings are in place: a read started earlier would run
    // with the timeouts of whoever used the port before.
    std::lock_guard<std::mutex> lock(p.mutex);
    p.armed = true;
    SetEvent(p.wakeEvent);
}

void TComm::watchLine()
{
    Platform &p = *m_platform;
    if (!p.hold)
        return;
    std::lock_guard<std::mutex> lock(p.mutex);
    p.armed = true;
    SetEvent(p.wakeEvent);
}

void TComm::stopThread()
{
    if (!m_thread.joinable())
        return;
    SetEvent(m_platform->stopEvent);
    m_thread.join();
}

void TComm::wakeWriter()
{
    SetEvent(m_platform->wakeEvent);
}

void TComm::releaseDevice()
{
    // The thread has ended. The write it left in flight, then those still waiting, are given
    // what is left of their time, but a moment at most in all: a stopped line never holds the
    // close up, and what it did not take is discarded. None of them is reported.
    Platform &p = *m_platform;
    const Clock::time_point closeBy = Clock::now() + closingWriteTime;
    std::deque<PendingWrite> waiting = takeAllWrites();
    for (;;) {
        if (!p.writing) {
            if (waiting.empty())
                break;
            p.current = std::move(waiting.front());
            waiting.pop_front();
            DWORD sent = 0;
            if (Clock::now() >= std::min(p.current.deadline, closeBy) || !p.startWrite(sent))
                continue;
        }
        WaitForSingleObject(p.write.hEvent, msUntil(std::min(p.current.deadline, closeBy)));
        p.finishWrite(true);
    }
    p.release();
}

int TComm::InQueCount() const
{
    if (!m_platform)
        return 0;
    Platform &p = *m_platform;
    std::lock_guard<std::mutex> lock(p.mutex);
    return int(p.queuedInDriver()) + (p.held ? 1 : 0) + int(p.kept.size());
}

int TComm::Read(void *buffer, int n)
{
    if (!m_platform || n < 0 || (n > 0 && !buffer))
        return -1;
    if (n == 0)
        return 0;
    Platform &p = *m_platform;
    std::lock_guard<std::mutex> lock(p.mutex);
    // A byte in the thread's read stands ahead of those in the driver's queue.
    p.collectRead();
    std::vector<BYTE> bytes = p.takeHeld();
    const int waiting = int(p.queuedInDriver()) + int(bytes.size());
    SetEvent(p.wakeEvent); // the thread reads again when it may
    if (waiting >= n && int(bytes.size()) < n) {
        const std::size_t before = bytes.size();
        bytes.resize(std::size_t(n));
        bytes.resize(before + p.readWaiting(bytes.data() + before, DWORD(n) - DWORD(before)));
    }
    // All or nothing: a read that failed, or that did not get what the driver said was there,
    // hands out none of it, and the next Read starts with the same bytes.
    if (int(bytes.size()) < n) {
        p.holdAgain(bytes);
        return -1;
    }
    std::copy(bytes.begin(), bytes.begin() + n, static_cast<BYTE *>(buffer));
    p.holdAgain(std::vector<BYTE>(bytes.begin() + n, bytes.end()));
    p.unannounced = false;
    return n;
}
