// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// The serial-port component: opens a serial device with fixed line settings, runs one
// background thread that waits for received characters (and for the device going away) and
// hands each notification over to the owner's UI thread, and reads and writes bytes. It knows
// nothing of any window toolkit: the owner gives it a function that runs a closure on the UI
// thread.

enum TBaudRate {
    cbr110,
    cbr300,
    cbr600,
    cbr1200,
    cbr2400,
    cbr4800,
    cbr9600,
    cbr19200,
    cbr38400,
    cbr57600,
    cbr115200
};
enum TDatabits { da5, da6, da7, da8 };
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits { sb10, sb15, sb20 };
// fcDefault keeps the handshake and flow control exactly as the driver reports them.
enum TFlowControl { fcDefault, fcNone, fcRtsCts, fcXonXoff };

// Line options, a set of flags; the empty set means no parity checking, no DSR sensitivity,
// no sending after XOFF, no error-character replacement and no null stripping.
enum TCommOption : unsigned {
    coParityCheck = 1u << 0,
    coDsrSensitivity = 1u << 1,
    coIgnoreXOff = 1u << 2,
    coErrorChar = 1u << 3,
    coNullStrip = 1u << 4,
};

// The nine line events the component watches while open. Only received characters reach the
// owner (OnRxChar); the others are watched and have no handler.
enum TCommEvent : unsigned {
    evBreak = 1u << 0,
    evCts = 1u << 1,
    evDsr = 1u << 2,
    evError = 1u << 3,
    evRing = 1u << 4,
    evRlsd = 1u << 5,
    evRxChar = 1u << 6,
    evRxFlag = 1u << 7,
    evTxEmpty = 1u << 8,
};
constexpr unsigned allCommEvents
    = evBreak | evCts | evDsr | evError | evRing | evRlsd | evRxChar | evRxFlag | evTxEmpty;

struct TCommEventChars {
    std::uint8_t XonChar = 17;
    std::uint8_t XoffChar = 19;
};

// Raised by Open. The message is the complete text shown to the operator, for example
// "Error accessing specified device (Error: 2) ".
class ECommError : public std::runtime_error {
public:
    ECommError(const char *what, int code);
    int code() const { return m_code; }

private:
    int m_code;
};

// Maps a port name to a device path: "ComN" (any case, "COM5:" too) is /dev/ttyS(N-1) on Linux and
// \\.\COMN on Windows; when the environment variable RELAYMON_COM1 is set and not empty, "Com1"
// is the path it names. Any other name is taken as a path as it stands.
std::string commDevicePath(const std::string &deviceName);
// Whether a device stands at a path that commDevicePath gave: a character device node on Linux
// (through any symbolic links), a defined port name (\\.\COM5) on Windows. Opens nothing.
bool commDevicePresent(const std::string &path);
// N for "ComN" (any case, N from 1, a colon after it allowed: "COM5:"), else 0.
unsigned long comPortNumber(const std::string &deviceName);

class TComm {
public:
    using Closure = std::function<void()>;
    // Runs a closure on the UI thread, later, from its event loop. Called from the background
    // thread. It may drop the closure when its owner is gone. It returns false when the UI
    // thread could not be told (a full message queue): a notification is then handed over
    // again a moment later, so that reception goes on.
    using PostToUi = std::function<bool(Closure)>;

    TComm();
    ~TComm();
    TComm(const TComm &) = delete;
    TComm &operator=(const TComm &) = delete;

