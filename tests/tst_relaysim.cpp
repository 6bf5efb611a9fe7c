// SPDX-License-Identifier: MIT
// relaysim, the simulated relay, as a child process on its own pseudo-terminal, read and
// written through the real serial-port component.
#include <QtTest>

#include "ChildProcess.h"
#include "DeviceWatch.h"
#include "ProcessStats.h"
#include "TComm.h"
#include "UiQueue.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(Bytes)

namespace {

constexpr int frameSize = 18;
constexpr int limitMs = 10000;

// relaysim as a child process; input, when given, is its whole standard input.
class SimProcess : public ChildProcess {
public:
    explicit SimProcess(const std::vector<std::string> &args, const std::string &input = {})
        : ChildProcess(RELAYSIM_PATH, args, Setup { input, {}, limitMs })
    {
    }
};

// The program's end of the line: the real serial-port component, its notifications run from a
// plain queue, every notification reading all it announces.
struct Port {
    UiQueue ui;
    Bytes received;
    std::vector<int> written; // what OnWriteDone told, write by write
    std::vector<int> lost; // the errors OnDeviceLost told
    // Last, so that it closes first: a notification its close still takes up finds the rest.
    TComm comm;

    explicit Port(const std::string &path)
    {
        comm.DeviceName = path;
        comm.BaudRate = cbr19200;
        comm.setPostToUi([this](TComm::Closure closure) { ui.post(std::move(closure)); });
        comm.OnRxChar = [this](int count) {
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

    // Empty when the port opened, otherwise the error shown to the operator.
    std::string open()
    {
        try {
            comm.Open();
            return {};
        } catch (const ECommError &e) {
            return e.what();
        }
    }

    bool receiveAtLeast(std::size_t n)
    {
        return ui.runUntil([&] { return received.size() >= n; }, limitMs);
    }

    std::vector<Bytes> frames() const
    {
        std::vector<Bytes> frames;
        for (std::size_t at = 0; at + frameSize <= received.size(); at += frameSize)
            frames.emplace_back(received.begin() + at, received.begin() + at + frameSize);
        return frames;
    }

    // Hands the bytes to the port and waits until the write has ended: true when all went out.
    bool send(const Bytes &bytes)
    {
        const std::size_t before = written.size();
        comm.Write(bytes.data(), int(bytes.size()));
        return ui.runUntil([&] { return written.size() > before; }, limitMs)
            && written.back() == int(bytes.size());
    }
};

int word(const Bytes &frame, int at)
{
    return frame[at] | (frame[at + 1] << 8);
}

// A frame's relay flags, byte 15 then byte 16, as one set: bit 0 of byte 15 is bit 0.
int flagsOf(const Bytes &frame)
{
    return frame[15] | (frame[16] << 8);
}

int umaxFlag(int phase)
{
    return 1 << (phase - 1);
}

int uminFlag(int phase)
{
    return 1 << (phase + 2);
}

bool isSymlink(const QString &path)
{
    struct stat info { };
    return ::lstat(path.toLocal8Bit().constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

QString hexOf(const Bytes &bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()))
            .toHex(' '));
}

} // namespace

class tst_RelaySim : public QObject {
    Q_OBJECT

private slots:
    void modelFrames();
    void firstFrameAfterAPeriod();
    void echoIsCalibration();
    void waitsForTheLineSetUp();
    void idleUntilOpened();
    void calibration_data();
    void calibration();
    void replay_data();
    void replay();
    void expect_data();
    void expect();
    void programClosesDuringSend();
    void stopSignals_data();
    void stopSignals();
    void badScript_data();
    void badScript();
    void usageErrors_data();
    void usageErrors();
    void largestValues_data();
    void largestValues();
    void closedStandardDescriptors_data();
    void closedStandardDescriptors();
    void ignoredStopSignal_data();
    void ignoredStopSignal();
    void unplugBySignal();
    void unplugByScript();
};

// Frames from the model, through a --link, until sags and swells have been seen on the
// reported phase; a second run with the same seed must send the same frames.
void tst_RelaySim::modelFrames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("relay");
    const std::vector<std::string> args { "--period", "10", "--seed", "7" };

