// SPDX-License-Identifier: MIT
// The serial-port component against real pseudo-terminals, with a plain closure queue standing
// in for the window's event loop.
#include <QtTest>

#include "DeviceIdentity.h"
#include "DeviceLink.h"
#include "DeviceWatch.h"
#include "FileCrowd.h"
#include "ForkedChild.h"
#include "HangGuard.h"
#include "LineSettings_posix.h"
#include "ProcessStats.h"
#include "PtyPair.h"
#include "StoppedUart.h"
#include "Streamer.h"
#include "SysfsTree.h"
#include "TComm.h"
#include "UiQueue.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

using Bytes = std::vector<std::uint8_t>;

namespace {

// A port on a pty whose notifications go through a UiQueue. By default every notification
// reads all Count bytes into `received`; `written` holds what OnWriteDone reported, in order.
struct Port {
    UiQueue ui;
    Bytes received;
    std::vector<int> written;
    std::vector<int> lost; // the errors OnDeviceLost reported
    int notifications = 0;
    bool readOnNotify = true;
    // Last, so that it closes first: a notification its close still takes up finds the rest.
    TComm comm;

    explicit Port(const std::string &path)
    {
        comm.DeviceName = path;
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
        comm.OnWriteDone = [this](int count) {
            written.push_back(count);
        };
        comm.OnDeviceLost = [this](int error) {
            lost.push_back(error);
        };
    }

    bool receiveAtLeast(std::size_t n)
    {
        return ui.runUntil([&] { return received.size() >= n; });
    }

    bool deviceLost()
    {
        return ui.runUntil([&] { return !lost.empty(); });
    }