    std::string DeviceName = "Com1";
    TBaudRate BaudRate = cbr9600;
    TDatabits Databits = da8;
    TParity Parity = paNone;
    TStopbits Stopbits = sb10;
    TFlowControl FlowControl = fcDefault;
    unsigned Options = 0;
    TCommEventChars EventChars;
    int ReadBufSize = 4096;
    int WriteBufSize = 2048;
    int CharsTimeOut = 250; // ms between two received bytes; reads here never wait
    unsigned MonitorEvents = allCommEvents;
    std::function<void(int Count)> OnRxChar;
    // On the UI thread, once for every Write that was handed over while the port was open, when
    // the port's thread has finished with it: Written is how many of its bytes went out (all of
    // them, or fewer when it ended short or failed). A write that Close ends is not reported.
    std::function<void(int Written)> OnWriteDone;
    // On the UI thread, once per opening, when the device went away while the port was open:
    // an adapter unplugged, a cable's far end gone, the far end of a pseudo-terminal closed,
    // the device node removed or another device put in its place. Error is the code the system
    // gave: on Linux the errno of the dead line (EIO for a line hung up) or of the node's path
    // (ENOENT when it is gone, ENODEV when it names another device now); on Windows the error
    // of the failed read (as GetLastError), or for a removal that the system announced while a
    // read was pending, what asking for the port then gives (ERROR_FILE_NOT_FOUND when its name
    // has gone, else ERROR_DEVICE_REMOVED). From then on the line is not watched and nothing
    // spins; writes handed over end at once with none of their bytes sent. The port stays open
    // until the owner closes it; a loss that a close overtakes is not reported.
    std::function<void(int Error)> OnDeviceLost;
    // When true, a notification is followed by no other until the owner calls ResumeRxChar():
    // bytes that arrive meanwhile wait in the driver's input queue. An owner that gathers
    // bursts by time reads them when its gate closes, so a burst costs one notification rather
    // than one per arrival. When false, the line is watched again as soon as a notification
    // has been handled. Read at Open.
    bool HoldRxChar = false;
    // Tells which device stands at a device path: a USB adapter's identity, empty for a device
    // without one (see deviceIdentity, which it is unless replaced). Asked at every open, while
    // the device stands there and before it is opened.
    std::function<std::string(const std::string &devicePath)> IdentifyDevice;
    // When not empty, Open takes only the device of this identity: another one at the path is
    // refused before it is opened, with the code of a device that is not the one asked for
    // ("Error accessing specified device (Error: 19) ", ENODEV, on Linux; ERROR_DEVICE_REMOVED,
    // 1617, on Windows). The lost-device watch sets it while it opens the port again.
    std::string RequiredIdentity;
    // The identity of the device that the port opened last, as told at its open (empty for a
    // device without one); kept once the port has closed, for the watch that waits for the
    // device to come back after it went away.
    const std::string &OpenedIdentity() const { return m_openedIdentity; }
    // What IdentifyDevice says of the device at a path now.
    std::string identityAt(const std::string &devicePath) const;

    // A post that cannot fail may return nothing.
    template<typename Post>
    void setPostToUi(Post post)
    {
        if constexpr (std::is_void_v<std::invoke_result_t<Post &, Closure>>) {
            m_post = [post = std::move(post)](Closure closure) mutable {
                post(std::move(closure));
                return true;
            };
        } else {
            m_post = std::move(post);
        }
    }

    // Throws ECommError. Whatever fails, the port is closed when the exception leaves. A device
    // that another program holds is left as it was: nothing is read, set or sent.
    void Open();
    // Closes the port: the background thread ends, unread input is discarded, the device is
    // released. Bytes of writes still in hand are offered to the driver once more, and what
    // the line does not take within a moment is discarded, so a stopped line never holds the
    // close up. A notification that was handed over but not yet handled is handled here, on
    // the calling thread, so OnRxChar may run inside Close. Close fails only when that
    // OnRxChar does: its exception is passed on once the port is closed. Closing a closed port,
    // or closing from inside OnRxChar, is safe.
    void Close();
    bool Enabled() const;