    Bytes firstRun;
    std::size_t frameCount = 0;
    {
        std::vector<std::string> withLink = args;
        withLink.insert(withLink.end(), { "--link", link.toStdString() });
        SimProcess sim(withLink);
        const std::optional<std::string> device = sim.lineStartingWith("relaysim: device at ");
        QVERIFY2(device, sim.err().c_str());
        QCOMPARE(QFileInfo(link).symLinkTarget(), QString::fromStdString(*device));

        Port port(link.toStdString());
        const std::string opened = port.open();
        QVERIFY2(opened.empty(), opened.c_str());
        bool sag = false;
        bool swell = false;
        const bool sawBoth = port.ui.runUntil(
            [&] {
                const std::vector<Bytes> frames = port.frames();
                for (const Bytes &frame : frames) {
                    const int phase = frame[14];
                    if (phase >= 1 && phase <= 3) {
                        sag = sag || (flagsOf(frame) & uminFlag(phase));
                        swell = swell || (flagsOf(frame) & umaxFlag(phase));
                    }
                }
                return sag && swell && frames.size() >= 30;
            },
            limitMs);
        QVERIFY2(sawBoth,
            qPrintable(QString("sag %1, swell %2 in %3 bytes")
                           .arg(sag)
                           .arg(swell)
                           .arg(port.received.size())));
        port.comm.Close();

        const std::vector<Bytes> frames = port.frames();
        frameCount = frames.size();
        firstRun.assign(port.received.begin(), port.received.begin() + frameCount * frameSize);
        int expectedPhase = 1;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Bytes &frame = frames[i];
            const QByteArray where
                = "frame " + QByteArray::number(int(i)) + ": " + hexOf(frame).toLatin1();
            QVERIFY2(word(frame, 4) == expectedPhase, where.constData());
            QVERIFY2(frame[14] == expectedPhase, where.constData());
            QVERIFY2(word(frame, 6) == 250 && word(frame, 8) == 190 && word(frame, 10) == 50,
                where.constData());
            QVERIFY2(word(frame, 12) == 0 && (frame[16] & 0xFE) == 0, where.constData());
            QVERIFY2(frame[17] == 151, where.constData());

            // Millivolts, as the raw word reads: 0.549 V per unit.
            const int millivolts = word(frame, 0) * 549;
            QVERIFY2(millivolts > 120000 && millivolts < 300000, where.constData());
            const double milliamps = word(frame, 2) * 23.732;
            QVERIFY2(milliamps > 50 && milliamps < 1000, where.constData());
            const int flags = flagsOf(frame);
            QVERIFY2(
                bool(flags & umaxFlag(expectedPhase)) == (millivolts > 250000), where.constData());
            QVERIFY2(
                bool(flags & uminFlag(expectedPhase)) == (millivolts < 190000), where.constData());
            expectedPhase = expectedPhase % 3 + 1;
        }

        sim.stop();
        QCOMPARE(sim.exitStatus(), 0);
        QVERIFY(!isSymlink(link));
    }

    SimProcess again(args);
    const std::optional<std::string> device = again.lineStartingWith("relaysim: device at ");
    QVERIFY2(device, again.err().c_str());
    Port port(*device);
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    QVERIFY(port.receiveAtLeast(firstRun.size()));
    port.received.resize(firstRun.size());
    QCOMPARE(hexOf(port.received), hexOf(firstRun));
}