    // Waits until n writes in all have told how they ended.
    bool writesDone(std::size_t n)
    {
        return ui.runUntil([&] { return written.size() >= n; });
    }
};

// A write handed over: it must come back at once, whatever the line does. The one timed check
// the tests make: a call that takes half a second has waited for the line.
void writeAtOnce(TComm &comm, const Bytes &bytes)
{
    QElapsedTimer timer;
    timer.start();
    const int result = comm.Write(bytes.data(), int(bytes.size()));
    const qint64 took = timer.elapsed();
    QVERIFY2(took < 500, qPrintable(QString("Write took %1 ms").arg(took)));
    QCOMPARE(result, -1); // in progress
}

// A descriptor of the device that the test opens for itself, before the port is opened: to stop
// and resume the line or look at its queues. Being this program's own, it is not taken for
// another program holding the device.
class OwnDescriptor {
public:
    explicit OwnDescriptor(const std::string &path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~OwnDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OwnDescriptor(const OwnDescriptor &) = delete;
    OwnDescriptor &operator=(const OwnDescriptor &) = delete;

    int fd() const { return m_fd; }
    int unread() const
    {
        int count = -1;
        return ::ioctl(m_fd, FIONREAD, &count) == 0 ? count : -1;
    }

private:
    int m_fd;
};

// The device end taking what the program writes at a trickle: up to `bytes` bytes every 10 ms
// (none at all for 0), from a thread of its own that stops when the reader goes.
class SlowReader {
public:
    SlowReader(int masterFd, int bytes)
        : m_thread([this, masterFd, bytes] {
            std::vector<std::uint8_t> chunk(std::size_t(std::max(bytes, 1)));
            while (!m_stop) {
                if (bytes > 0) {
                    pollfd in { masterFd, POLLIN, 0 };
                    if (::poll(&in, 1, 0) > 0 && (in.revents & POLLIN))
                        (void)!::read(masterFd, chunk.data(), chunk.size());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        })
    {
    }
    ~SlowReader()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Somebody else holding the device, as another program would.
bool lockedByOthers(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// The throwaway user that the unprivileged checks run as, with the device given to it.
constexpr uid_t throwawayId = 65534;

// In a forked child: leaves root for the throwaway user, for good. System calls only. The kernel
// forgets that the child is to die with the test when its user changes: it is told again.
bool becomeThrowawayUser()
{
    const pid_t parent = ::getppid();
    if (::setgroups(0, nullptr) != 0 || ::setgid(throwawayId) != 0 || ::setuid(throwawayId) != 0
        || ::getuid() != throwawayId)
        return false;
    dieWithParent(parent);
    return true;
}

// Another program that opened the device, as a terminal program or cat does: by default
// plainly, with no flock and no exclusive flag, its line left at the driver's defaults. Ended
// when the test ends, passed or failed.
class OtherProgram {
public:
    struct Setup {
        bool raw = false; // sets its line raw, as a terminal program does: no echo
        bool flock = false;
        bool exclusive = false; // sets the terminal's exclusive flag
        bool throwawayUser = false; // runs as the throwaway user rather than as the test's
    };

    explicit OtherProgram(const std::string &devicePath)
        : OtherProgram(devicePath, Setup())
    {
    }
    OtherProgram(const std::string &devicePath, Setup setup)
    {
        char sleep[] = "/bin/sleep";
        char seconds[] = "600";
        char *argv[] = { sleep, seconds, nullptr };
        m_child = ForkedChild([&] {
            if (setup.throwawayUser && !becomeThrowawayUser())
                return 127;
            const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || ::dup2(fd, 0) < 0)
                return 127;
            termios tio {};
            if (setup.raw && ::tcgetattr(0, &tio) == 0) {
                ::cfmakeraw(&tio);
                ::tcsetattr(0, TCSANOW, &tio);
            }
            if (setup.flock && ::flock(0, LOCK_EX | LOCK_NB) != 0)
                return 127;
            if (setup.exclusive && ::ioctl(0, TIOCEXCL) != 0)
                return 127;
            ::execv(argv[0], argv);
            return 127;
        });
    }

    pid_t pid() const { return m_child.pid(); }
    void end() { m_child.kill(); }
    // Whether it has the device open yet, as /proc shows it: set up and running.
    bool holds(const std::string &devicePath) const
    {
        char target[256];
        const std::string link = "/proc/" + std::to_string(pid()) + "/fd/0";
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        return n > 0 && devicePath == std::string(target, std::size_t(n));
    }

private:
    ForkedChild m_child;
};

// The lock file that Linux serial programs share for a device, or empty where no lock
// directory can be written.
std::string lockFileOf(const std::string &devicePath)
{
    if (::access("/var/lock", W_OK) != 0)
        return {};
    std::string name = devicePath.substr(5);
    std::replace(name.begin(), name.end(), '/', '_');
    return "/var/lock/LCK.." + name;
}

// Also in a forked child: system calls only.
bool writeLockFile(const std::string &lockFile, pid_t pid)
{
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", int(pid));
    const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text, std::size_t(length)) == length;
    return ::close(fd) == 0 && written;
}

QByteArray readLockFile(const std::string &lockFile)
{
    QFile file(QString::fromStdString(lockFile));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// A lock file as it stands: its bytes, its inode and its time. A lock that is not ours must be
// left exactly so.
struct LockState {
    bool present = false;
    QByteArray bytes;
    ino_t inode = 0;
    qint64 modifiedNs = 0;

    static LockState of(const std::string &lockFile)
    {
        LockState state;
        struct stat info { };
        QFile file(QString::fromStdString(lockFile));
        state.present = ::lstat(lockFile.c_str(), &info) == 0 && file.open(QIODevice::ReadOnly);
        if (state.present) {
            state.bytes = file.readAll();
            state.inode = info.st_ino;
            state.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        }
        return state;
    }
    bool operator==(const LockState &other) const
    {
        return present == other.present && bytes == other.bytes && inode == other.inode
            && modifiedNs == other.modifiedNs;
    }
    QString text() const
    {
        return present ? QString("\"%1\", inode %2, modified at %3 ns")
                             .arg(QString::fromLatin1(bytes.toPercentEncoding(" ")),
                                 QString::number(inode), QString::number(modifiedNs))
                       : QString("no lock file");
    }
};

// The lock file is still exactly as it was.
void lockUnchanged(const std::string &lockFile, const LockState &before)
{
    const LockState after = LockState::of(lockFile);
    QVERIFY2(after == before,
        qPrintable("the lock file changed from " + before.text() + " to " + after.text()));
}

// Sets a file's time of modification that many seconds into the past, as if it had been written
// then.
bool backdate(const std::string &file, int seconds)
{
    struct stat info { };
    if (::stat(file.c_str(), &info) != 0)
        return false;
    const timespec times[2] = { info.st_atim, { info.st_mtim.tv_sec - seconds, 0 } };
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

// What this program does when it is started again as the throwaway user (see below), named by
// the environment: open the port, first writing a lock file that names the opener itself when
// asked, then close it again or hold it until killed. Started with standard streams closed, it
// prints a message to each of them while the port is open, as a program says what it does.
const char openVariable[] = "RELAYMON_TEST_OPEN_PORT";
const char lockItselfVariable[] = "RELAYMON_TEST_LOCK_ITSELF";
const char holdVariable[] = "RELAYMON_TEST_HOLD_PORT";
const char exclusiveGoesVariable[] = "RELAYMON_TEST_EXCLUSIVE_GOES";
const char closedStreamsVariable[] = "RELAYMON_TEST_CLOSED_STREAMS"; // "2", "012"...
// While it holds the port, the opener says so with a byte on this descriptor.
constexpr int heldNoticeFd = 9;

// 0 when the port opened, else the code of the error (255 for -1), 251 when the lock file could
// not be written; with closed standard streams, 247 when one of them was taken before the open
// and 246 when the open left anything on one (the message went there).
int openPortAsStarted()
{
    const char *lockFile = std::getenv(lockItselfVariable);
    if (lockFile && !writeLockFile(lockFile, ::getpid()))
        return 251;
    const std::string closedStreams
        = std::getenv(closedStreamsVariable) ? std::getenv(closedStreamsVariable) : "";
    for (const char stream : closedStreams) {
        if (::fcntl(stream - '0', F_GETFD) != -1)
            return 247;
    }
    // A descriptor of its own, taken while the device is not yet exclusive (the search for
    // other holders passes over this process).
    const int spare = std::getenv(exclusiveGoesVariable)
        ? ::open(std::getenv(openVariable), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
        : -1;
    TComm comm;
    comm.DeviceName = std::getenv(openVariable);
    try {
        comm.Open();
    } catch (const ECommError &e) {
        return e.code() & 0xff;
    }
    if (spare >= 0 && ::ioctl(spare, TIOCNXCL) != 0)
        return 248;
    bool printedSomewhere = false;
    for (const char stream : closedStreams) {
        const char message[] = "tst_tcomm: a message while the port is open\n";
        printedSomewhere
            = ::write(stream - '0', message, sizeof message - 1) >= 0 || printedSomewhere;
    }
    if (printedSomewhere)
        return 246;
    if (std::getenv(holdVariable)) {
        const char held = 'h';
        if (::write(heldNoticeFd, &held, 1) != 1)
            return 254;
        for (;;)
            ::pause();
    }
    comm.Close();
    return 0;
}

// Started with this set, this program lets its first thread end while another runs on: a
// process that /proc shows as a zombie (its first thread's state) and that still lives.
const char firstThreadEndsVariable[] = "RELAYMON_TEST_FIRST_THREAD_ENDS";

// Before any test runs: started to open the port, this program does that and ends.
const struct StartedToOpen {
    StartedToOpen()
    {
        if (std::getenv(openVariable))
            ::_exit(openPortAsStarted());
        if (std::getenv(firstThreadEndsVariable)) {
            std::thread([] {
                for (;;)
                    ::pause();
            }).detach();
            ::syscall(SYS_exit, 0); // this thread alone, nothing unwound
        }
    }
} startedToOpen;

// A sanitizer's options as the throwaway user can follow them: without the report file and
// the suppressions, which lie in the build tree that user may not reach (a sanitizer that cannot
// open them ends the program before it starts). A report then goes to standard error and fails
// the run through the exit status.
std::string withoutPrivateFiles(const std::string &entry)
{
    const std::size_t equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    if (equals == std::string::npos
        || (name != "ASAN_OPTIONS" && name != "UBSAN_OPTIONS" && name != "TSAN_OPTIONS"))
        return entry;
    std::string kept;
    std::size_t at = equals + 1;
    while (at <= entry.size()) {
        const std::size_t end = std::min(entry.find_first_of(": ", at), entry.size());
        const std::string option = entry.substr(at, end - at);
        if (!option.empty() && option.rfind("log_path=", 0) != 0
            && option.rfind("suppressions=", 0) != 0)
            kept += (kept.empty() ? "" : ":") + option;
        at = end + 1;
    }
    return name + "=" + kept;
}

// Another run of this program that opens the port: this test program started anew in a forked
// child (the port's thread cannot be started in a child forked from a process with threads of
// its own, where ThreadSanitizer refuses it), as the throwaway user or as the test's own user,
// in the test's session or in a session of its own (as a daemon starts). It is started through
// /proc/self/exe, as the throwaway user may not reach its path.
struct Opener {
    bool throwawayUser = true;
    bool ownSession = false;
    std::string lockFileNamingItself;
    bool hold = false; // holds the port until killed
    // Clears the device's exclusive flag once it holds the port: the state its death leaves on a
    // real port, which forgets the flag with its last close (a pseudo-terminal keeps it).
    bool exclusiveGoesWithIt = false;
    int heldNotice = -1; // given the descriptor to say it holds the port (see startHolder)
    std::vector<int> closedStreams; // standard descriptors closed when it starts, as by 2>&-
};

ForkedChild startOpener(const std::string &path, const Opener &how)
{
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry)
        environment.push_back(withoutPrivateFiles(*entry));
    environment.push_back(std::string(openVariable) + "=" + path);
    if (!how.lockFileNamingItself.empty())
        environment.push_back(std::string(lockItselfVariable) + "=" + how.lockFileNamingItself);
    if (how.hold)
        environment.push_back(std::string(holdVariable) + "=1");
    if (how.exclusiveGoesWithIt)
        environment.push_back(std::string(exclusiveGoesVariable) + "=1");
    if (!how.closedStreams.empty()) {
        std::string closed;
        for (const int fd : how.closedStreams)
            closed += char('0' + fd);
        environment.push_back(std::string(closedStreamsVariable) + "=" + closed);
    }
    std::vector<char *> pointers;
    for (std::string &entry : environment)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    char program[] = "tst_tcomm";
    char *argv[] = { program, nullptr };
    return ForkedChild([&] {
        if (how.throwawayUser && !becomeThrowawayUser())
            return 250;
        if (how.ownSession && ::setsid() < 0)
            return 253;
        if (how.heldNotice >= 0
            && (how.heldNotice == heldNoticeFd ? ::fcntl(heldNoticeFd, F_SETFD, 0)
                                               : ::dup2(how.heldNotice, heldNoticeFd))
                < 0)
            return 249;
        for (const int fd : how.closedStreams)
            ::close(fd);
        ::execve("/proc/self/exe", argv, pointers.data());
        return 252;
    });
}

// This program started anew, to let its first thread end while another runs on.
ForkedChild startWithFirstThreadEnded()
{
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry)
        environment.push_back(withoutPrivateFiles(*entry));
    environment.push_back(std::string(firstThreadEndsVariable) + "=1");
    std::vector<char *> pointers;
    for (std::string &entry : environment)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    char program[] = "tst_tcomm";
    char *argv[] = { program, nullptr };
    return ForkedChild([&] {
        ::execve("/proc/self/exe", argv, pointers.data());
        return 252;
    });
}

// Whether a process shows in /proc as a zombie (its first thread's state, the 3rd field of
// /proc/PID/stat) with other threads still running (the 20th field counts them all; a
// sanitizer's runtime may have a thread of its own).
bool firstThreadEndedOthersRun(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 17 && fields[0] == "Z" && fields[17].toInt() >= 2;
}

// Starts an opener that holds the port and waits until its Open has returned, the line set up
// as it keeps it: taking the lock is not yet the end of opening. False when it never said so.
bool startHolder(const std::string &path, Opener how, ForkedChild &run)
{
    how.hold = true;
    int notice[2];
    if (::pipe2(notice, O_CLOEXEC) != 0)
        return false;
    how.heldNotice = notice[1];
    run = startOpener(path, how);
    ::close(notice[1]);
    pollfd ready { notice[0], POLLIN, 0 };
    char held = 0;
    const bool said = ::poll(&ready, 1, 10000) == 1 && ::read(notice[0], &held, 1) == 1;
    ::close(notice[0]);
    return said;
}

// Opens the port as the throwaway user and closes it again: the child's exit status (see
// openPortAsStarted), -1 when it did not end.
int openAsThrowawayUser(const std::string &path, const std::string &lockFileNamingItself = {})
{
    Opener how;
    how.lockFileNamingItself = lockFileNamingItself;
    ForkedChild child = startOpener(path, how);
    return child.wait(10000);
}

} // namespace

class tst_TComm : public QObject {
    Q_OBJECT

private slots:
    void deviceNames_data();
    void deviceNames();
    void readAndWrite();
    void openFailures_data();
    void openFailures();
    void settingsReadBack_data();
    void settingsReadBack();
    void bytesBeforeSettingsArrive();
    void notificationTakenUpByClose();
    void postedAfterOwnerGone();
    void unreadBytesDoNotRepeat();
    void closeDropsUnreadBytes();
    void slowLineWrite_data();
    void slowLineWrite();
    void deviceVanishes();
    void openCloseWhileStreaming();
    void flowControlBytesPass();
    void heldElsewhere_data();
    void heldElsewhere();
    void lockFiles_data();
    void lockFiles();
    void lockReplacedWhileHeld_data();
    void lockReplacedWhileHeld();
    void noEchoWhileOpening();
    void noEchoAtAnyStepOfOpening_data();
    void noEchoAtAnyStepOfOpening();
    void portAboveStandardStreams_data();
    void portAboveStandardStreams();
    void writesOnStoppedLine();
    void timedOutWritesNeverGoLater_data();
    void timedOutWritesNeverGoLater();
    void closeWithWritesInHand_data();
    void closeWithWritesInHand();
    void heldAsAnotherUser_data();
    void heldAsAnotherUser();
    void rootRefusedByAnotherUsersPort();
    void lockLeftByADeadRun();
    void neverTheControllingTerminal();
    void closeFromInsideRxChar();
    void heldNotificationsResume();
    void devicePathChanges_data();
    void devicePathChanges();
    void lossOvertakenByClose();
    void lostWhileHeld();
    void lineHungUpWhereItStands();
    void watchReopensDeviceThatIsBack();
    void watchRetriesRefusedDevice_data();
    void watchRetriesRefusedDevice();
    void watchReopensTheSameAdapter_data();
    void watchReopensTheSameAdapter();
    void openTakesOnlyTheRequiredDevice_data();
    void openTakesOnlyTheRequiredDevice();
    void watchEnds_data();
    void watchEnds();
};

void tst_TComm::deviceNames_data()
{
    QTest::addColumn<QByteArray>("override");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");

    QTest::newRow("Com1") << QByteArray() << "Com1"
                          << "/dev/ttyS0";
    QTest::newRow("upper case") << QByteArray() << "COM3"
                                << "/dev/ttyS2";
    QTest::newRow("two digits") << QByteArray() << "com12"
                                << "/dev/ttyS11";
    QTest::newRow("Com1 overridden") << QByteArray("/dev/ttyUSB0") << "Com1"
                                     << "/dev/ttyUSB0";
    QTest::newRow("empty override") << QByteArray("") << "Com1"
                                    << "/dev/ttyS0";
    QTest::newRow("override only for Com1") << QByteArray("/dev/ttyUSB0") << "Com2"
                                            << "/dev/ttyS1";
    QTest::newRow("Com0 is no port number") << QByteArray() << "Com0"
                                            << "Com0";
    QTest::newRow("a colon after it, as typed") << QByteArray() << "COM5:"
                                                << "/dev/ttyS4";
    QTest::newRow("two colons") << QByteArray() << "COM5::"
                                << "COM5::";
    QTest::newRow("not a number") << QByteArray() << "Com1x"
                                  << "Com1x";
    QTest::newRow("a path") << QByteArray() << "/dev/pts/7"
                            << "/dev/pts/7";
}

void tst_TComm::deviceNames()
{
    QFETCH(QByteArray, override);
    QFETCH(QString, name);
    QFETCH(QString, path);

    if (override.isNull())
        ::unsetenv("RELAYMON_COM1");
    else
        ::setenv("RELAYMON_COM1", override.constData(), 1);
    QCOMPARE(QString::fromStdString(commDevicePath(name.toStdString())), path);
    ::unsetenv("RELAYMON_COM1");
}

void tst_TComm::readAndWrite()
{
    PtyPair pty;
    Port port(pty.devicePath());
    Bytes bytes(5);
    QCOMPARE(port.comm.Read(bytes.data(), 1), -1); // closed
    QCOMPARE(port.comm.Write(bytes.data(), 1), -1);

    port.comm.Open();
    QVERIFY(port.comm.Enabled());

    const Bytes frame { 0x00, 0x01, 0x11, 0x13, 0x0d, 0x0a, 0x7f, 0x03, 0xff };
    QVERIFY(pty.send(frame));
    QVERIFY(port.receiveAtLeast(frame.size()));
    QCOMPARE(port.received, frame);

    // A write on a flowing line: all of its bytes go out, exactly as given.
    const Bytes out { 0x97, 0x00, 0x0a, 0xff };
    writeAtOnce(port.comm, out);
    QVERIFY(port.writesDone(1));
    QCOMPARE(port.written, std::vector<int>({ int(out.size()) }));
    QCOMPARE(pty.receive(), out);
    QCOMPARE(port.comm.Write(out.data(), 0), 0); // nothing to send, nothing reported
    QCOMPARE(port.comm.Write(nullptr, 1), -1);

    // A read asking for more than is waiting takes nothing, so nothing is lost.
    port.readOnNotify = false;
    QVERIFY(pty.send({ 1, 2, 3 }));
    QVERIFY(port.ui.runUntil([&] { return port.notifications == 2; }));
    QCOMPARE(port.comm.Read(bytes.data(), 4), -1);
    QCOMPARE(port.comm.Read(bytes.data(), 0), 0);
    QCOMPARE(port.comm.Read(bytes.data(), 3), 3);
    QCOMPARE(Bytes(bytes.begin(), bytes.begin() + 3), Bytes({ 1, 2, 3 }));

    port.comm.Close();
    QVERIFY(!port.comm.Enabled());
    port.comm.Close(); // closing a closed port does nothing
    QVERIFY(!lockedByOthers(pty.devicePath()));
}

void tst_TComm::openFailures_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");

    QTest::newRow("missing device") << "/nonexistent/ttyS99"
                                    << "Error accessing specified device (Error: 2) " << 2;
    QTest::newRow("regular file") << "<file>"
                                  << "Invalid device handle, access denied (Error: -1) " << -1;
    QTest::newRow("not a terminal") << "/dev/null"
                                    << "Error updating DataControlBlock (Error: 25) " << 25;
    QTest::newRow("held by another port") << "<held>"
                                          << "Error accessing specified device (Error: 16) " << 16;
}

void tst_TComm::openFailures()
{
    QFETCH(QString, device);
    QFETCH(QString, message);
    QFETCH(int, code);

    QTemporaryFile file;
    PtyPair pty;
    Port holder(pty.devicePath());
    std::string path = device.toStdString();
    if (device == "<file>") {
        QVERIFY(file.open());
        path = file.fileName().toStdString();
    } else if (device == "<held>") {
        holder.comm.Open();
        path = pty.devicePath();
    }

    Port port(path);
    try {
        port.comm.Open();
        QFAIL("Open succeeded");
    } catch (const ECommError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
        QCOMPARE(e.code(), code);
    }
    // Whatever failed, the port is closed: no thread, no lock, nothing arrives.
    QVERIFY(!port.comm.Enabled());
    if (device == "<held>") {
        QVERIFY(holder.comm.Enabled());
        holder.comm.Close();
        port.comm.Open(); // released, it opens
        QVERIFY(pty.send({ 42 }));
        QVERIFY(port.receiveAtLeast(1));
        QCOMPARE(port.received, Bytes({ 42 }));
    } else if (::access(path.c_str(), F_OK) == 0) {
        QVERIFY(!lockedByOthers(path)); // nothing of the failed open holds the path
    }
}

// What the port asks of the driver and what the driver reports back: a pseudo-terminal takes
// every setting, so a driver that takes only part of a change is played here. Speed, character
// size, parity and stop bits must read back as asked; anything else may differ.
void tst_TComm::settingsReadBack_data()
{
    QTest::addColumn<uint>("wantedFrame"); // size, parity and stop bits the port asks for
    QTest::addColumn<uint>("gotFrame"); // and those the driver reports
    QTest::addColumn<uint>("gotSpeed");
    QTest::addColumn<bool>("otherSettingsDiffer");
    QTest::addColumn<bool>("took");

    const uint n81 = CS8;
    const uint even = CS8 | PARENB;
    const uint odd = CS8 | PARENB | PARODD;
    const uint mark = CS8 | PARENB | PARODD | CMSPAR;
    const uint space = CS8 | PARENB | CMSPAR;
    const uint speed = B19200;
    QTest::newRow("as asked") << n81 << n81 << speed << false << true;
    QTest::newRow("even parity, as asked") << even << even << speed << false << true;
    QTest::newRow("only settings beyond the frame differ") << n81 << n81 << speed << true << true;
    QTest::newRow("a lower speed") << n81 << n81 << uint(B9600) << false << false;
    QTest::newRow("a higher speed") << n81 << n81 << uint(B38400) << false << false;
    QTest::newRow("seven bits for eight") << n81 << uint(CS7) << speed << false << false;
    QTest::newRow("five bits for eight") << n81 << uint(CS5) << speed << false << false;
    QTest::newRow("parity where none was asked") << n81 << even << speed << false << false;
    QTest::newRow("no parity where even was asked") << even << n81 << speed << false << false;
    QTest::newRow("odd parity for even") << even << odd << speed << false << false;
    QTest::newRow("odd parity for mark") << mark << odd << speed << false << false;
    QTest::newRow("space parity for even") << even << space << speed << false << false;
    QTest::newRow("two stop bits for one") << n81 << uint(CS8 | CSTOPB) << speed << false << false;
    QTest::newRow("one stop bit for two") << uint(CS8 | CSTOPB) << n81 << speed << false << false;
}

void tst_TComm::settingsReadBack()
{
    QFETCH(uint, wantedFrame);
    QFETCH(uint, gotFrame);
    QFETCH(uint, gotSpeed);
    QFETCH(bool, otherSettingsDiffer);
    QFETCH(bool, took);

    const tcflag_t frame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    termios wanted {};
    ::cfmakeraw(&wanted);
    wanted.c_cflag = (wanted.c_cflag & ~frame) | CREAD | CLOCAL | tcflag_t(wantedFrame);
    QCOMPARE(::cfsetispeed(&wanted, B19200), 0);
    QCOMPARE(::cfsetospeed(&wanted, B19200), 0);

    termios got = wanted;
    got.c_cflag = (got.c_cflag & ~frame) | tcflag_t(gotFrame);
    QCOMPARE(::cfsetispeed(&got, speed_t(gotSpeed)), 0);
    QCOMPARE(::cfsetospeed(&got, speed_t(gotSpeed)), 0);
    if (otherSettingsDiffer) {
        got.c_lflag |= ECHO | ICANON;
        got.c_iflag |= IXON | ICRNL;
        got.c_cflag ^= CLOCAL | CRTSCTS;
        got.c_cc[VMIN] = 0;
    }
    QCOMPARE(settingsTook(wanted, got), took);
}

void tst_TComm::bytesBeforeSettingsArrive()
{
    // The pty starts in the terminal's cooked mode; bytes that reach it before the port sets
    // its raw line settings come with the first notification all the same.
    PtyPair pty;
    const Bytes early { 'A', 'B', 'C' };
    QVERIFY(pty.send(early));
    Port port(pty.devicePath());
    port.comm.Open();
    QVERIFY(pty.send({ 0x03, 0x0d }));
    QVERIFY(port.receiveAtLeast(5));
    QCOMPARE(port.received, Bytes({ 'A', 'B', 'C', 0x03, 0x0d }));
}

void tst_TComm::notificationTakenUpByClose()
{
    PtyPair pty;
    Port port(pty.devicePath());
    port.comm.Open();
    QVERIFY(pty.send({ 7, 8, 9 }));
    // The thread has handed the notification over and waits for it; nobody runs the queue.
    QVERIFY(port.ui.waitForPosts(1));
    mustReturn("Close with a notification in flight", [&] { port.comm.Close(); });
    QCOMPARE(port.notifications, 1);
    QCOMPARE(port.received, Bytes({ 7, 8, 9 }));
    // The closure that was posted finds the hand-over done and does nothing.
    port.ui.runFor(50);
    QCOMPARE(port.notifications, 1);
}

void tst_TComm::postedAfterOwnerGone()
{
    PtyPair pty;
    UiQueue ui;
    int notifications = 0;
    {
        const HangGuard guard("destroying a port with a notification in flight");
        TComm comm;
        comm.DeviceName = pty.devicePath();
        comm.setPostToUi([&](TComm::Closure closure) { ui.post(std::move(closure)); });
        comm.OnRxChar = [&](int) {
            ++notifications;
        };
        comm.Open();
        QVERIFY(pty.send({ 1 }));
        QVERIFY(ui.waitForPosts(1));
    } // destroyed with a hand-over in flight: the destructor takes it up
    QCOMPARE(notifications, 1);
    ui.runFor(50); // the queued closure must not touch the destroyed port
    QCOMPARE(notifications, 1);
}

void tst_TComm::unreadBytesDoNotRepeat()
{
    PtyPair pty;
    int lastCount = -1; // before the port, whose close may still call the handler below
    Port port(pty.devicePath());
    port.readOnNotify = false;
    port.comm.Open();
    QVERIFY(pty.send({ 1, 2 }));
    QVERIFY(port.ui.runUntil([&] { return port.notifications == 1; }));

    // The bytes stay unread; no new bytes, so no new notification and no busy thread.
    const double before = processCpuSeconds();
    port.ui.runFor(1000);
    QCOMPARE(port.notifications, 1);
    QVERIFY2(processCpuSeconds() - before < 0.3, "the port's thread keeps running on unread bytes");

    port.comm.OnRxChar = [&](int count) {
        ++port.notifications;
        lastCount = count;
    };
    QVERIFY(pty.send({ 3 }));
    QVERIFY(port.ui.runUntil([&] { return port.notifications == 2; }));
    QCOMPARE(lastCount, 3);
}

void tst_TComm::closeDropsUnreadBytes()
{
    // Bytes nobody read before the port closed are stale: they must not open the first burst
    // after the port is opened again.
    PtyPair pty;
    Port port(pty.devicePath());
    port.readOnNotify = false;
    port.comm.Open();
    QVERIFY(pty.send({ 1, 2, 3 }));
    QVERIFY(port.ui.runUntil([&] { return port.notifications == 1; }));
    mustReturn("Close with unread bytes", [&] { port.comm.Close(); });

    port.readOnNotify = true;
    port.comm.Open();
    QVERIFY(pty.send({ 4 }));
    QVERIFY(port.receiveAtLeast(1));
    QCOMPARE(port.received, Bytes({ 4 }));
}

void tst_TComm::slowLineWrite_data()
{
    QTest::addColumn<int>("bytesPerTick");

    QTest::newRow("device never reads") << 0;
    // The line takes bytes, but far slower than they are written: the write goes on being
    // partly accepted and must still give up at its limit.
    QTest::newRow("device reads slowly") << 256;
}

void tst_TComm::slowLineWrite()
{
    QFETCH(int, bytesPerTick);

    PtyPair pty;
    Port port(pty.devicePath());
    port.comm.Open();
    const SlowReader device(pty.masterFd(), bytesPerTick);
    const Bytes lots(1 << 20, 0x55);
    writeAtOnce(port.comm, lots);
    // The write gives up at its limit, on the port's thread, and tells how far it got.
    QVERIFY(port.writesDone(1));
    QVERIFY2(port.written[0] > 0 && port.written[0] < int(lots.size()),
        qPrintable(QString::number(port.written[0])));
    // Another write, handed over and not yet ended, does not hold the close up.
    writeAtOnce(port.comm, lots);
    mustReturn("Close with output waiting", [&] { port.comm.Close(); });
    port.ui.runFor(50);
    QCOMPARE(port.written.size(), std::size_t(1)); // a write that Close ends is not reported
}

void tst_TComm::deviceVanishes()
{
    auto pty = std::make_unique<PtyPair>();
    Port port(pty->devicePath());
    port.comm.Open();
    QVERIFY(pty->send({ 1, 2, 3 }));
    QVERIFY(port.receiveAtLeast(3));

    pty->hangUp();
    // The owner is told once, with what the system says of a line that hung up.
    QVERIFY2(port.deviceLost(), "the device's going away was not reported");
    const double before = processCpuSeconds();
    port.ui.runFor(1000);
    QVERIFY2(processCpuSeconds() - before < 0.3, "the port spins after its device went away");
    QCOMPARE(port.lost, std::vector<int>({ EIO }));
    QVERIFY(port.comm.Enabled()); // open until the owner closes it
    QCOMPARE(port.comm.Write("x", 1), -1);
    QVERIFY(port.writesDone(1));
    QCOMPARE(port.written, std::vector<int>({ 0 })); // nothing went out
    port.comm.Close();
    QVERIFY(!port.comm.Enabled());

    // Once a device is there again, it opens and works.
    pty = std::make_unique<PtyPair>();
    port.comm.DeviceName = pty->devicePath();
    port.received.clear();
    port.comm.Open();
    QVERIFY(pty->send({ 4, 5 }));
    QVERIFY(port.receiveAtLeast(2));
    QCOMPARE(port.received, Bytes({ 4, 5 }));
}

void tst_TComm::openCloseWhileStreaming()
{
    PtyPair pty;
    ::fcntl(pty.masterFd(), F_SETFL, ::fcntl(pty.masterFd(), F_GETFL) | O_NONBLOCK);
    Port port(pty.devicePath());
    Bytes frame { 0x1a, 0x02, 0x10, 0x00, 0x01 };
    frame.resize(18);
    {
        const Streamer device(pty.masterFd(), 0, frame);
        for (int i = 0; i < 200; ++i) {
            port.comm.Open();
            QVERIFY(port.comm.Enabled());
            // Every other round closes with a notification still in flight.
            if (i % 2 == 0)
                QVERIFY(port.ui.runUntil(
                    [&, seen = port.notifications] { return port.notifications > seen; }));
            mustReturn("Close while bytes stream in", [&] { port.comm.Close(); });
            QVERIFY(!port.comm.Enabled());
        }
    }
    port.ui.runFor(10);
    QVERIFY(port.notifications >= 100);
    QVERIFY(!lockedByOthers(pty.devicePath()));
}

void tst_TComm::flowControlBytesPass()
{
    // The pty is at the driver's defaults, XON/XOFF on: the frame's 17s and 19s are data.
    PtyPair pty;
    Port port(pty.devicePath());
    port.comm.Open();
    const Bytes frame { 0x11, 0x13, 0x11, 0x13, 0x13, 0x13, 0x11, 0x11, 0x13, 0x00, 0x11, 0x13,
        0x13, 0x11, 0x0f, 0x13, 0x11, 0x97 };
    QVERIFY(pty.send(frame));
    QVERIFY(port.receiveAtLeast(frame.size()));
    QCOMPARE(port.received, frame);

    // A 19 received does not stop what we send.
    const Bytes calibration { 0x97 };
    writeAtOnce(port.comm, calibration);
    QVERIFY(port.writesDone(1));
    QCOMPARE(port.written, std::vector<int>({ 1 }));
    QCOMPARE(pty.receive(), calibration);
}

// What a program that holds the device has set and not yet read, to see that a refused open
// leaves it all as it was.
struct HolderState {
    int unread = -1;
    termios line {};

