// SPDX-License-Identifier: MIT
// The real window against the simulated relay: the model's values reach the fields, and a
// calibration constant written from the window comes back in the device's frames.
#include <QtTest>

#include "ForkedChild.h"
#include "FormFixture.h"
#include "PortList.h"
#include "PortListText.h"
#include "StartOptions.h"
#include "WindowSystem.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class tst_EndToEnd : public QObject {
    Q_OBJECT

private slots:
    void liveFramesAndCalibration();
    void stopSignalsEndCleanly_data();
    void stopSignalsEndCleanly();
    void ignoredStopSignal_data();
    void ignoredStopSignal();
    void closedStandardDescriptors_data();
    void closedStandardDescriptors();
    void brokenPipeIgnored();
    void badOptions_data();
    void badOptions();
    void answeredWithoutDisplay_data();
    void answeredWithoutDisplay();
    void noDisplay_data();
    void noDisplay();
    void listPorts();
    void sessionBusLeftToTheDesktop_data();
    void sessionBusLeftToTheDesktop();
};

namespace {

// Whether the process has this signal in a set that /proc shows: "SigCgt" (caught) or
// "SigIgn" (ignored).
bool inSignalSet(qint64 pid, const char *set, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray prefix = QByteArray(set) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return (line.mid(prefix.size()).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// Whether the process catches this signal yet.
bool catches(qint64 pid, int signal)
{
    return pid > 0 && inSignalSet(pid, "SigCgt", signal);
}

// Sends the signal to the program while it runs, and to nobody else: a QProcess that has ended
// has no process number (0), and a signal sent to 0 would reach this suite's whole process
// group, CTest included.
bool signalRunning(const QProcess &process, int signal)
{
    const qint64 pid = process.processId();
    return process.state() == QProcess::Running && pid > 0 && ::kill(pid_t(pid), signal) == 0;
}

// relaymon started with these arguments, where no display could be had (a platform that does
// not exist): what needs none is answered all the same.
void startWithoutDisplay(QProcess &relaymon, const QStringList &arguments)
{
    relaymon.setChildProcessModifier([parent = ::getpid()] { dieWithParent(parent); });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    relaymon.setProcessEnvironment(environment);
    relaymon.start(QStringLiteral(RELAYMON_PATH), arguments);
}

// Whether an X display of this number may be in use: its socket in the file system or in the
// abstract namespace, or its lock file.
bool displayTaken(int number)
{
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
    if (QFileInfo::exists(socket)
        || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        return true;
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return true;
    const QByteArray abstract = '@' + socket.toUtf8();
    for (const QByteArray &line : table.readAll().split('\n')) {
        if (line.endsWith(' ' + abstract))
            return true;
    }
    return false;
}

// A display number nobody uses, or -1.
int freeDisplay(int from)
{
    for (int number = from; number < from + 100; ++number) {
        if (!displayTaken(number))
            return number;
    }
    return -1;
}

// An X server that refuses every client, as a server does to a program without its
// authorization: it reads the client's greeting and answers "Failed" with the reason. It
// listens where clients look first, in the abstract namespace, so it leaves no file behind.
class RefusingDisplay {
public:
    explicit RefusingDisplay(int number)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QStringLiteral("/tmp/.X11-unix/X%1").arg(number).toUtf8();
        std::memcpy(address.sun_path + 1, name.constData(), std::size_t(name.size()));
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (m_listener < 0
            || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 8) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }
    ~RefusingDisplay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    RefusingDisplay(const RefusingDisplay &) = delete;
    RefusingDisplay &operator=(const RefusingDisplay &) = delete;

    bool listening() const { return m_thread.joinable(); }
    int refused() const { return m_refused; }

private:
    void serve()
    {
        // Failed, the reason's length, protocol 11.0, the reason's length in words, the reason.
        static const char reason[] = "No protocol specified\0\0\0";
        const unsigned char head[8] = { 0, 21, 11, 0, 0, 0, 6, 0 };
        while (!m_stop) {
            pollfd waiting { m_listener, POLLIN, 0 };
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            pollfd greeting { client, POLLIN, 0 };
            char request[256];
            if (::poll(&greeting, 1, 5000) > 0 && ::read(client, request, sizeof request) > 0) {
                (void)!::write(client, head, sizeof head);
                (void)!::write(client, reason, 24);
                ++m_refused;
            }
            ::close(client);
        }
    }

    int m_listener = -1;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_refused { 0 };
    std::thread m_thread;
};

} // namespace

void tst_EndToEnd::liveFramesAndCalibration()
{
    // Ended by QProcess when the test leaves, and by the kernel if the test process dies.
    QProcess sim;
    sim.setChildProcessModifier([parent = ::getpid()] { dieWithParent(parent); });
    sim.start(QStringLiteral(RELAYSIM_PATH), { "--period", "100", "--seed", "7" });
    QVERIFY(sim.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 10000);
    const QByteArray first = sim.readLine().trimmed();
    QVERIFY2(first.startsWith("relaysim: device at "), first.constData());
    const QByteArray device = first.mid(int(qstrlen("relaysim: device at ")));

    TForm1 form;
    qputenv("RELAYMON_COM1", device);
    form.show();
    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(form.Comm1.Enabled());

    // Setpoints and calibration constant as the model starts.
    QTRY_COMPARE_WITH_TIMEOUT(form.Edit4->text(), QStringLiteral("190"), 10000);
    QCOMPARE(form.Edit5->text(), QStringLiteral("250"));
    QCOMPARE(form.Edit6->text(), QStringLiteral("50"));
    QCOMPARE(form.Edit7->text(), QStringLiteral("151"));
    QVERIFY(QStringList({ "01", "02", "03" }).contains(form.Edit3->text()));
    const int volts = form.Edit1->text().toInt();
    QVERIFY2(volts > 150 && volts < 300, qPrintable(form.Edit1->text()));
    // The scaled voltage agrees with the raw word.
    QCOMPARE(volts, qRound(form.Edit8->text().toInt() * 0.549));

    form.Edit11->setText("100");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.Edit7->text(), QStringLiteral("100"), 10000);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += sim.readAll()).contains("relaysim: calibration constant 100"), 10000);

    static_cast<QWidget &>(form).close();
    qunsetenv("RELAYMON_COM1");
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