// The device starts sending a whole period after a program opens it, not at once.
void tst_RelaySim::firstFrameAfterAPeriod()
{
    SimProcess sim({ "--period", "400" });
    const std::optional<std::string> device = sim.lineStartingWith("relaysim: device at ");
    QVERIFY2(device, sim.err().c_str());
    Port port(*device);
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    qint64 firstByteMs = -1;
    const bool frame = port.ui.runUntil(
        [&] {
            if (firstByteMs < 0 && !port.received.empty())
                firstByteMs = sinceOpen.elapsed();
            return port.received.size() >= frameSize;
        },
        limitMs);
    QVERIFY2(frame, qPrintable(hexOf(port.received)));
    QVERIFY2(
        firstByteMs >= 300, qPrintable(QString("first byte %1 ms after open").arg(firstByteMs)));
}

// A program that opens the device and leaves the line at the driver's defaults echoes every
// frame back: relaysim waits for the program to set its line up only so long, and then takes
// the echo for calibration constants, as the relay would.
void tst_RelaySim::echoIsCalibration()
{
    SimProcess sim({ "--period", "20" });
    const std::optional<std::string> device = sim.lineStartingWith("relaysim: device at ");
    QVERIFY2(device, sim.err().c_str());
    const int fd = ::open(device->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    auto closeDevice = qScopeGuard([&] { ::close(fd); });
    QVERIFY2(sim.printed("relaysim: program opened the device"), sim.out().c_str());
    // The program writes nothing; every constant comes from the echo.
    QVERIFY2(sim.lineStartingWith("relaysim: calibration constant "), sim.out().c_str());
}

// A program held up between its open and its settings, as a busy machine's scheduler may hold
// it, far longer than a period: relaysim waits for the echo to be off, and nothing comes back.
void tst_RelaySim::waitsForTheLineSetUp()
{
    SimProcess sim({ "--period", "20" });
    const std::optional<std::string> device = sim.lineStartingWith("relaysim: device at ");
    QVERIFY2(device, sim.err().c_str());
    const int fd = ::open(device->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    auto closeDevice = qScopeGuard([&] { ::close(fd); });
    QVERIFY2(sim.printed("relaysim: program opened the device"), sim.out().c_str());
    QTest::qWait(300); // the program, held up with its line at the defaults
    termios line {};
    QCOMPARE(::tcgetattr(fd, &line), 0);
    ::cfmakeraw(&line);
    QCOMPARE(::tcsetattr(fd, TCSANOW, &line), 0);
    // Frames come once the line is set up.
    std::size_t received = 0;
    while (received < frameSize) {
        pollfd in { fd, POLLIN, 0 };
        QVERIFY2(::poll(&in, 1, limitMs) == 1, "no frame after the line was set up");
        std::uint8_t chunk[64];
        const ssize_t r = ::read(fd, chunk, sizeof chunk);
        QVERIFY(r > 0);
        received += std::size_t(r);
    }
    // relaysim takes what came from the program before it sees the close.
    closeDevice.dismiss();
    ::close(fd);
    QVERIFY2(sim.printed("relaysim: program closed the device"), sim.out().c_str());
    QVERIFY2(sim.out().find("calibration constant") == std::string::npos, sim.out().c_str());
}

// While nobody holds the device relaysim sleeps: an open wakes it, not a clock.
void tst_RelaySim::idleUntilOpened()
{
    SimProcess sim({ "--period", "20" });
    const std::optional<std::string> device = sim.lineStartingWith("relaysim: device at ");
    QVERIFY2(device, sim.err().c_str());
    const std::string status = "/proc/" + std::to_string(sim.pid()) + "/status";
    const long long before = procField(status.c_str(), "voluntary_ctxt_switches");
    QTest::qWait(1000);
    const long long woken = procField(status.c_str(), "voluntary_ctxt_switches") - before;
    QVERIFY2(before >= 0 && woken < 5,
        qPrintable(
            QString("relaysim woke %1 times in a second with nobody on the line").arg(woken)));

    Port port(*device);
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    QVERIFY2(sim.printed("relaysim: program opened the device"), sim.out().c_str());
    QVERIFY(port.receiveAtLeast(frameSize));
    port.comm.Close();
    QVERIFY2(sim.printed("relaysim: program closed the device"), sim.out().c_str());
}

void tst_RelaySim::calibration_data()
{
    QTest::addColumn<Bytes>("written");

    QTest::newRow("one byte") << Bytes { 42 };
    QTest::newRow("zero") << Bytes { 0 };
    QTest::newRow("highest") << Bytes { 255 };
    QTest::newRow("two in one write: the last one stays") << Bytes { 7, 200 };
}

// Every byte from the program is the new calibration constant, in byte 17 from the next
// frame on, and reported on standard output.
void tst_RelaySim::calibration()
{
    QFETCH(Bytes, written);

    SimProcess sim({ "--period", "20" });
    const std::optional<std::string> device = sim.lineStartingWith("relaysim: device at ");
    QVERIFY2(device, sim.err().c_str());
    Port port(*device);
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    QVERIFY(port.receiveAtLeast(frameSize));
    QCOMPARE(int(port.received[17]), 151);

    QVERIFY(port.send(written));
    const std::uint8_t last = written.back();
    // The new constant, then three more frames that keep it.
    const bool settled = port.ui.runUntil(
        [&] {
            const std::vector<Bytes> frames = port.frames();
            int keeping = 0;
            for (const Bytes &frame : frames)
                keeping = frame[17] == last ? keeping + 1 : 0;
            return keeping >= 4;
        },
        limitMs);
    QVERIFY2(settled, qPrintable(hexOf(port.received)));
    port.comm.Close();

    // 151 until the bytes arrive, then what was written, in order and never going back.
    std::size_t stage = 0; // 0: 151; n: written[n - 1]
    for (const Bytes &frame : port.frames()) {
        while (stage < written.size() && frame[17] != (stage == 0 ? 151 : written[stage - 1]))
            ++stage;
        QVERIFY2(
            frame[17] == (stage == 0 ? 151 : written[stage - 1]), qPrintable(hexOf(port.received)));
    }

    // One line for each byte, in the order written.
    std::size_t at = 0;
    for (std::uint8_t byte : written) {
        const std::string message = "relaysim: calibration constant " + std::to_string(byte);
        QVERIFY2(sim.printed(message), sim.out().c_str());
        at = sim.out().find(message + "\n", at);
        QVERIFY2(at != std::string::npos, sim.out().c_str());
        ++at;
    }
}

void tst_RelaySim::replay_data()
{
    QTest::addColumn<bool>("fromStandardInput");

    QTest::newRow("from a file") << false;
    QTest::newRow("from standard input") << true;
}

// A script's bytes arrive exactly as written: every value, control characters included.
void tst_RelaySim::replay()
{
    QFETCH(bool, fromStandardInput);

    std::string script = "# a comment, then a blank line\n"
                         "\n"
                         "send 01 02 ff   # trailing comment\n"
                         "send\t0x0a 0D 11 13 03 7f 00\r\n"
                         "wait 50\n"
                         "send A\n"
                         "send";
    Bytes expected { 0x01, 0x02, 0xFF, 0x0A, 0x0D, 0x11, 0x13, 0x03, 0x7F, 0x00, 0x0A };
    for (int value = 0; value < 256; ++value) {
        script += " " + QByteArray::number(value, 16).toStdString();
        expected.push_back(std::uint8_t(value));
    }
    script += "\n";

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("replay.script");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script.data(), qint64(script.size()));
    file.close();

    SimProcess sim(
        { "--script", fromStandardInput ? "-" : path.toStdString(), "--linger", "10000" },
        fromStandardInput ? script : std::string());
    const std::optional<std::string> device = sim.lineStartingWith("relaysim: device at ");
    QVERIFY2(device, sim.err().c_str());
    Port port(*device);
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    QVERIFY2(port.receiveAtLeast(expected.size()), qPrintable(hexOf(port.received)));
    QCOMPARE(hexOf(port.received), hexOf(expected));

    // The script has ended; closing the device lets relaysim go.
    port.comm.Close();
    QCOMPARE(sim.exitStatus(), 0);
    QVERIFY2(sim.err().empty(), sim.err().c_str());
}

void tst_RelaySim::expect_data()
{
    QTest::addColumn<Bytes>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("the expected byte") << Bytes { 0x41 } << 0 << QString();
    QTest::newRow("another byte") << Bytes { 0x42 } << 1
                                  << "relaysim: script line 3: expected 41, got 42";
    QTest::newRow("no byte") << Bytes {} << 1
                             << "relaysim: script line 3: expected 41, got nothing";
}

void tst_RelaySim::expect()
{
    QFETCH(Bytes, reply);
    QFETCH(int, status);
    QFETCH(QString, message);

    const std::string script = "send 05\n"
                               "# the program answers\n"
                               "expect 41\n"
                               "send 06\n";
    SimProcess sim({ "--script", "-", "--linger", "10000" }, script);
    const std::optional<std::string> device = sim.lineStartingWith("relaysim: device at ");
    QVERIFY2(device, sim.err().c_str());
    Port port(*device);
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    QVERIFY(port.receiveAtLeast(1));
    QCOMPARE(hexOf(port.received), QString("05"));
    if (!reply.empty())
        QVERIFY(port.send(reply));

    if (status == 0) {
        QVERIFY(port.receiveAtLeast(2));
        QCOMPARE(hexOf(port.received), QString("05 06"));
        port.comm.Close();
    }
    QCOMPARE(sim.exitStatus(), status);
    QVERIFY2(QString::fromStdString(sim.err()).contains(message), sim.err().c_str());
}

// A program that closes the device while a long send is under way ends that send, and the
// script goes on: the program opens the device again, sends what the script expects, and gets
// what the script sends next. Only what is left of the interrupted send may come before it.
void tst_RelaySim::programClosesDuringSend()
{
    // Far more than a pseudo-terminal holds, so the send is still waiting for room.
    std::string script = "send";
    for (int i = 0; i < 200000; ++i)
        script += " 5a";
    script += "\nwait 2000\nexpect 41\nsend 06\n";
    // Opened again by its link: a relaysim that ended takes its link with it, where the number
    // of its pseudo-terminal would be another process's at once.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string link = dir.filePath("relay").toStdString();
    SimProcess sim({ "--script", "-", "--linger", "10000", "--link", link }, script);
    QVERIFY2(sim.lineStartingWith("relaysim: device at "), sim.err().c_str());
    Port port(link);
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    QTRY_VERIFY(port.comm.InQueCount() > 0);
    port.comm.Close();
    QVERIFY(sim.printed("relaysim: program closed the device"));

    port.received.clear();
    const std::string reopened = port.open();
    QVERIFY2(reopened.empty(),
        qPrintable(QString("the device could not be opened again (%1): the script ended with the "
                           "interrupted send")
                       .arg(QString::fromStdString(reopened))));
    QVERIFY2(port.send({ 0x41 }), "the byte the script expects did not go out");
    QVERIFY2(port.ui.runUntil(
                 [&] { return !port.received.empty() && port.received.back() == 0x06; }, limitMs),
        "the script's send after its expect never came");
    const Bytes before(port.received.begin(), port.received.end() - 1);
    QVERIFY2(std::all_of(before.begin(), before.end(), [](std::uint8_t b) { return b == 0x5a; }),
        qPrintable(hexOf(Bytes(port.received.end()
                - std::min<std::ptrdiff_t>(std::ptrdiff_t(port.received.size()), 18),
            port.received.end()))));
    port.comm.Close();
    QCOMPARE(sim.exitStatus(), 0);
    QVERIFY2(sim.err().empty(), sim.err().c_str());
}

void tst_RelaySim::stopSignals_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << SIGINT;
    QTest::newRow("kill") << SIGTERM;
    QTest::newRow("logout") << SIGHUP;
}