    static HolderState of(const OwnDescriptor &probe)
    {
        HolderState state;
        state.unread = probe.unread();
        ::tcgetattr(probe.fd(), &state.line);
        return state;
    }
};

// The device sends a line to the holder: its own settings keep echo off, so anything that comes
// back to the device afterwards came from our port.
const Bytes lineForTheHolder { '0', '1', '2', '3', '4', '5', '6', '7', '8', '\n' };

// A holder that keeps its line canonical with echo off: a refused open that set the line up
// would show in its settings.
void quietLine(int fd)
{
    termios tio {};
    ::tcgetattr(fd, &tio);
    tio.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(fd, TCSANOW, &tio);
}

// The port is refused, and the holder's line is left exactly as it was: its unread input all
// there, its settings untouched, nothing sent to the device.
void refusedAndUntouched(PtyPair &pty, const OwnDescriptor &probe, const std::string &path)
{
    QVERIFY(pty.send(lineForTheHolder));
    QTRY_COMPARE(probe.unread(), int(lineForTheHolder.size()));
    const HolderState before = HolderState::of(probe);

    Port port(path);
    try {
        port.comm.Open();
        QFAIL("Open succeeded on a device that another program holds");
    } catch (const ECommError &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
            QStringLiteral("Error accessing specified device (Error: 16) "));
    }
    QVERIFY(!port.comm.Enabled());

