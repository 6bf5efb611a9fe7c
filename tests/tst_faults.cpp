// SPDX-License-Identifier: MIT
// What the window must survive at the bench: a device that vanishes, a flood of bytes, a
// port that another program holds, buttons pressed over and over, an error box left open.
#include <QtTest>

#include "DeviceLink.h"
#include "ForkedChild.h"
#include "FormFixture.h"
#include "HangGuard.h"
#include "ProcessStats.h"
#include "StopSignals.h"
#include "Streamer.h"
#include "TextStrip.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

using Bytes = std::vector<std::uint8_t>;

namespace {

int numbersIn(const QString &dump)
{
    return int(dump.count(QLatin1Char(',')));
}

// A pipe whose ends are closed when the test leaves, passed or failed.
struct Pipe {
    int fds[2] = { -1, -1 };
    Pipe() { (void)!::pipe2(fds, O_CLOEXEC); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    bool made() const { return fds[0] >= 0; }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    // The byte the other end wrote, or 0 when none came within timeoutMs.
    char readByte(int timeoutMs = 10000) const
    {
        pollfd in { fds[0], POLLIN, 0 };
        char byte = 0;
        if (::poll(&in, 1, timeoutMs) <= 0 || ::read(fds[0], &byte, 1) != 1)
            return 0;
        return byte;
    }
};

// A deadline for an event loop that a test runs: the loop ends with the code `timedOut` when
// what should have ended it did not come within timeoutMs.
constexpr int timedOut = 99;
void quitLoopAfter(int timeoutMs)
{
    QTimer::singleShot(timeoutMs, qApp, [] { QCoreApplication::exit(timedOut); });
}

// Whether this process catches the signal with a handler: raised otherwise, it would end the
// suite.
bool catches(int signal)
{
    struct sigaction current { };
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_DFL
        && current.sa_handler != SIG_IGN;
}

} // namespace

class tst_Faults : public QObject {
    Q_OBJECT

private slots:
    void deviceVanishesMidBurst();
    void flood();
    void openCloseWhileStreaming();
    void errorBoxWhileFramesArrive();
    void heldByAnotherProcess();
    void stopSignalClosesThePort_data();
    void stopSignalClosesThePort();
};

// The device goes while a burst comes in, and later a device is back at the same name. "Com1" is
// a link of the test's own, which goes with the device, as udev takes an adapter's away: the
// number of the pseudo-terminal that went is another process's at once, and the window's watch
// must not find a stranger's terminal under the old name.
void tst_Faults::deviceVanishesMidBurst()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    DeviceLink link(fixture.pty.devicePath());
    qputenv("RELAYMON_COM1", QByteArray::fromStdString(link.path()));
    BoxWatcher watcher;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    QVERIFY(fixture.pty.send(byteRun(1, 8)));
    QTRY_VERIFY_WITH_TIMEOUT(form.Timer1->isActive(), 10000);
    fixture.pty.hangUp();
    QVERIFY(link.remove());
    // The tick still completes the burst.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.memo(), dumpText(byteRun(1, 8)), 10000);
    // The window closes the port and says why.
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 10000);
    QCOMPARE(
        watcher.boxes.first().text, QStringLiteral("Error accessing specified device (Error: 5) "));
    QVERIFY(!form.Comm1.Enabled());
    QVERIFY(form.open->isEnabled());
    QVERIFY(!form.close->isEnabled());

    // Nothing spins while the device is away: two seconds of the event loop cost next to no CPU.
    const double before = processCpuSeconds();
    QTest::qWait(2000);
    const double spent = processCpuSeconds() - before;
    QVERIFY2(spent < 0.3, qPrintable(QString("%1 s of CPU in 2 s").arg(spent)));

    // Once a device is there again, "open" works (pressed before the window's own watch has
    // looked).
    PtyPair again;
    QVERIFY(link.pointAt(again.devicePath()));
    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(form.Comm1.Enabled());
    QVERIFY(again.send({ 4, 5, 6 }));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.memo(), QStringLiteral(",04,05,06"), 10000);
}

void tst_Faults::flood()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    QVERIFY(fixture.openPort());
    ::fcntl(fixture.pty.masterFd(), F_SETFL, ::fcntl(fixture.pty.masterFd(), F_GETFL) | O_NONBLOCK);

    int bursts = 0;
    int largest = 0;
    // Connected after the window's own handler, so this runs once the tick has filled the
    // strip: a burst that repeats the last one leaves the strip's text as it was.
    connect(form.Timer1, &QTimer::timeout, this, [&] {
        const int numbers = numbersIn(form.Memo1->toPlainText());
        largest = std::max(largest, numbers);
        bursts += numbers > 0;
    });
    bool cleared = false;
    connect(form.clear, &QPushButton::clicked, this, [&] { cleared = true; });

    QElapsedTimer clock;
    clock.start();
    long rssAfterFirstSecond = 0;
    {
        Streamer device(fixture.pty.masterFd(), 0, byteRun(1, 18));
        QTest::qWait(1000);
        rssAfterFirstSecond = processStatusKb("VmHWM");
        // The window keeps answering: a click queued behind the flood is handled.
        QMetaObject::invokeMethod(form.clear, "click", Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(cleared, 5000);
        QTest::qWait(int(std::max<qint64>(0, 10000 - clock.elapsed())));
        qInfo("flood: %zu bytes in %.1f s, %d bursts, peak RSS %ld kB (after 1 s: %ld kB)",
            device.bytes(), clock.elapsed() / 1000.0, bursts, processStatusKb("VmHWM"),
            rssAfterFirstSecond);
        QVERIFY(device.bytes() > 100000);
    }
    QVERIFY(bursts > 20);
    QCOMPARE(largest, 52); // every burst within its capacity, and the capacity reached
#ifndef __SANITIZE_ADDRESS__ // AddressSanitizer holds freed memory back in quarantine
    QVERIFY2(processStatusKb("VmHWM") - rssAfterFirstSecond <= 2048, "memory grows under a flood");
#endif

    // The tail of the flood still queued in the pty drains in a few more bursts; after it, a
    // burst starts with its own first byte. (The flood may have left the line full: the burst
    // goes in as the window reads.)
    bool clean = false;
    const QDeadlineTimer drained(20000);
    while (!clean && !drained.hasExpired())
        clean = fixture.sendBurst(byteRun(200, 18), 2000);
    QVERIFY(clean);
}