// A stop signal ends relaysim in order while a program holds the device: exit 0, its link
// removed, and the program sees the device go.
void tst_RelaySim::stopSignals()
{
    QFETCH(int, signal);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("relay");
    SimProcess sim({ "--period", "50", "--link", link.toStdString() });
    QVERIFY(sim.lineStartingWith("relaysim: device at "));
    Port port(link.toStdString());
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    QVERIFY(port.receiveAtLeast(frameSize));

    sim.stop(signal);
    QCOMPARE(sim.exitStatus(), 0);
    QVERIFY(!isSymlink(link));
    QCOMPARE(port.comm.Write("x", 1), -1);
}

void tst_RelaySim::badScript_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("line");

    QTest::newRow("unknown command") << QByteArray("send 01\nsned 02\n") << 2;
    QTest::newRow("not hex") << QByteArray("send 01 0G\n") << 1;
    QTest::newRow("three digits") << QByteArray("send 100\n") << 1;
    QTest::newRow("send without bytes") << QByteArray("# header\n\nsend   # nothing\n") << 3;
    QTest::newRow("wait without a number") << QByteArray("wait soon\n") << 1;
    QTest::newRow("negative wait") << QByteArray("send 01\nwait -5\n") << 2;
    QTest::newRow("wait beyond the longest") << QByteArray("wait 86400001\n") << 1;
    QTest::newRow("expect with two bytes") << QByteArray("expect 41 42\n") << 1;
    QTest::newRow("unplug without a time") << QByteArray("send 01\nunplug\n") << 2;
    QTest::newRow("after many good lines")
        << QByteArray("send 01\nwait 10\nexpect 02\n\n# fine so far\nsend 03 xyz\nsend 04\n") << 6;
}