    const HolderState after = HolderState::of(probe);
    QCOMPARE(after.unread, before.unread);
    QCOMPARE(after.line.c_lflag, before.line.c_lflag);
    QCOMPARE(after.line.c_iflag, before.line.c_iflag);
    QCOMPARE(after.line.c_oflag, before.line.c_oflag);
    QCOMPARE(after.line.c_cflag, before.line.c_cflag);
    QCOMPARE(pty.receive(300), Bytes {});
}

void tst_TComm::heldElsewhere_data()
{
    QTest::addColumn<QString>("how");
    // Found in /proc before the device is opened.
    QTest::newRow("opened plainly by another program") << "open";
    // Passed over by the /proc search, which skips this program; refused by flock after the
    // device is opened, when the holder's line is already in our hands.
    QTest::newRow("flock taken elsewhere in this program") << "flock";
}

void tst_TComm::heldElsewhere()
{
    QFETCH(QString, how);

    PtyPair pty;
    const std::string path = pty.devicePath();
    auto probe = std::make_unique<OwnDescriptor>(path);
    QVERIFY(probe->fd() >= 0);
    std::optional<OtherProgram> other;
    if (how == "open") {
        other.emplace(path);
        QTRY_VERIFY(other->holds(path));
        quietLine(probe->fd()); // the holder's line, through a descriptor of our own
    } else {
        quietLine(probe->fd());
        QCOMPARE(::flock(probe->fd(), LOCK_EX | LOCK_NB), 0);
    }

    const std::string lockFile = lockFileOf(path);
    const LockState before = LockState::of(lockFile); // another program's, if any, stays
    refusedAndUntouched(pty, *probe, path);
    if (!lockFile.empty())
        QVERIFY2(LockState::of(lockFile) == before, "a failed open left its lock file");

    // Once the other program has let go, the device opens.
    other.reset();
    probe.reset();
    Port port(path);
    port.comm.Open();
    QVERIFY(port.comm.Enabled());
}

void tst_TComm::lockFiles_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("stands");

    QTest::newRow("a process that has gone") << "gone" << false;
    QTest::newRow("a process that has ended, not yet reaped") << "zombie" << false;
    // /proc shows its state as a zombie's: that of its first thread.
    QTest::newRow("a live process whose first thread has ended") << "first thread ended" << true;
    // Lock first, open second: a program between the two keeps its port.
    QTest::newRow("a live process that has not opened the device yet") << "unopened" << true;
    QTest::newRow("a live process, the number in binary") << "binary" << true;
    // Its number was taken by a process that started after the lock was written.
    QTest::newRow("a live process younger than the lock") << "younger" << false;
    // The same, but it has the device open: its own (a clock set forward since, say).
    QTest::newRow("a live process younger than the lock, with the device")
        << "younger holder" << true;
    QTest::newRow("this program, without the device") << "self" << false;
    QTest::newRow("no process number, long written") << "garbage" << false;
    // A program that made the file and has yet to write its number in.
    QTest::newRow("no process number, just made") << "unwritten" << true;
    QTest::newRow("a live process that has the device open") << "holder" << true;
    // The /proc search passes this program over; the lock file alone refuses the port.
    QTest::newRow("this program, with the device open elsewhere in it") << "self holding" << true;
}

// A lock file stands while its process lives, whether or not that process has the device open
// yet; one that has gone, or whose number a younger process has taken, is stale and replaced.
// A standing lock refuses the port before the device is opened, and stays exactly as it was.
void tst_TComm::lockFiles()
{
    QFETCH(QString, holder);
    QFETCH(bool, stands);

    PtyPair pty;
    const std::string path = pty.devicePath();
    const std::string lockFile = lockFileOf(path);
    if (lockFile.empty())
        QSKIP("no lock directory can be written here");
    auto removeLockFile = qScopeGuard([&] { ::unlink(lockFile.c_str()); });

    std::optional<OtherProgram> other;
    std::optional<ForkedChild> ended;
    std::optional<OwnDescriptor> own;
    pid_t named = ::getpid();
    if (holder == "gone") {
        OtherProgram finished("/dev/null");
        named = finished.pid();
    } else if (holder == "zombie") {
        ended.emplace([] { return 0; });
        siginfo_t info {};
        QCOMPARE(::waitid(P_PID, id_t(ended->pid()), &info, WEXITED | WNOWAIT), 0);
        named = ended->pid();
    } else if (holder == "first thread ended") {
        ended.emplace(startWithFirstThreadEnded());
        named = ended->pid();
        QTRY_VERIFY(firstThreadEndedOthersRun(named));
    } else if (holder == "self holding") {
        own.emplace(path);
        QVERIFY(own->fd() >= 0);
    } else if (holder != "self" && holder != "garbage" && holder != "unwritten") {
        const bool holds = holder == "holder" || holder == "younger holder";
        other.emplace(holds ? path : std::string("/dev/null"));
        named = other->pid();
        if (holds)
            QTRY_VERIFY(other->holds(path));
    }
    if (holder == "garbage" || holder == "unwritten") {
        QFile file(QString::fromStdString(lockFile));
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (holder == "garbage")
            file.write("no number\n");
    } else if (holder == "binary") {
        QFile file(QString::fromStdString(lockFile));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const int number = named;
        file.write(reinterpret_cast<const char *>(&number), sizeof number);
    } else {
        QVERIFY(writeLockFile(lockFile, named));
    }
    // Written an hour before the younger process started.
    if (holder.startsWith("younger") || holder == "garbage")
        QVERIFY(backdate(lockFile, 3600));
    const LockState written = LockState::of(lockFile);

    if (stands) {
        // The holder's line, through a descriptor of this program's own (passed over by the
        // search of /proc): the refused open reads, sets and sends nothing.
        if (!own)
            own.emplace(path);
        QVERIFY(own->fd() >= 0);
        quietLine(own->fd());
        refusedAndUntouched(pty, *own, path);
        lockUnchanged(lockFile, written); // somebody else's lock is left alone
        return;
    }
    Port port(path);
    try {
        port.comm.Open();
    } catch (const ECommError &e) {
        QFAIL(qPrintable(QString("a stale lock refused the port: ") + e.what()));
    }
    QCOMPARE(readLockFile(lockFile), QByteArray::number(::getpid()));
    port.comm.Close();
    QVERIFY2(::access(lockFile.c_str(), F_OK) != 0, "the lock file outlived the close");
}

void tst_TComm::lockReplacedWhileHeld_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("another lock file put in its place") << "replaced";
    QTest::newRow("another number written over ours") << "rewritten";
    QTest::newRow("ours removed, and another made") << "remade";
}

