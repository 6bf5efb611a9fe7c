// SPDX-License-Identifier: MIT
// The serial-port component against real pseudo-terminals, with a plain closure queue standing
// in for the window's event loop.
#include <QtTest>

#include "ProcessStats.h"
#include "PtyPair.h"
#include "TComm.h"
#include "UiQueue.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

using Bytes = std::vector<std::uint8_t>;

namespace {

// A port on a pty whose notifications go through a UiQueue. By default every notification
// reads all Count bytes into `received`.
struct Port {
    UiQueue ui;
    TComm comm;
    Bytes received;
    int notifications = 0;
    bool readOnNotify = true;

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
    }

    bool receiveAtLeast(std::size_t n)
    {
        return ui.runUntil([&] { return received.size() >= n; });
    }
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

// Another program that opened the device plainly, as a terminal program or cat does: no flock,
// no exclusive flag. Ended when the test ends, passed or failed.
class OtherProgram {
public:
    explicit OtherProgram(const std::string &devicePath)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, devicePath.c_str(), O_RDWR | O_NOCTTY, 0);
        char sleep[] = "sleep";
        char seconds[] = "600";
        char *argv[] = { sleep, seconds, nullptr };
        if (::posix_spawnp(&m_pid, "sleep", &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~OtherProgram() { end(); }

    pid_t pid() const { return m_pid; }
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // Whether it has the device open yet, as /proc shows it.
    bool holds(const std::string &devicePath) const
    {
        char target[256];
        const std::string link = "/proc/" + std::to_string(m_pid) + "/fd/0";
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        return n > 0 && devicePath == std::string(target, std::size_t(n));
    }

private:
    pid_t m_pid = -1;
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

bool writeLockFile(const std::string &lockFile, pid_t pid)
{
    const QByteArray text = QByteArray::number(pid).rightJustified(10, ' ') + '\n';
    QFile file(QString::fromStdString(lockFile));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArray readLockFile(const std::string &lockFile)
{
    QFile file(QString::fromStdString(lockFile));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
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
    void bytesBeforeSettingsArrive();
    void notificationTakenUpByClose();
    void postedAfterOwnerGone();
    void unreadBytesDoNotRepeat();
    void deviceVanishes();
    void openCloseWhileStreaming();
    void flowControlBytesPass();
    void heldElsewhere_data();
    void heldElsewhere();
    void staleLockFileReplaced();
    void closeFromInsideRxChar();
    void heldNotificationsResume();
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

    const Bytes out { 0x97, 0x00, 0x0a, 0xff };
    QCOMPARE(port.comm.Write(out.data(), int(out.size())), int(out.size()));
    QCOMPARE(pty.receive(), out);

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
    } else if (device == "/dev/null") {
        QVERIFY(!lockedByOthers(path));
    }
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
    port.comm.Close();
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

    int lastCount = -1;
    port.comm.OnRxChar = [&](int count) {
        ++port.notifications;
        lastCount = count;
    };
    QVERIFY(pty.send({ 3 }));
    QVERIFY(port.ui.runUntil([&] { return port.notifications == 2; }));
    QCOMPARE(lastCount, 3);
}

void tst_TComm::deviceVanishes()
{
    auto pty = std::make_unique<PtyPair>();
    Port port(pty->devicePath());
    port.comm.Open();
    QVERIFY(pty->send({ 1, 2, 3 }));
    QVERIFY(port.receiveAtLeast(3));

    pty->hangUp();
    const double before = processCpuSeconds();
    port.ui.runFor(1000);
    QVERIFY2(processCpuSeconds() - before < 0.3, "the port spins after its device went away");
    QVERIFY(port.comm.Enabled()); // open until the operator closes it
    QCOMPARE(port.comm.Write("x", 1), -1);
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
    std::atomic<bool> stop { false };
    std::thread device([&] {
        const std::uint8_t frame[18] = { 0x1a, 0x02, 0x10, 0x00, 0x01 };
        while (!stop) {
            if (::write(pty.masterFd(), frame, sizeof frame) < 0) {
                pollfd out { pty.masterFd(), POLLOUT, 0 };
                ::poll(&out, 1, 10);
            }
        }
    });

    Port port(pty.devicePath());
    for (int i = 0; i < 200; ++i) {
        port.comm.Open();
        QVERIFY(port.comm.Enabled());
        // Every other round closes with a notification still in flight.
        if (i % 2 == 0)
            QVERIFY(port.ui.runUntil(
                [&, seen = port.notifications] { return port.notifications > seen; }));
        port.comm.Close();
        QVERIFY(!port.comm.Enabled());
    }
    stop = true;
    device.join();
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
    QCOMPARE(port.comm.Write(calibration.data(), 1), 1);
    QCOMPARE(pty.receive(), calibration);
}

void tst_TComm::heldElsewhere_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("opened plainly by another program") << "open";
    QTest::newRow("lock file of a live program") << "lock file";
}

void tst_TComm::heldElsewhere()
{
    QFETCH(QString, how);

    PtyPair pty;
    const std::string path = pty.devicePath();
    OtherProgram other(how == "open" ? path : std::string("/dev/null"));
    QVERIFY(other.pid() > 0);
    const std::string lockFile = lockFileOf(path);
    if (how == "open") {
        QTRY_VERIFY(other.holds(path));
    } else {
        if (lockFile.empty())
            QSKIP("no lock directory can be written here");
        QVERIFY(writeLockFile(lockFile, other.pid()));
    }
    auto removeLockFile = qScopeGuard([&] {
        if (how != "open")
            ::unlink(lockFile.c_str());
    });

    Port port(path);
    try {
        port.comm.Open();
        QFAIL("Open succeeded on a device that another program holds");
    } catch (const ECommError &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
            QStringLiteral("Error accessing specified device (Error: 16) "));
    }
    QVERIFY(!port.comm.Enabled());
    QVERIFY(!lockedByOthers(path)); // no flock left behind
    if (how == "open" && !lockFile.empty())
        QVERIFY2(::access(lockFile.c_str(), F_OK) != 0, "a failed open left its lock file");

    // Once the other program has let go, the device opens.
    other.end();
    ::unlink(lockFile.c_str());
    port.comm.Open();
    QVERIFY(port.comm.Enabled());
}

void tst_TComm::staleLockFileReplaced()
{
    PtyPair pty;
    const std::string path = pty.devicePath();
    const std::string lockFile = lockFileOf(path);
    if (lockFile.empty())
        QSKIP("no lock directory can be written here");
    pid_t gone = 0;
    {
        OtherProgram finished("/dev/null");
        gone = finished.pid();
    } // ended and reaped: its number names no process now
    QVERIFY(gone > 0);
    QVERIFY(writeLockFile(lockFile, gone));
    auto removeLockFile = qScopeGuard([&] { ::unlink(lockFile.c_str()); });

    Port port(path);
    port.comm.Open();
    QCOMPARE(readLockFile(lockFile), QByteArray::number(::getpid()));
    port.comm.Close();
    QVERIFY2(::access(lockFile.c_str(), F_OK) != 0, "the lock file outlived the close");
}

void tst_TComm::closeFromInsideRxChar()
{
    PtyPair pty;
    Port port(pty.devicePath());
    bool closed = false;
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

QTEST_APPLESS_MAIN(tst_TComm)
#include "tst_tcomm.moc"