void tst_Faults::openCloseWhileStreaming()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    ::fcntl(fixture.pty.masterFd(), F_SETFL, ::fcntl(fixture.pty.masterFd(), F_GETFL) | O_NONBLOCK);
    Streamer device(fixture.pty.masterFd(), 1, byteRun(1, 18));
    for (int i = 0; i < 200; ++i) {
        QTest::mouseClick(form.open, Qt::LeftButton);
        QVERIFY(form.Comm1.Enabled());
        QVERIFY(!form.open->isEnabled() && form.close->isEnabled());
        if (i % 2)
            QCoreApplication::processEvents(); // let a notification in between
        mustReturn("closing the port while bytes stream in",
            [&] { QTest::mouseClick(form.close, Qt::LeftButton); });
        QVERIFY(!form.Comm1.Enabled());
        QVERIFY(form.open->isEnabled() && !form.close->isEnabled());
    }
    QVERIFY(fixture.openPort());
    QTRY_VERIFY_WITH_TIMEOUT(fixture.memo().startsWith(QStringLiteral(",")), 10000);
}

void tst_Faults::errorBoxWhileFramesArrive()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());

    int framesBehindTheBox = 0;
    BoxWatcher watcher;
    watcher.onBox = [&] {
        // Inside the box's own event loop: frames keep being decoded behind it.
        for (int voltage : { 100, 200, 300 }) {
            Bytes frame(18, 0);
            frame[0] = std::uint8_t(voltage & 0xff);
            frame[1] = std::uint8_t(voltage >> 8);
            if (fixture.sendBurst(frame) && form.Edit8->text() == QString::number(voltage))
                ++framesBehindTheBox;
        }
    };
    form.Edit11->setText("1,5");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes.first().text, QStringLiteral("'1,5' is not a valid integer value."));
    QCOMPARE(framesBehindTheBox, 3);

    // With the box closed everything goes on working.
    QVERIFY(fixture.sendBurst(byteRun(1, 18)));
    form.Edit11->setText("151");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(fixture.pty.receive(), Bytes { 0x97 });
}

void tst_Faults::heldByAnotherProcess()
{
    FormFixture fixture;
    const Pipe ready;
    const Pipe release;
    QVERIFY(ready.made() && release.made());
    const std::string path = fixture.pty.devicePath();
    // Another program that takes the device the usual way and keeps it until told to let go.
    ForkedChild holder([&] {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
        (void)!::write(ready.writeEnd(), &ok, 1);
        char byte;
        (void)!::read(release.readEnd(), &byte, 1);
        return 0;
    });
    const char ok = ready.readByte();
    QVERIFY2(ok != 0, "the other program never said whether it holds the device");
    QVERIFY2(ok == '1', "the other program could not take the device");

    BoxWatcher watcher;
    QTest::mouseClick(fixture.form->open, Qt::LeftButton);
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes.first().text,
        QStringLiteral("Error accessing specified device (Error: 16) "));
    QVERIFY(!fixture.form->Comm1.Enabled());
    QVERIFY(fixture.form->open->isEnabled());
    QVERIFY(!fixture.form->close->isEnabled());

    // Released, the same device opens and works.
    QCOMPARE(::write(release.writeEnd(), "x", 1), ssize_t(1));
    QCOMPARE(holder.wait(10000), 0);
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.primeGate());
    QVERIFY(fixture.sendBurst({ 1, 2 }));
}

void tst_Faults::stopSignalClosesThePort_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << SIGINT;
    QTest::newRow("kill") << SIGTERM;
    QTest::newRow("logout") << SIGHUP;
}

// A stop signal ends the program the way closing its window does, even with an error box open:
// the event loops end with code 0 and the window, going, closes the port.
void tst_Faults::stopSignalClosesThePort()
{
    QFETCH(int, signal);

    auto fixture = std::make_unique<FormFixture>();
    TForm1 &form = *fixture->form;
    QVERIFY(fixture->openPort());
    StopSignals stopSignals;
    QVERIFY2(catches(signal), "the stop signal is not caught: raised, it would end this suite");
    BoxWatcher watcher;
    bool signalled = false;
    watcher.onBox = [&] {
        if (!std::exchange(signalled, true))
            ::raise(signal);
    };
    form.Edit11->setText("abc");
    QTimer::singleShot(0, &form, [&] { QTest::mouseClick(form.Button1, Qt::LeftButton); });
    quitLoopAfter(10000);
    const int code = QCoreApplication::exec();
    QVERIFY2(signalled, "no error box opened to raise the signal in");
    QVERIFY2(code != timedOut, "the stop signal did not end the event loops within 10 s");
    QCOMPARE(code, 0);

    const std::string path = fixture->pty.devicePath();
    fixture->form.reset();
    TComm again;
    again.DeviceName = path;
    again.Open(); // released: no lock, no exclusive flag left behind
    QVERIFY(again.Enabled());
}

QTEST_MAIN(tst_Faults)
#include "tst_faults.moc"