// Another program took the lock file from under the open port (a lock removed by hand, a
// program that breaks locks): at close, what stands there is not ours and is left alone.
void tst_TComm::lockReplacedWhileHeld()
{
    QFETCH(QString, how);

    PtyPair pty;
    const std::string path = pty.devicePath();
    const std::string lockFile = lockFileOf(path);
    if (lockFile.empty())
        QSKIP("no lock directory can be written here");
    auto removeLockFile = qScopeGuard([&] { ::unlink(lockFile.c_str()); });
    OtherProgram other("/dev/null");
    Port port(path);
    port.comm.Open();
    QCOMPARE(readLockFile(lockFile), QByteArray::number(::getpid()));

    if (how == "replaced") {
        const std::string next = lockFile + ".next";
        QVERIFY(writeLockFile(next, other.pid()));
        QCOMPARE(::rename(next.c_str(), lockFile.c_str()), 0);
    } else if (how == "rewritten") {
        QVERIFY(writeLockFile(lockFile, other.pid())); // in place: the same inode
    } else {
        QCOMPARE(::unlink(lockFile.c_str()), 0);
        QVERIFY(writeLockFile(lockFile, other.pid()));
    }
    const LockState theirs = LockState::of(lockFile);
    port.comm.Close();
    lockUnchanged(lockFile, theirs);
}

// The device side held across the open, on a line at the driver's defaults: echo on. The relay
// starts sending as the program opens the device, and goes on while the port is opened and set
// up; not one byte may come back to it.
void tst_TComm::noEchoWhileOpening()
{
    PtyPair pty;
    const std::string path = pty.devicePath();
    // The device's thread must never block on a line that nobody reads.
    ::fcntl(pty.masterFd(), F_SETFL, ::fcntl(pty.masterFd(), F_GETFL) | O_NONBLOCK);
    Bytes frame { 0x1a, 0x02, 'A', 'B', 0x0d, 0x0a, 0x7f, 0x03, 0x11, 0x13, 0x04, 0x15 };
    frame.resize(18, 'x');
    // Many files open on the machine: anything that walks them while the line still echoes
    // lasts far longer than the moment below.
    const FileCrowd crowd(40, 1000);
    QVERIFY(crowd.files() > 10000);
    Port port(path);
    Bytes back;
    {
        // A pseudo-terminal echoes what the device sends even before anybody opens it, by the
        // settings it starts with: the relay waits for the open.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(watch >= 0 && ::inotify_add_watch(watch, path.c_str(), IN_OPEN) >= 0);
        auto closeWatch = qScopeGuard([&] { ::close(watch); });
        std::atomic<bool> stop { false };
        std::thread device([&] {
            pollfd opened { watch, POLLIN, 0 };
            if (::poll(&opened, 1, 10000) <= 0)
                return;
            // The opening thread can be held up by the scheduler for a few milliseconds between
            // open() and its first settings, however little it does there: the relay's first
            // byte comes 20 ms after the open, the rest as on the wire at 19200 baud.
            auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            for (std::size_t i = 0; !stop; ++i) {
                std::this_thread::sleep_until(next);
                next += std::chrono::microseconds(521);
                (void)!::write(pty.masterFd(), &frame[i % frame.size()], 1);
                pollfd in { pty.masterFd(), POLLIN, 0 };
                std::uint8_t chunk[256];
                ssize_t r = 0;
                if (::poll(&in, 1, 0) > 0 && (r = ::read(pty.masterFd(), chunk, sizeof chunk)) > 0)
                    back.insert(back.end(), chunk, chunk + r);
            }
        });
        auto joinDevice = qScopeGuard([&] {
            stop = true;
            device.join();
        });
        port.comm.Open();
        QVERIFY(port.receiveAtLeast(10 * frame.size()));
    }
    const Bytes late = pty.receive(300);
    back.insert(back.end(), late.begin(), late.end());
    QVERIFY2(back.empty(),
        qPrintable(
            QString("%1 bytes came back to the device, starting %2")
                .arg(back.size())
                .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(back.data()),
                    qsizetype(std::min<std::size_t>(back.size(), 18)))
                                             .toHex(' ')))));
}

void tst_TComm::noEchoAtAnyStepOfOpening_data()
{
    QTest::addColumn<QByteArray>("step");

    QTest::newRow("the line just made raw") << QByteArray("line made raw");
    QTest::newRow("the device opened, its settings not yet applied") << QByteArray("device opened");
}

// The open held between two of its steps while the relay sends a frame, the line at the
// driver's defaults (echo on): once the terminal has taken the frame, not one byte of it has
// come back to the relay, however long the open stands there. The port then receives it whole.
void tst_TComm::noEchoAtAnyStepOfOpening()
{
    QFETCH(QByteArray, step);

    PtyPair pty;
    // To see when the terminal has taken the frame into its input queue.
    const OwnDescriptor line(pty.devicePath());
    QVERIFY(line.fd() >= 0);
    Port port(pty.devicePath());
    const Bytes frame { 0x1a, 0x02, 'A', 0x04, 0x0d, 0x0a, 0x7f, 0x03, 0x11, 0x13, 0x15, 0x17, 0x12,
        0x16, 0x0f, 0x1c, 0x00, 0x97 };
    bool held = false;
    bool taken = false;
    Bytes back;
    TComm::testHookBetweenOpenSteps() = [&](const char *done) {
        if (step != done)
            return;
        held = true;
        if (!pty.send(frame))
            return;
        taken = QTest::qWaitFor([&] { return line.unread() >= int(frame.size()); }, 10000);
        back = pty.receive(300);
    };
    const auto unhook = qScopeGuard([] { TComm::testHookBetweenOpenSteps() = nullptr; });
    port.comm.Open();

    QVERIFY2(held, "the open never came to the step");
    QVERIFY2(taken, "the terminal never took the frame");
    QVERIFY2(back.empty(),
        qPrintable(QString("%1 bytes came back to the relay: %2")
                       .arg(back.size())
                       .arg(QString::fromLatin1(QByteArray(
                           reinterpret_cast<const char *>(back.data()), qsizetype(back.size()))
                                                    .toHex(' ')))));
    QVERIFY(port.receiveAtLeast(frame.size()));
    QCOMPARE(port.received, frame);
    QCOMPARE(pty.receive(300), Bytes {});
}

void tst_TComm::portAboveStandardStreams_data()
{
    QTest::addColumn<QList<int>>("closed");

    QTest::newRow("all three closed") << QList<int> { 0, 1, 2 };
    QTest::newRow("standard input closed (<&-)") << QList<int> { 0 };
    QTest::newRow("standard output closed (>&-)") << QList<int> { 1 };
    QTest::newRow("standard error closed (2>&-)") << QList<int> { 2 };
}

// Started with standard streams closed, a program must not get the port (nor anything else
// the open makes) on one of them: every message it prints there would reach the relay. Another
// run of this program, started so, opens the port and prints a message to each closed stream.
void tst_TComm::portAboveStandardStreams()
{
    QFETCH(QList<int>, closed);

    PtyPair pty;
    Opener how;
    how.throwawayUser = false;
    how.closedStreams.assign(closed.begin(), closed.end());
    ForkedChild run = startOpener(pty.devicePath(), how);
    const int status = run.wait(10000);
    QVERIFY2(status != 247, "a closed stream was taken before the port was opened");
    QCOMPARE(pty.receive(300), Bytes {});
    QVERIFY2(status != 246, "the open left something on a closed standard stream");
    QCOMPARE(status, 0);
}

// Five presses of "write" on a stopped line (CTS held low; on a pty, the line stopped by
// tcflow): none waits for the line, each gives up at its limit having sent nothing, and none of
// their stale bytes goes out once the line moves again. Then a write goes out whole.
void tst_TComm::writesOnStoppedLine()
{
    PtyPair pty;
    const OwnDescriptor line(pty.devicePath());
    QVERIFY(line.fd() >= 0);
    Port port(pty.devicePath());
    port.comm.Open();
    QCOMPARE(::tcflow(line.fd(), TCOOFF), 0);
    const double cpuBefore = processCpuSeconds();
    for (std::uint8_t byte = 0x91; byte <= 0x95; ++byte)
        writeAtOnce(port.comm, Bytes { byte });
    QVERIFY(port.writesDone(5));
    QCOMPARE(port.written, std::vector<int>(5, 0));
    QVERIFY2(processCpuSeconds() - cpuBefore < 0.3, "the port's thread spins on a stopped line");

    QCOMPARE(::tcflow(line.fd(), TCOON), 0);
    QCOMPARE(pty.receive(300), Bytes {});

    const Bytes out { 0x97, 0x13, 0x11, 0x00 };
    writeAtOnce(port.comm, out);
    QVERIFY(port.writesDone(6));
    QCOMPARE(port.written.back(), int(out.size()));
    QCOMPARE(pty.receive(), out);
}