// A bad line is reported with its number before the device even exists.
void tst_RelaySim::badScript()
{
    QFETCH(QByteArray, script);
    QFETCH(int, line);

    SimProcess sim({ "--script", "-" }, script.toStdString());
    QCOMPARE(sim.exitStatus(), 2);
    const std::string prefix = "relaysim: script line " + std::to_string(line) + ": ";
    QVERIFY2(sim.err().rfind(prefix, 0) == 0, sim.err().c_str());
    QVERIFY2(sim.out().empty(), sim.out().c_str());
}

void tst_RelaySim::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // <existing> stands for a file made by the test, <dangling> for a link to nowhere.
    QTest::newRow("link over a file") << QStringList { "--link", "<existing>" } << "already exists";
    QTest::newRow("link over a dangling link")
        << QStringList { "--link", "<dangling>" } << "already exists";
    QTest::newRow("zero period") << QStringList { "--period", "0" } << "--period";
    QTest::newRow("period beyond the longest")
        << QStringList { "--period", "3600001" } << "--period";
    QTest::newRow("unknown option") << QStringList { "--perod", "20" } << "--perod";
    QTest::newRow("missing script")
        << QStringList { "--script", "/nonexistent/x" } << "/nonexistent/x";
}

// Bad usage ends with status 2 before anything is offered as a device, and leaves what it
// found in place.
void tst_RelaySim::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString existing = dir.filePath("existing");
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    const QString dangling = dir.filePath("dangling");
    QVERIFY(QFile::link(dir.filePath("nowhere"), dangling));

    std::vector<std::string> argv;
    for (QString arg : args)
        argv.push_back(
            arg.replace("<existing>", existing).replace("<dangling>", dangling).toStdString());
    SimProcess sim(argv);
    QCOMPARE(sim.exitStatus(), 2);
    QVERIFY2(QString::fromStdString(sim.err()).contains(message), sim.err().c_str());
    QVERIFY2(sim.out().find("device at") == std::string::npos, sim.out().c_str());

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
    QCOMPARE(QFileInfo(dangling).symLinkTarget(), dir.filePath("nowhere"));
}

