// SPDX-License-Identifier: MIT
// The real window against the simulated relay: the model's values reach the fields, and a
// calibration constant written from the window comes back in the device's frames.
#include <QtTest>

#include "ForkedChild.h"
#include "FormFixture.h"
#include "PortList.h"
#include "PortListText.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <csignal>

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
    void listPorts();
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
    QTest::newRow("unknown option") << QStringList { "--baud", "9600" };
    QTest::newRow("port without a name") << QStringList { "--port" };
    QTest::newRow("two ports") << QStringList { "--port", "COM1", "--port", "COM2" };
    QTest::newRow("stray argument") << QStringList { "/dev/ttyUSB0" };
}

// A command line the program does not understand gets the usage and exit code 2, before any
// window opens (no display is needed for that).
void tst_EndToEnd::badOptions()
{
    QFETCH(QStringList, arguments);

    QProcess relaymon;
    relaymon.setChildProcessModifier([parent = ::getpid()] { dieWithParent(parent); });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    relaymon.setProcessEnvironment(environment);
    relaymon.start(QStringLiteral(RELAYMON_PATH), arguments);
    QVERIFY(relaymon.waitForFinished(20000));
    QCOMPARE(relaymon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relaymon.exitCode(), 2);
    QVERIFY(relaymon.readAllStandardError().startsWith("usage: relaymon [--port NAME]"));
    QVERIFY(relaymon.readAllStandardOutput().isEmpty());
}

// The ports present, answered before any window opens: no display is needed, and the list is
// the one the port list gives.
void tst_EndToEnd::listPorts()
{
    QProcess relaymon;
    relaymon.setChildProcessModifier([parent = ::getpid()] { dieWithParent(parent); });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    relaymon.setProcessEnvironment(environment);
    relaymon.start(QStringLiteral(RELAYMON_PATH), { "--list-ports" });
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
#include "tst_endtoend.moc"