void tst_TComm::timedOutWritesNeverGoLater_data()
{
    QTest::addColumn<int>("secondAfterMs"); // when the second write is called, after the first

    // Its time runs out while the first one still holds the line.
    QTest::newRow("a second write called with the first") << 0;
    // It still has time when the first one ends: the driver takes it, and its own time runs out.
    QTest::newRow("a second write called a while later") << 500;
}

// Writes on a line whose device holds its handshake low, as a UART's driver has them: taken
// into its output queue, and held there. Each gives up at its limit; what the driver still
// holds of them then is discarded, so that none of their stale bytes reaches the relay once
// the line moves again. Then a write goes out whole.
void tst_TComm::timedOutWritesNeverGoLater()
{
    QFETCH(int, secondAfterMs);

    PtyPair pty;
    Port port(pty.devicePath());
    port.comm.Open();
    StoppedUart line(pty);
    QVERIFY(line.held());
    writeAtOnce(port.comm, { 0x91 });
    if (secondAfterMs > 0)
        port.ui.runFor(secondAfterMs);
    writeAtOnce(port.comm, { 0x92, 0x93 });
    QVERIFY(port.writesDone(2));
    QCOMPARE(port.written, std::vector<int>({ 0, 0 }));

    line.release();
    QCOMPARE(pty.receive(300), Bytes {});
    const Bytes out { 0x97 };
    writeAtOnce(port.comm, out);
    QVERIFY(port.writesDone(3));
    QCOMPARE(port.written.back(), 1);
    QCOMPARE(pty.receive(), out);
}

void tst_TComm::closeWithWritesInHand_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("flowing line: the bytes still go out") << "flowing";
    QTest::newRow("stopped line: the close does not wait") << "stopped";
    // The driver has taken the bytes into its queue, and holds them there.
    QTest::newRow("a line that holds what it took: the close does not wait") << "holding";
}

// A close right after a write: on a line that moves the bytes still go out; on a stopped line
// the close returns at once, and the bytes it dropped never reach the device.
void tst_TComm::closeWithWritesInHand()
{
    QFETCH(QString, how);
    const bool flowing = how == "flowing";

    PtyPair pty;
    const OwnDescriptor line(pty.devicePath());
    QVERIFY(line.fd() >= 0);
    Port port(pty.devicePath());
    port.comm.Open();
    std::optional<StoppedUart> holding;
    if (how == "stopped") {
        QCOMPARE(::tcflow(line.fd(), TCOOFF), 0);
    } else if (how == "holding") {
        holding.emplace(pty);
        QVERIFY(holding->held());
    }
    const Bytes out { 0x97, 0x98, 0x99 };
    for (std::uint8_t byte : out)
        writeAtOnce(port.comm, Bytes { byte });
    QElapsedTimer timer;
    timer.start();
    mustReturn("Close with writes in hand", [&] { port.comm.Close(); });
    if (!flowing) {
        QVERIFY2(
            timer.elapsed() < 500, qPrintable(QString("Close took %1 ms").arg(timer.elapsed())));
        if (holding)
            holding->release();
        else
            QCOMPARE(::tcflow(line.fd(), TCOON), 0);
    }
    QCOMPARE(pty.receive(flowing ? 5000 : 300), flowing ? out : Bytes {});
    port.ui.runFor(50);
    QVERIFY(port.written.size() <= out.size());
    if (!flowing)
        QVERIFY(port.written.empty()); // writes that Close ended are not reported
}

// The checks that other programs pass unseen when we are root, run as the throwaway user.
void tst_TComm::heldAsAnotherUser_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<int>("code"); // what the throwaway user's open ends with: 0 when it opens
    QTest::addColumn<bool>("lockStays"); // a lock file stands there, as it was, afterwards

    // Its lock file names a process whose descriptors the user may not see.
    QTest::newRow("another user's port") << "port" << 16 << true;
    // Unseen in /proc, and no lock file: the flag alone refuses the open.
    QTest::newRow("another user's program with the exclusive flag") << "exclusive" << 16 << false;
    // Unseen in /proc: flock refuses the open once the device is open, untouched.
    QTest::newRow("another user's program with flock") << "flocked" << 16 << false;
    // Nothing shows it: the user's open succeeds. What the README says a normal user cannot see.
    QTest::newRow("another user's program, plain: unseen") << "plain" << 0 << false;
    QTest::newRow("the user's own program, plain") << "own plain" << 16 << false;
    // Live processes that have not opened the device (yet): their locks stand.
    QTest::newRow("lock file of another user's live process") << "other's lock" << 16 << true;
    QTest::newRow("lock file of the user's own live process") << "own lock" << 16 << true;
    // Numbers reused by processes younger than the locks: stale. The user's own is replaced;
    // another user's, in a directory that lets only its owner remove it, is passed over.
    QTest::newRow("lock file of the user's own process, younger than the lock")
        << "own younger lock" << 0 << false;
    QTest::newRow("lock file of another user's process, younger than the lock")
        << "other's younger lock" << 0 << true;
    QTest::newRow("lock file naming the opener itself") << "self lock" << 0 << false;
    QTest::newRow("lock file of a process that has gone") << "gone lock" << 0 << false;
}

void tst_TComm::heldAsAnotherUser()
{
    QFETCH(QString, holder);
    QFETCH(int, code);
    QFETCH(bool, lockStays);
    if (::geteuid() != 0)
        QSKIP("not root: the other tests already run as an unprivileged user");

    PtyPair pty;
    const std::string path = pty.devicePath();
    QCOMPARE(::chown(path.c_str(), throwawayId, throwawayId), 0);
    const std::string lockFile = lockFileOf(path);
    const bool locking = holder.endsWith(" lock");
    if (locking && lockFile.empty())
        QSKIP("no lock directory can be written here");
    auto removeLockFile = qScopeGuard([&] {
        if (!lockFile.empty())
            ::unlink(lockFile.c_str());
    });
    const OwnDescriptor probe(path);
    QVERIFY(probe.fd() >= 0);
    quietLine(probe.fd());

    std::optional<OtherProgram> other;
    std::optional<Port> port;
    OtherProgram::Setup setup;
    setup.exclusive = holder == "exclusive";
    setup.flock = holder == "flocked";
    setup.throwawayUser = holder.startsWith("own");
    if (holder == "port") {
        port.emplace(path);
        port->comm.Open();
        quietLine(probe.fd());
    } else if (!locking) {
        other.emplace(path, setup);
        QTRY_VERIFY(other->holds(path));
    } else if (holder != "self lock") {
        other.emplace("/dev/null", setup);
        const pid_t named = other->pid();
        if (holder == "gone lock")
            other.reset();
        QVERIFY(writeLockFile(lockFile, named));
        if (!holder.startsWith("other's"))
            QCOMPARE(::chown(lockFile.c_str(), throwawayId, throwawayId), 0);
        if (holder.contains("younger"))
            QVERIFY(backdate(lockFile, 3600));
    }

    QVERIFY(pty.send(lineForTheHolder));
    QTRY_COMPARE(probe.unread(), int(lineForTheHolder.size()));
    const LockState lockBefore = lockFile.empty() ? LockState() : LockState::of(lockFile);
    QVERIFY(lockBefore.present || !lockStays);
    const int status = openAsThrowawayUser(path, holder == "self lock" ? lockFile : std::string());
    QCOMPARE(status, code);
    if (code != 0) {
        QCOMPARE(probe.unread(), int(lineForTheHolder.size()));
        QCOMPARE(pty.receive(300), Bytes {});
    }
    if (lockStays)
        lockUnchanged(lockFile, lockBefore);
    else if (!lockFile.empty())
        QVERIFY2(::access(lockFile.c_str(), F_OK) != 0, "a replaced lock file outlived the close");
}

// The other way round: root passes the exclusive flag, but not the flock and the lock file of a
// port that another user holds.
void tst_TComm::rootRefusedByAnotherUsersPort()
{
    if (::geteuid() != 0)
        QSKIP("not root");
    PtyPair pty;
    const std::string path = pty.devicePath();
    QCOMPARE(::chown(path.c_str(), throwawayId, throwawayId), 0);
    const OwnDescriptor probe(path);
    QVERIFY(probe.fd() >= 0);
    ForkedChild user;
    QVERIFY2(startHolder(path, Opener(), user), "the other user's run never took the port");
    refusedAndUntouched(pty, probe, path);
}

// A run of this program that died holding the port (a crash, kill -9, a test cut short) leaves
// its lock file behind. The next open takes the port all the same, and the lock file with it.
void tst_TComm::lockLeftByADeadRun()
{
    PtyPair pty;
    const std::string path = pty.devicePath();
    const std::string lockFile = lockFileOf(path);
    if (lockFile.empty())
        QSKIP("no lock directory can be written here");
    auto removeLockFile = qScopeGuard([&] { ::unlink(lockFile.c_str()); });
    Opener how;
    how.throwawayUser = false;
    how.exclusiveGoesWithIt = true;
    ForkedChild run;
    QVERIFY2(startHolder(path, how, run), "the other run never took the port");
    const QByteArray runPid = QByteArray::number(run.pid());
    QCOMPARE(readLockFile(lockFile), runPid);
    run.kill(); // no chance to clean up
    QVERIFY2(readLockFile(lockFile) == runPid, "the dead run's lock file went with it");

    Port port(path);
    try {
        port.comm.Open();
    } catch (const ECommError &e) {
        QFAIL(qPrintable(QString("the lock file of a dead run refused the port: ") + e.what()));
    }
    QCOMPARE(readLockFile(lockFile), QByteArray::number(::getpid()));
    QVERIFY(pty.send({ 9 }));
    QVERIFY(port.receiveAtLeast(1));
    port.comm.Close();
    QVERIFY2(::access(lockFile.c_str(), F_OK) != 0, "the lock file outlived the close");
}