void tst_RelaySim::largestValues_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("script");

    QTest::newRow("longest wait") << QStringList { "--script", "-" }
                                  << QByteArray("send 01\nwait 86400000\nsend 02\n");
    QTest::newRow("longest linger")
        << QStringList { "--script", "-", "--linger", "86400000" } << QByteArray("send 01\n");
    QTest::newRow("longest period") << QStringList { "--period", "3600000" } << QByteArray();
}

// The largest value each option and command takes is accepted, and relaysim still stops in
// order while it waits that long.
void tst_RelaySim::largestValues()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, script);

    std::vector<std::string> argv;
    for (const QString &arg : args)
        argv.push_back(arg.toStdString());
    SimProcess sim(argv, script.toStdString());
    const std::optional<std::string> device = sim.lineStartingWith("relaysim: device at ");
    QVERIFY2(device, sim.err().c_str());
    Port port(*device);
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    if (!script.isEmpty()) {
        QVERIFY(port.receiveAtLeast(1));
        QCOMPARE(hexOf(port.received), QString("01"));
    }
    QVERIFY(sim.printed("relaysim: program opened the device"));
    sim.stop();
    QCOMPARE(sim.exitStatus(), 0);
    QVERIFY2(sim.err().empty(), sim.err().c_str());
}

// Started with standard descriptors closed, relaysim puts them on /dev/null before it makes the
// device or its signal pipe, which would otherwise take their places: what relaysim says would
// reach the program as line data, or its own stop pipe.
void tst_RelaySim::closedStandardDescriptors_data()
{
    QTest::addColumn<QList<int>>("closed");
    QTest::newRow("output closed (>&-)") << QList<int> { 1 };
    QTest::newRow("error closed (2>&-)") << QList<int> { 2 };
    QTest::newRow("all three closed") << QList<int> { 0, 1, 2 };
}