void tst_EndToEnd::stopSignalsEndCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << SIGINT;
    QTest::newRow("kill") << SIGTERM;
    QTest::newRow("logout") << SIGHUP;
}

// The real program, ended by a signal, goes the way it goes when its window is closed: exit
// code 0, not killed.
void tst_EndToEnd::stopSignalsEndCleanly()
{
    QFETCH(int, signal);

    QProcess relaymon;
    relaymon.setChildProcessModifier([parent = ::getpid()] { dieWithParent(parent); });
    relaymon.start(QStringLiteral(RELAYMON_PATH), {});
    QVERIFY(relaymon.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(catches(relaymon.processId(), signal), 20000);
    QVERIFY2(signalRunning(relaymon, signal), "relaymon ended before it was sent the signal");
    QVERIFY2(relaymon.waitForFinished(20000), "relaymon did not end on the signal");
    QCOMPARE(relaymon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relaymon.exitCode(), 0);
}

void tst_EndToEnd::ignoredStopSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("nohup relaymon") << SIGHUP;
    QTest::newRow("relaymon & from a script") << SIGINT;
}

// A stop signal that was ignored when the program started stays ignored: it does not close the
// window; SIGTERM still does, with exit code 0.
void tst_EndToEnd::ignoredStopSignal()
{
    QFETCH(int, signal);

    QProcess relaymon;
    relaymon.setChildProcessModifier([parent = ::getpid(), signal] {
        dieWithParent(parent);
        ::signal(signal, SIG_IGN);
    });
    relaymon.start(QStringLiteral(RELAYMON_PATH), {});
    QVERIFY(relaymon.waitForStarted());
    const qint64 pid = relaymon.processId();
    QTRY_VERIFY_WITH_TIMEOUT(catches(pid, SIGTERM), 20000);
    QVERIFY(inSignalSet(pid, "SigIgn", signal));
    QVERIFY(!catches(pid, signal));
    QVERIFY2(signalRunning(relaymon, signal), "relaymon ended before it was sent the signal");
    // Nothing shows that a signal was not acted on: the program is given a second to end, and
    // must not.
    QVERIFY2(!relaymon.waitForFinished(1000), "relaymon ended on a signal that was ignored");
    QVERIFY(signalRunning(relaymon, SIGTERM));
    QVERIFY2(relaymon.waitForFinished(20000), "relaymon did not end on SIGTERM");
    QCOMPARE(relaymon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relaymon.exitCode(), 0);
}