// A program that runs in a session of its own (as a daemon does) has no controlling terminal.
// Opening the port must not make the device that terminal: its hang-up (an adapter pulled out,
// relaysim ending) would then end the program with SIGHUP. Here the opener is another run in
// its own session, so that such a SIGHUP never reaches this suite.
void tst_TComm::neverTheControllingTerminal()
{
    PtyPair pty;
    const std::string path = pty.devicePath();
    Opener how;
    how.throwawayUser = false;
    how.ownSession = true;
    ForkedChild run;
    QVERIFY2(startHolder(path, how, run), "the other run never took the port");
    // Asked at the master end, the terminal tells the session it controls, if any.
    pid_t session = 0;
    const bool controlling = ::ioctl(pty.masterFd(), TIOCGSID, &session) == 0;
    QVERIFY2(!controlling,
        qPrintable(
            QString("the port became the controlling terminal of session %1 (the opener is %2)")
                .arg(session)
                .arg(run.pid())));
}

void tst_TComm::closeFromInsideRxChar()
{
    PtyPair pty;
    bool closed = false; // before the port, whose close may still call the handler below
    Port port(pty.devicePath());
    port.comm.OnRxChar = [&](int) {
        port.comm.Close();
        closed = true;
    };
    port.comm.Open();
    QVERIFY(pty.send({ 1, 2, 3 }));
    QVERIFY(port.ui.runUntil([&] { return closed; }));
    QVERIFY(!port.comm.Enabled());
    QVERIFY(!lockedByOthers(pty.devicePath()));
}

void tst_TComm::heldNotificationsResume()
{
    // With HoldRxChar, arrivals after a notification wait in the driver's queue until the
    // owner resumes: one notification, then all of the bytes are there to read.
    PtyPair pty;
    Port port(pty.devicePath());
    port.comm.HoldRxChar = true;
    port.readOnNotify = false;
    port.comm.Open();
    QVERIFY(pty.send({ 1, 2 }));
    QVERIFY(port.ui.runUntil([&] { return port.notifications == 1; }));
    QVERIFY(pty.send({ 3, 4, 5 }));
    QTRY_COMPARE(port.comm.InQueCount(), 5);
    port.ui.runFor(200);
    QCOMPARE(port.notifications, 1);

    Bytes bytes(5);
    QCOMPARE(port.comm.Read(bytes.data(), 5), 5);
    QCOMPARE(bytes, Bytes({ 1, 2, 3, 4, 5 }));
    // Bytes that came after the owner read, but before it resumed, bring a notification at once.
    QVERIFY(pty.send({ 6 }));
    QTRY_COMPARE(port.comm.InQueCount(), 1);
    port.comm.ResumeRxChar();
    QVERIFY(port.ui.runUntil([&] { return port.notifications == 2; }));
}

void tst_TComm::devicePathChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("error"); // what the loss reports; 0 for no loss

    QTest::newRow("the link removed, as udev removes an adapter's") << "remove" << ENOENT;
    QTest::newRow("the link pointed at another device") << "other" << ENODEV;
    QTest::newRow("the link made anew to the same device") << "same" << 0;
    QTest::newRow("another entry made and removed beside it") << "neighbour" << 0;
}

// The path the port was opened by comes to lead elsewhere while the device's own line stays up:
// the device that was opened has gone from where the port was asked to be. Seen when it
// happens, and only when it happens.
void tst_TComm::devicePathChanges()
{
    QFETCH(QString, change);
    QFETCH(int, error);

    PtyPair pty;
    PtyPair other;
    DeviceLink link(pty.devicePath());
    Port port(link.path());
    port.comm.Open();
    QVERIFY(pty.send({ 1 }));
    QVERIFY(port.receiveAtLeast(1));

    if (change == "remove")
        QVERIFY(link.remove());
    else if (change == "other")
        QVERIFY(link.pointAt(other.devicePath()));
    else if (change == "same")
        QVERIFY(link.pointAt(pty.devicePath()));
    else
        QVERIFY(link.touchNeighbour());

    if (error == 0) {
        port.ui.runFor(300);
        QVERIFY2(port.lost.empty(),
            qPrintable(QString("lost with %1").arg(port.lost.empty() ? 0 : port.lost.front())));
        QVERIFY(pty.send({ 2 }));
        QVERIFY(port.receiveAtLeast(2));
        QCOMPARE(port.received, Bytes({ 1, 2 }));
        return;
    }
    QVERIFY2(port.deviceLost(), "the path's change was not taken for a device gone");
    QCOMPARE(port.lost, std::vector<int>({ error }));
    // The old line is watched no more, and a write for it sends nothing, though it would take it.
    const int seen = port.notifications;
    QVERIFY(pty.send({ 3 }));
    port.comm.Write("x", 1);
    QVERIFY(port.writesDone(1));
    QCOMPARE(port.written, std::vector<int>({ 0 }));
    QVERIFY(pty.receive(200, 50).empty());
    port.ui.runFor(100);
    QCOMPARE(port.notifications, seen);
    QCOMPARE(port.lost.size(), std::size_t(1));
}

// A close that comes before the owner has taken the loss up: nothing is reported after it, and
// nothing of the old opening reaches a new one.
void tst_TComm::lossOvertakenByClose()
{
    auto pty = std::make_unique<PtyPair>();
    Port port(pty->devicePath());
    port.comm.Open();
    pty->hangUp();
    QVERIFY(port.ui.waitForPosts(1));
    port.comm.Close();
    port.ui.runFor(100);
    QVERIFY(port.lost.empty());
}

// A device that goes while its owner holds the line back (the window's gate open): the loss is
// told all the same, as what the dead line says, before the owner resumes.
void tst_TComm::lostWhileHeld()
{
    auto pty = std::make_unique<PtyPair>();
    Port port(pty->devicePath());
    port.comm.HoldRxChar = true;
    port.readOnNotify = false;
    port.comm.Open();
    QVERIFY(pty->send({ 1, 2 }));
    QVERIFY(port.ui.runUntil([&] { return port.notifications == 1; }));
    pty->hangUp();
    QVERIFY2(port.deviceLost(), "a device lost while the line was held back was not told");
    QCOMPARE(port.lost, std::vector<int>({ EIO }));
}

// A line that hangs up while its device node stays where it was (the terminal hung up by the
// system, a modem line dropping its carrier): the hang-up alone tells of the loss.
void tst_TComm::lineHungUpWhereItStands()
{
    if (::geteuid() != 0)
        QSKIP("only root may hang a terminal up from outside (TIOCVHANGUP)");
    PtyPair pty;
    Port port(pty.devicePath());
    port.comm.Open();
    QVERIFY(pty.send({ 1 }));
    QVERIFY(port.receiveAtLeast(1));
    const OwnDescriptor other(pty.devicePath()); // root passes the exclusive flag
    QVERIFY(other.fd() >= 0);
    QCOMPARE(::ioctl(other.fd(), TIOCVHANGUP), 0);
    QVERIFY2(port.deviceLost(), "the hang-up was not taken for a device gone");
    QVERIFY(::access(pty.devicePath().c_str(), F_OK) == 0); // the node is still there
    QCOMPARE(port.lost, std::vector<int>({ EIO }));
}

// The watch for a lost device, on a link as udev gives an adapter: nothing while it is away,
// the port opened again as soon as a device stands at the link once more, and what that device
// sends is received.
void tst_TComm::watchReopensDeviceThatIsBack()
{
    auto pty = std::make_unique<PtyPair>();
    DeviceLink link(pty->devicePath());
    Port port(link.path());
    DeviceWatch watch(port.comm);
    port.comm.Open();

    pty->hangUp();
    QVERIFY(link.remove());
    QVERIFY(port.deviceLost());
    port.comm.Close();
    watch.start();
    for (int i = 0; i < 3; ++i)
        QVERIFY(!watch.look());
    QVERIFY(watch.watching());
    QVERIFY(!port.comm.Enabled());

    pty = std::make_unique<PtyPair>();
    QVERIFY(link.pointAt(pty->devicePath()));
    QVERIFY2(watch.look(), "the device back at the link was not opened");
    QVERIFY(!watch.watching());
    QVERIFY(port.comm.Enabled());
    QVERIFY(pty->send({ 7, 8 }));
    QVERIFY(port.receiveAtLeast(2));
    QCOMPARE(port.received, Bytes({ 7, 8 }));
}

void tst_TComm::watchRetriesRefusedDevice_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("held by another program") << "held";
    // Lock first, open second: a program that has locked the port and not yet opened it.
    QTest::newRow("locked by a live program without the device") << "locked";
}

// The watch opens the port as the owner's "open" does: a device that another program holds or
// has locked refuses it just the same, and is left as it was. It is not tried again at every
// look: after a while, or at once when it has been seen away in between; never forced.
void tst_TComm::watchRetriesRefusedDevice()
{
    QFETCH(QString, how);

    PtyPair pty;
    DeviceLink link(pty.devicePath());
    Port port(link.path());
    int attempts = 0;
    DeviceWatch watch(port.comm, [&] {
        ++attempts;
        port.comm.Open();
    });
    const std::string lockFile = lockFileOf(pty.devicePath());
    if (how == "locked" && lockFile.empty())
        QSKIP("no lock directory can be written here");
    auto removeLockFile = qScopeGuard([&] {
        if (how == "locked")
            ::unlink(lockFile.c_str());
    });
    std::unique_ptr<OtherProgram> holder;
    LockState locked;
    if (how == "held") {
        holder
            = std::make_unique<OtherProgram>(pty.devicePath(), OtherProgram::Setup { true, true });
        QTRY_VERIFY(holder->holds(pty.devicePath()));
    } else {
        holder = std::make_unique<OtherProgram>("/dev/null");
        QVERIFY(writeLockFile(lockFile, holder->pid()));
        locked = LockState::of(lockFile);
    }

    watch.start();
    const auto start = DeviceWatch::Clock::now();
    const auto at = [&](int ms) {
        return start + std::chrono::milliseconds(ms);
    };
    QVERIFY(!watch.look(at(0)));
    QCOMPARE(attempts, 1);
    QVERIFY(!watch.look(at(DeviceWatch::refusedRetryMs - 1)));
    QCOMPARE(attempts, 1);
    QVERIFY(!watch.look(at(DeviceWatch::refusedRetryMs)));
    QCOMPARE(attempts, 2);
    QVERIFY(!port.comm.Enabled());
    if (how == "locked")
        lockUnchanged(lockFile, locked);

    // Seen away, then back: tried at the next look.
    QVERIFY(link.remove());
    QVERIFY(!watch.look(at(DeviceWatch::refusedRetryMs + 1)));
    QCOMPARE(attempts, 2);
    QVERIFY(link.pointAt(pty.devicePath()));
    holder.reset(); // its lock, if any, is stale now
    QVERIFY(watch.look(at(DeviceWatch::refusedRetryMs + 2)));
    QCOMPARE(attempts, 3);
    QVERIFY(port.comm.Enabled());
}