    // Returns n when n bytes were waiting and are now in buffer (0 for n = 0), -1 when the port
    // is closed, the read fails or fewer than n bytes are waiting. In those last two cases
    // nothing is handed out: on Windows, bytes taken from the driver before the read failed
    // are kept and read first by the next call (on Linux the waiting bytes are in the
    // terminal's own buffer, and a read of them does not stop part-way). Read never holds the
    // calling thread for long: on Windows, bytes that a driver reports waiting but does not
    // hand over within a moment count as not waiting.
    int Read(void *buffer, int n);
    // Hands n bytes to the port's thread and returns at once, without waiting for the line:
    // -1, for the write is in progress (0 for n = 0). -1 also when the port is closed or the
    // arguments are not valid; then nothing is sent and nothing is reported. The thread sends
    // the writes in the order of the calls. A write that has not gone out within
    // writeTimeoutMs of its call ends short: what has not left the driver by then is
    // discarded, and a write whose time ran out while an earlier one held the line sends
    // nothing at all, so no stale byte reaches the device once the line moves again.
    // OnWriteDone tells how each one ended.
    int Write(const void *buffer, int n);
    // Bytes waiting in the driver's input queue: the Count a notification carries.
    int InQueCount() const;
    // With HoldRxChar: watch the line again. Bytes already waiting bring a notification at once.
    void ResumeRxChar();

    static constexpr int writeTimeoutMs = 1500;

    // A test-only hook: when set, Open calls it between its steps with the name of the step just
    // done ("line made raw", "device opened"), on the thread that opens, so that a test can act
    // on the line while the open stands there. The programs never set it. (Made on first use: a
    // port may be opened before main.)
    static std::function<void(const char *step)> &testHookBetweenOpenSteps();

private:
    struct Platform; // the device and the thread's means of waiting, per platform
    struct HandOver; // what the background thread and the UI thread share

    // A write handed to the port's thread, with the time by which it must have gone out.
    struct PendingWrite {
        std::vector<std::uint8_t> bytes;
        std::chrono::steady_clock::time_point deadline;
    };

    // Each platform file provides these.
    void openDevice(const std::string &path); // opens, takes the device, starts the thread
    void applySettings(); // line settings, queue sizes, timeouts
    void watchLine(); // with HoldRxChar: arms the line for the next arrival
    void stopThread(); // wakes the thread and joins it
    void wakeWriter(); // tells the thread that a write is waiting
    // After the thread has ended: offers the writes still in hand (the one in flight, then
    // those waiting) to the driver once more, lets the line take them for a moment and
    // discards the rest, then discards unread input and lets the device go.
    void releaseDevice();

    // Shared: called by the background thread when characters have arrived, and on the UI
    // thread when the hand-over is taken up.
    std::shared_ptr<HandOver> newHandOver(); // for the thread of a new opening
    // False when the owner's thread could not be told: nothing is pending then, and the
    // caller hands it over again later.
    bool handOver(const std::shared_ptr<HandOver> &handOver);
    void takeUp(const std::shared_ptr<HandOver> &handOver);
    // Shared, for the background thread: the oldest write waiting, taken off the queue (false
    // when there is none); and the report of one that has ended.
    static bool takeWrite(HandOver &handOver, PendingWrite &write);
    void writeDone(const std::shared_ptr<HandOver> &handOver, int written);
    // Shared, for the background thread: the device has gone. OnDeviceLost is called once.
    void deviceLost(const std::shared_ptr<HandOver> &handOver, int error);
    // Shared, for releaseDevice: the writes still waiting, taken off the queue.
    std::deque<PendingWrite> takeAllWrites();
    // Runs `call` on the UI thread with the owner of the opening that handOver belongs to,
    // unless that opening has been closed by then.
    void postToOwner(const std::shared_ptr<HandOver> &handOver, std::function<void(TComm &)> call);

    struct PlatformDeleter {
        void operator()(Platform *platform) const; // in the platform file, where it is complete
    };

    // Shared, for openDevice: the identity of the device at the path, or ECommError when it is
    // not the one required.
    std::string identityToOpen(const std::string &path, int notRequiredError) const;

    PostToUi m_post;
    std::string m_openedIdentity;
    std::unique_ptr<Platform, PlatformDeleter> m_platform;
    std::thread m_thread;
    std::shared_ptr<HandOver> m_handOver;
    bool m_closing = false;
};