void tst_EndToEnd::closedStandardDescriptors_data()
{
    QTest::addColumn<QList<int>>("closed");
    QTest::newRow("all three closed") << QList<int> { 0, 1, 2 };
    QTest::newRow("standard error closed (2>&-)") << QList<int> { 2 };
}

// Started with standard descriptors closed, the program puts them on /dev/null before anything
// else, so that no file it opens later (the port above all) takes their place.
void tst_EndToEnd::closedStandardDescriptors()
{
    QFETCH(QList<int>, closed);

    QProcess relaymon;
    relaymon.setChildProcessModifier([parent = ::getpid(), closed] {
        dieWithParent(parent);
        for (const int fd : closed)
            ::close(fd);
    });
    relaymon.start(QStringLiteral(RELAYMON_PATH), {});
    QVERIFY(relaymon.waitForStarted());
    const qint64 pid = relaymon.processId();
    QTRY_VERIFY_WITH_TIMEOUT(catches(pid, SIGTERM), 20000);
    for (const int fd : closed) {
        const QString entry = QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd);
        QCOMPARE(QFileInfo(entry).symLinkTarget(), QString("/dev/null"));
    }
    QVERIFY2(signalRunning(relaymon, SIGTERM), "relaymon ended before it was sent SIGTERM");
    QVERIFY2(relaymon.waitForFinished(20000), "relaymon did not end on SIGTERM");
    QCOMPARE(relaymon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relaymon.exitCode(), 0);
}

// A write to a pipe whose reader has gone (a record made to a FIFO, standard error in a
// pipeline) fails and is reported: the program does not die of SIGPIPE.
void tst_EndToEnd::brokenPipeIgnored()
{
    QProcess relaymon;
    relaymon.setChildProcessModifier([parent = ::getpid()] { dieWithParent(parent); });
    relaymon.start(QStringLiteral(RELAYMON_PATH), {});
    QVERIFY(relaymon.waitForStarted());
    const qint64 pid = relaymon.processId();
    QTRY_VERIFY_WITH_TIMEOUT(catches(pid, SIGTERM), 20000);
    QVERIFY(inSignalSet(pid, "SigIgn", SIGPIPE));
    QVERIFY2(signalRunning(relaymon, SIGTERM), "relaymon ended before it was sent SIGTERM");
    QVERIFY2(relaymon.waitForFinished(20000), "relaymon did not end on SIGTERM");
    QCOMPARE(relaymon.exitCode(), 0);
}

void tst_EndToEnd::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("complaint");
    QTest::newRow("unknown option")
        << QStringList { "--baud", "9600" } << QByteArray("unknown option '--baud'");
    QTest::newRow("port without a name")
        << QStringList { "--port" } << QByteArray("--port needs a port name");
    QTest::newRow("two ports") << QStringList { "--port", "COM1", "--port", "COM2" }
                               << QByteArray("--port is given twice");
    QTest::newRow("stray argument")
        << QStringList { "/dev/ttyUSB0" }
        << QByteArray("unexpected '/dev/ttyUSB0' (a port is named with --port /dev/ttyUSB0)");
}