namespace {

// A made-up sysfs tree with two USB adapters of the same kind, told apart by their serial
// numbers, whose ttys the test's pseudo-terminals stand for: a pseudo-terminal becomes an
// adapter's tty by its device number.
class TwoAdapters {
public:
    TwoAdapters()
    {
        for (const Adapter &adapter : { first, second }) {
            const std::string device = "devices/pci0000:00/0000:00:14.0/usb1/" + adapter.at;
            m_tree.usbDevice(device, "0403", "6001", "FTDI", "FT232R USB UART", adapter.serial);
            m_tree.device(device + "/" + adapter.at + ":1.0", "usb", "ftdi_sio");
            m_tree.device(device + "/" + adapter.at + ":1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        }
    }

    struct Adapter {
        std::string at;
        std::string serial;
    };
    const Adapter first { "1-1", "A50285BI" };
    const Adapter second { "1-2", "A9K3LQ2X" };

    // The pseudo-terminal at devicePath is the adapter's tty from now on.
    void plugIn(const Adapter &adapter, const std::string &devicePath)
    {
        unplug(devicePath);
        m_tree.sysLink(charDevice(devicePath),
            "devices/pci0000:00/0000:00:14.0/usb1/" + adapter.at + "/" + adapter.at
                + ":1.0/ttyUSB0");
    }
    // Its tty has gone (and its number may come back for another pseudo-terminal).
    void unplug(const std::string &devicePath)
    {
        std::error_code ignored;
        std::filesystem::remove(m_tree.sys() / charDevice(devicePath), ignored);
    }
    static std::string identity(const Adapter &adapter)
    {
        return "usb 0403:6001 serial " + adapter.serial + " interface 1.0";
    }
    // What the port asks to tell a device: this tree in place of /sys.
    void tellDevicesOf(TComm &comm)
    {
        const std::string sys = m_tree.sys().string();
        comm.IdentifyDevice = [sys](const std::string &path) {
            return deviceIdentity(path, sys);
        };
    }

private:
    // "dev/char/136:3" for /dev/pts/3.
    static std::string charDevice(const std::string &devicePath)
    {
        struct stat info { };
        ::stat(devicePath.c_str(), &info);
        return "dev/char/" + std::to_string(major(info.st_rdev)) + ":"
            + std::to_string(minor(info.st_rdev));
    }

    SysfsTree m_tree;
};

// Whether this program has the device at devicePath open, by any descriptor.
bool openHere(const std::string &devicePath)
{
    struct stat device { };
    if (::stat(devicePath.c_str(), &device) != 0)
        return false;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System)) {
        struct stat info { };
        if (::stat(fds.filePath(fd).toLocal8Bit().constData(), &info) == 0 && S_ISCHR(info.st_mode)
            && info.st_rdev == device.st_rdev)
            return true;
    }
    return false;
}

} // namespace

void tst_TComm::watchReopensTheSameAdapter_data()
{
    QTest::addColumn<QString>("lost"); // the adapter the port had open: "first" or "none"
    QTest::addColumn<QStringList>("comes"); // what stands at the path after it, in turn

    // "away": nothing at the path for a look.
    QTest::newRow("the same adapter back") << "first" << QStringList { "first" };
    QTest::newRow("another adapter at its path, then away, then the same one")
        << "first" << QStringList { "second", "away", "first" };
    QTest::newRow("another adapter at its path, then the same one in its place")
        << "first" << QStringList { "second", "first" };
    // No identity: the device is what stands at the path, whatever it is.
    QTest::newRow("a pseudo-terminal, another one back") << "none" << QStringList { "none" };
    QTest::newRow("a pseudo-terminal, an adapter back") << "none" << QStringList { "second" };
}

// The watch for a USB adapter opens the port again only for the same adapter: another one that
// the system gives the same name is left alone, unopened, and the watch goes on until its own
// is back. A device without a USB identity is whatever stands at the path.
void tst_TComm::watchReopensTheSameAdapter()
{
    QFETCH(QString, lost);
    QFETCH(QStringList, comes);

    TwoAdapters adapters;
    auto pty = std::make_unique<PtyPair>();
    if (lost == "first")
        adapters.plugIn(adapters.first, pty->devicePath());
    DeviceLink link(pty->devicePath());
    Port port(link.path());
    adapters.tellDevicesOf(port.comm);
    int attempts = 0;
    DeviceWatch watch(port.comm, [&] {
        ++attempts;
        port.comm.Open();
    });
    port.comm.Open();
    const std::string identity = lost == "first" ? adapters.identity(adapters.first) : "";
    QCOMPARE(port.comm.OpenedIdentity(), identity);

    adapters.unplug(pty->devicePath());
    pty->hangUp();
    QVERIFY(link.remove());
    QVERIFY(port.deviceLost());
    port.comm.Close();
    watch.start();
    const auto start = DeviceWatch::Clock::now();
    int ms = 0;
    QVERIFY(!watch.look(start));

    for (qsizetype step = 0; step < comes.size(); ++step) {
        const QString &what = comes[step];
        ms += DeviceWatch::lookIntervalMs;
        if (what == "away") {
            QVERIFY(link.remove());
            QVERIFY(!watch.look(start + std::chrono::milliseconds(ms)));
            continue;
        }
        adapters.unplug(pty->devicePath()); // whatever stood there before is gone
        pty = std::make_unique<PtyPair>();
        if (what != "none")
            adapters.plugIn(what == "first" ? adapters.first : adapters.second, pty->devicePath());
        QVERIFY(link.pointAt(pty->devicePath()));
        const bool ours = lost == "none" || what == "first";
        if (!ours) {
            // Looked at again and again, for longer than a refused open waits: never opened.
            for (int look = 0; look < 12; ++look, ms += DeviceWatch::lookIntervalMs)
                QVERIFY2(!watch.look(start + std::chrono::milliseconds(ms)),
                    "another adapter was opened for the one that went away");
            QVERIFY(watch.watching());
            QVERIFY(!port.comm.Enabled());
            QVERIFY2(!openHere(pty->devicePath()), "the other adapter's device was opened");
            QCOMPARE(attempts, 0); // not even asked for
            continue;
        }
        // Ours, at the next look; or, in place of another one looked at a moment ago, once
        // that look's while is over.
        const bool replacing = step > 0 && comes[step - 1] != "away";
        if (replacing) {
            QVERIFY(!watch.look(start + std::chrono::milliseconds(ms)));
            ms += DeviceWatch::refusedRetryMs;
        }
        QVERIFY2(watch.look(start + std::chrono::milliseconds(ms)),
            "the device back at the path was not opened");
    }
    QVERIFY(!watch.watching());
    QVERIFY(port.comm.Enabled());
    QCOMPARE(attempts, 1);
    QCOMPARE(port.comm.OpenedIdentity(),
        identity.empty() && comes.last() == "second" ? adapters.identity(adapters.second)
                                                     : identity);
    QVERIFY(pty->send({ 7, 8 }));
    QVERIFY(port.receiveAtLeast(2));
    QCOMPARE(port.received, Bytes({ 7, 8 }));
}

void tst_TComm::openTakesOnlyTheRequiredDevice_data()
{
    QTest::addColumn<QString>("device"); // at the port's path: "first", "second" or "none"
    QTest::addColumn<bool>("opens");

    QTest::newRow("the adapter required") << "first" << true;
    QTest::newRow("another adapter of its kind") << "second" << false;
    QTest::newRow("a device without an identity") << "none" << false;
}

// An open that must take one adapter (the watch's, when the device at the path changed since
// it looked) refuses any other before it is opened: no lock taken, nothing read, set or sent.
void tst_TComm::openTakesOnlyTheRequiredDevice()
{
    QFETCH(QString, device);
    QFETCH(bool, opens);

    TwoAdapters adapters;
    PtyPair pty;
    if (device != "none")
        adapters.plugIn(device == "first" ? adapters.first : adapters.second, pty.devicePath());
    DeviceLink link(pty.devicePath());
    Port port(link.path());
    adapters.tellDevicesOf(port.comm);
    port.comm.RequiredIdentity = adapters.identity(adapters.first);
    const std::string lockFile = lockFileOf(pty.devicePath());
    // What stands there before: another program on this machine may have left a lock of its
    // own for the same number, and that is not ours to take or to judge.
    const LockState before = LockState::of(lockFile);

    if (opens) {
        port.comm.Open();
        QCOMPARE(port.comm.OpenedIdentity(), port.comm.RequiredIdentity);
        QVERIFY(pty.send({ 1 }));
        QVERIFY(port.receiveAtLeast(1));
        return;
    }
    try {
        port.comm.Open();
        QFAIL("Open took a device other than the one required");
    } catch (const ECommError &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
            QStringLiteral("Error accessing specified device (Error: 19) "));
    }
    QVERIFY(!port.comm.Enabled());
    QVERIFY2(!openHere(pty.devicePath()), "the device was opened");
    if (!lockFile.empty())
        QVERIFY2(LockState::of(lockFile) == before, "a lock file was taken for it");
}

void tst_TComm::watchEnds_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("another port chosen") << "chosen";
    QTest::newRow("the port opened by the operator") << "opened";
    QTest::newRow("stopped by its owner") << "stopped";
}

// The watch ends without opening anything once the port is no longer the lost one's.
void tst_TComm::watchEnds()
{
    QFETCH(QString, how);

    auto pty = std::make_unique<PtyPair>();
    PtyPair elsewhere;
    DeviceLink link(pty->devicePath());
    Port port(link.path());
    int attempts = 0;
    DeviceWatch watch(port.comm, [&] {
        ++attempts;
        port.comm.Open();
    });
    watch.start();
    QVERIFY(link.remove());
    QVERIFY(!watch.look());

    if (how == "chosen") {
        port.comm.DeviceName = elsewhere.devicePath();
    } else if (how == "opened") {
        port.comm.DeviceName = elsewhere.devicePath();
        port.comm.Open();
        port.comm.DeviceName = link.path();
    } else {
        watch.stop();
    }
    pty = std::make_unique<PtyPair>();
    QVERIFY(link.pointAt(pty->devicePath()));
    QVERIFY(!watch.look());
    QVERIFY(!watch.watching());
    QCOMPARE(attempts, 0);
    QCOMPARE(port.comm.Enabled(), how == "opened");
}

QTEST_APPLESS_MAIN(tst_TComm)
#include "tst_tcomm.moc"