void tst_RelaySim::closedStandardDescriptors()
{
    QFETCH(QList<int>, closed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("relay");
    QFile script(dir.filePath("script"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Sent once the program has its line set up and says so.
    script.write("expect 2a\nsend 01 02 03\n");
    script.close();
    ChildProcess::Setup setup { {}, {}, limitMs };
    setup.closed.assign(closed.begin(), closed.end());
    ChildProcess sim(RELAYSIM_PATH,
        { "--script", script.fileName().toStdString(), "--link", link.toStdString() }, setup);
    QTRY_VERIFY_WITH_TIMEOUT(isSymlink(link), limitMs);
    for (int fd : closed) {
        const QString entry = QStringLiteral("/proc/%1/fd/%2").arg(sim.pid()).arg(fd);
        QCOMPARE(QFileInfo(entry).symLinkTarget(), QString("/dev/null"));
    }

    Port port(link.toStdString());
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    port.comm.Write("\x2a", 1);
    QVERIFY(port.receiveAtLeast(3));
    QCOMPARE(hexOf(port.received), QString("01 02 03"));
    port.comm.Close();
    QCOMPARE(sim.exitStatus(), 0);
}

void tst_RelaySim::ignoredStopSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGHUP under nohup") << SIGHUP;
    QTest::newRow("SIGINT in a shell's background job") << SIGINT;
}

// A stop signal that was ignored when relaysim started stays ignored: the frames go on, and
// SIGTERM still ends it in order.
void tst_RelaySim::ignoredStopSignal()
{
    QFETCH(int, signal);

    ChildProcess::Setup setup { {}, {}, limitMs };
    setup.ignoredSignals = { signal };
    ChildProcess sim(RELAYSIM_PATH, { "--period", "20" }, setup);
    const std::optional<std::string> device = sim.lineStartingWith("relaysim: device at ");
    QVERIFY2(device, sim.err().c_str());
    Port port(*device);
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    QVERIFY(port.receiveAtLeast(frameSize));

    sim.stop(signal);
    QVERIFY2(port.receiveAtLeast(port.received.size() + 3 * frameSize),
        "relaysim ended on a signal that was ignored");
    sim.stop(SIGTERM);
    QCOMPARE(sim.exitStatus(), 0);
}

// SIGUSR1 pulls the device out, as a USB adapter is pulled: the program's line hangs up, and the
// link goes with the device, until the next SIGUSR1 plugs a new device in at the same link.
// Its frames come whole from a period after the program opens it.
void tst_RelaySim::unplugBySignal()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("relay");
    SimProcess sim({ "--period", "50", "--link", link.toStdString() });
    const std::optional<std::string> first = sim.lineStartingWith("relaysim: device at ");
    QVERIFY2(first, sim.err().c_str());
    Port port(link.toStdString());
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    QVERIFY(port.receiveAtLeast(frameSize));

    ::kill(sim.pid(), SIGUSR1);
    QVERIFY2(port.ui.runUntil([&] { return !port.lost.empty(); }, limitMs),
        "the program's line did not hang up");
    QCOMPARE(port.lost, std::vector<int>({ EIO }));
    QVERIFY(sim.printed("relaysim: device unplugged"));
    QVERIFY2(!isSymlink(link), "the link stayed while the device was out");
    port.comm.Close();
    QVERIFY2(port.open().rfind("Error accessing specified device (Error: 2) ", 0) == 0,
        "the device could be opened while it was out");

    ::kill(sim.pid(), SIGUSR1);
    QVERIFY(sim.outputShows([](const std::vector<std::string> &lines) {
        return std::count_if(lines.begin(), lines.end(), [](const std::string &line) {
            return line.rfind("relaysim: device at ", 0) == 0;
        }) == 2;
    }));
    QVERIFY(isSymlink(link));
    port.received.clear();
    const std::string reopened = port.open();
    QVERIFY2(reopened.empty(), reopened.c_str());
    QVERIFY(port.receiveAtLeast(3 * frameSize));
    for (const Bytes &frame : port.frames())
        QCOMPARE(frame[17], std::uint8_t(151)); // whole frames, from their first byte
    port.comm.Close();
    sim.stop();
    QCOMPARE(sim.exitStatus(), 0);
    QVERIFY(!isSymlink(link));
}

// The script's unplug: the device goes for the time given and comes back at the link; the
// script goes on once the program has opened it again, which a watch for the lost device does.
void tst_RelaySim::unplugByScript()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("relay");
    SimProcess sim({ "--script", "-", "--hold", "--link", link.toStdString() },
        "send 01 02\nwait 100\nunplug 500\nsend 03 04\n");
    QVERIFY2(sim.lineStartingWith("relaysim: device at "), sim.err().c_str());
    Port port(link.toStdString());
    DeviceWatch watch(port.comm);
    const std::string opened = port.open();
    QVERIFY2(opened.empty(), opened.c_str());
    QVERIFY(port.receiveAtLeast(2));

    QVERIFY2(port.ui.runUntil([&] { return !port.lost.empty(); }, limitMs),
        "the program's line did not hang up");
    QCOMPARE(port.lost, std::vector<int>({ EIO }));
    port.comm.Close();
    watch.start();
    QVERIFY2(port.ui.runUntil(
                 [&] {
                     watch.look();
                     return port.comm.Enabled();
                 },
                 limitMs),
        "the device did not come back");
    QVERIFY2(port.receiveAtLeast(4), "the script's send after the unplug did not come");
    QCOMPARE(port.received, Bytes({ 1, 2, 3, 4 }));
    QVERIFY(sim.printed("relaysim: device unplugged"));
    const std::vector<std::string> lines = sim.outLines();
    QCOMPARE(std::count(lines.begin(), lines.end(), "relaysim: device unplugged"), 1);
    port.comm.Close();
    sim.stop();
    QCOMPARE(sim.exitStatus(), 0);
}

QTEST_APPLESS_MAIN(tst_RelaySim)
#include "tst_relaysim.moc"