// A command line the program does not understand gets one line that names what was wrong and
// points to --help (not the usage itself) and exit code 2, before any window opens (no display
// is needed for that).
void tst_EndToEnd::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, complaint);

    QProcess relaymon;
    startWithoutDisplay(relaymon, arguments);
    QVERIFY(relaymon.waitForFinished(20000));
    QCOMPARE(relaymon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relaymon.exitCode(), 2);
    QCOMPARE(
        relaymon.readAllStandardError(), "relaymon: " + complaint + " (see relaymon --help)\n");
    QVERIFY(relaymon.readAllStandardOutput().isEmpty());
}

void tst_EndToEnd::answeredWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray usage = QByteArray::fromStdString(startUsage("relaymon"));
    QTest::newRow("--help") << QStringList { "--help" } << usage;
    QTest::newRow("-h") << QStringList { "-h" } << usage;
    QTest::newRow("--help after a bad option") << QStringList { "--baud", "--help" } << usage;
    QTest::newRow("--version") << QStringList { "--version" }
                               << QByteArray("relaymon " RELAYMON_VERSION "\n");
}

// --help and --version: the answer on standard output, exit code 0, no window and no display.
void tst_EndToEnd::answeredWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, answer);

    QProcess relaymon;
    startWithoutDisplay(relaymon, arguments);
    QVERIFY(relaymon.waitForFinished(20000));
    QCOMPARE(relaymon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relaymon.exitCode(), 0);
    QCOMPARE(relaymon.readAllStandardError(), QByteArray());
    const QByteArray printed = relaymon.readAllStandardOutput();
    QCOMPARE(printed, answer);
    if (arguments.contains("--help") || arguments.contains("-h")) {
        for (const char *option : { "--port NAME", "--list-ports", "--help", "--version" })
            QVERIFY2(printed.contains(option), option);
    }
}

void tst_EndToEnd::noDisplay_data()
{
    QTest::addColumn<QString>("display"); // empty: none set; "refusing": a server that refuses
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("none set") << QString()
                              << QByteArray("relaymon: no display: DISPLAY and "
                                            "WAYLAND_DISPLAY are not set, and the "
                                            "window needs one (relaymon-cli needs "
                                            "none)\n");
    QTest::newRow("nobody listens there")
        << "nobody"
        << QByteArray("relaymon: cannot open the display (DISPLAY=:N): could not "
                      "connect to display :N\n");
    // The server's reason, which libxcb prints on a line of its own, is part of the one line.
    QTest::newRow("the server refuses the program")
        << "refusing"
        << QByteArray("relaymon: cannot open the display (DISPLAY=:N): could not "
                      "connect to display :N: No protocol specified\n");
}

// With no display to show the window on, the program says so in one line and ends with status
// 1: no abort, no core dump, no advice on reinstalling plugins. Whatever else the environment
// holds, the window system is the one a desktop session gives (no QT_QPA_PLATFORM).
void tst_EndToEnd::noDisplay()
{
    QFETCH(QString, display);
    QFETCH(QByteArray, line);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
        environment.remove(QString::fromLatin1(variable));
    std::optional<RefusingDisplay> server;
    if (!display.isEmpty()) {
        const int number = freeDisplay(display == "refusing" ? 180 : 90);
        QVERIFY2(number > 0, "no free display number");
        if (display == "refusing") {
            server.emplace(number);
            QVERIFY2(server->listening(), "cannot listen as an X server");
        }
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(number));
        line.replace(":N", ":" + QByteArray::number(number));
    }

    QProcess relaymon;
    relaymon.setProcessEnvironment(environment);
    // Should the program abort after all, it leaves no core file in the build folder.
    relaymon.setChildProcessModifier([parent = ::getpid()] {
        dieWithParent(parent);
        const rlimit none { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &none);
    });
    relaymon.start(QStringLiteral(RELAYMON_PATH), { "--port", "/dev/null" });
    QVERIFY(relaymon.waitForFinished(20000));
    QCOMPARE(relaymon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relaymon.exitCode(), 1);
    QCOMPARE(relaymon.readAllStandardError(), line);
    QVERIFY(relaymon.readAllStandardOutput().isEmpty());
    if (server)
        QVERIFY2(server->refused() > 0, "the program never asked the server");
}

// The ports present, answered before any window opens: no display is needed, and the list is
// the one the port list gives.
void tst_EndToEnd::listPorts()
{
    QProcess relaymon;
    startWithoutDisplay(relaymon, { "--list-ports" });
    QVERIFY(relaymon.waitForFinished(20000));
    QCOMPARE(relaymon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relaymon.exitCode(), 0);
    QCOMPARE(relaymon.readAllStandardError(), QByteArray());
    const std::string listed = relaymon.readAllStandardOutput().toStdString();
    const std::string problem = portListProblem(listed, "/dev/");
    QVERIFY2(problem.empty(), problem.c_str());
    QCOMPARE(QString::fromStdString(listed), QString::fromStdString(portListText(::listPorts())));
}

QTEST_MAIN(tst_EndToEnd)
void tst_EndToEnd::sessionBusLeftToTheDesktop_data()
{
    QTest::addColumn<QByteArray>("address"); // empty: not set
    QTest::addColumn<QString>("runtimeBus"); // what $XDG_RUNTIME_DIR/bus is: "", "socket", "file"
    QTest::addColumn<QByteArray>("used");
    QTest::newRow("no bus anywhere: none is started")
        << QByteArray() << "" << QByteArray("disabled:");
    QTest::newRow("a runtime folder without a bus")
        << QByteArray() << "file" << QByteArray("disabled:");
    QTest::newRow("the desktop's bus, named") << QByteArray("unix:path=/run/user/1000/bus") << ""
                                              << QByteArray("unix:path=/run/user/1000/bus");
    QTest::newRow("a user session's bus socket") << QByteArray() << "socket" << QByteArray();
}

// Before the window is made: where no session bus can be found, none is started for the display
// (the bus library would otherwise leave a dbus-launch and a daemon behind); a desktop's bus is
// left as it is, named or at its socket.
void tst_EndToEnd::sessionBusLeftToTheDesktop()
{
    QFETCH(QByteArray, address);
    QFETCH(QString, runtimeBus);
    QFETCH(QByteArray, used);

    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QByteArray busPath = QFile::encodeName(runtime.filePath(QStringLiteral("bus")));
    int bus = -1;
    if (runtimeBus == "socket") {
        bus = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un where {};
        where.sun_family = AF_UNIX;
        QVERIFY(std::size_t(busPath.size()) < sizeof where.sun_path);
        std::memcpy(where.sun_path, busPath.constData(), std::size_t(busPath.size()));
        QVERIFY(::bind(bus, reinterpret_cast<const sockaddr *>(&where), sizeof where) == 0);
    } else if (runtimeBus == "file") {
        QFile file(QString::fromLocal8Bit(busPath));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const char *const variables[]
        = { "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "QT_XCB_NO_MITSHM" };
    std::vector<std::optional<QByteArray>> saved;
    for (const char *variable : variables)
        saved.push_back(qEnvironmentVariableIsSet(variable)
                ? std::optional<QByteArray>(qgetenv(variable))
                : std::nullopt);
    if (address.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    prepareWindowSystem();
    const bool set = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray now = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            qputenv(variables[i], *saved[i]);
        else
            qunsetenv(variables[i]);
    }
    if (bus >= 0)
        ::close(bus);
    QCOMPARE(set, !used.isEmpty());
    QCOMPARE(now, used);
}

#include "tst_endtoend.moc"
