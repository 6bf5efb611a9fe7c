// SPDX-License-Identifier: MIT
// A relay whose voltage crosses Umax and comes back, twice, played by relaysim on its
// pseudo-terminal: relaymon-cli's events show each crossing as it comes and from the recorded
// log, and the report of that log shows them in its trip table and its flag bands, as
// Chromium (headless) renders it.
#include <QtTest>

#include "ChildProcess.h"
#include "PtyPair.h"
#include "TComm.h"

#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int limitMs = 30000;

// A status frame: the voltage word, current 13 (309 mA), phase 1, Umax 250, Umin 190, Time 50,
// phase byte 1, the relay flags' first byte, the calibration constant.
std::string frameLine(int voltageRaw, int flags, int calibration)
{
    char line[96];
    std::snprintf(line, sizeof line,
        "send %02x %02x 0d 00 01 00 fa 00 be 00 32 00 00 00 01 %02x 00 %02x\nwait 120\n",
        voltageRaw & 0xFF, voltageRaw >> 8, flags, calibration);
    return line;
}

// 230 V, then 251 V with Umax-A set, back to 230 V; a pause of three seconds (the record's gap)
// in which the constant becomes 150; then 255 V and back. The first frame is not shown, as after
// every open. Started tripped, the first frames are at 251 V with Umax-A set.
std::string crossingScript(bool startTripped = false)
{
    std::string script;
    const auto frames = [&](int count, int voltageRaw, int flags, int calibration) {
        for (int i = 0; i < count; ++i)
            script += frameLine(voltageRaw, flags, calibration);
    };
    if (startTripped)
        frames(3, 457, 1, 151);
    frames(8, 419, 0, 151); // 230 V
    frames(5, 457, 1, 151); // 251 V, Umax-A
    frames(8, 419, 0, 151);
    script += "wait 3000\n";
    frames(5, 419, 0, 150);
    frames(5, 465, 1, 150); // 255 V
    frames(5, 419, 0, 150);
    return script + "wait 300\n";
}

// The header of a log as watch writes it.
const std::string csvHeader
    = "timestamp,voltage_v,current_ma,phase,umax,umin,time,calibration,voltage_raw,current_raw,"
      "phase_byte,Umax-A,Umax-B,Umax-C,Umin-A,Umin-B,Umin-C,Перекос- А,Перекос- B,Перекос- C,"
      "flag10,flag11,flag12,flag13,flag14,flag15,flag16";

// The changes the session brings: flag, change, voltage.
const QList<QStringList> crossings { { "Umax-A", "set", "251" }, { "Umax-A", "cleared", "230" },
    { "Umax-A", "set", "255" }, { "Umax-A", "cleared", "230" } };

class Relay {
public:
    explicit Relay(bool startTripped = false)
        : process(RELAYSIM_PATH, { "--script", "-", "--linger", "0" },
            { crossingScript(startTripped), {}, limitMs })
        , device(process.lineStartingWith("relaysim: device at ").value_or(std::string()))
    {
    }
    ChildProcess process;
    const std::string device;
};

ChildProcess cli(const QStringList &args, const std::string &input = {})
{
    std::vector<std::string> argv;
    for (const QString &arg : args)
        argv.push_back(arg.toStdString());
    return ChildProcess(RELAYMON_CLI_PATH, argv, { input, {}, limitMs });
}

// The changes in events' CSV output (header first), without their times, which are checked to
// rise.
QList<QStringList> changesIn(const std::vector<std::string> &lines, QString *problem)
{
    if (lines.empty() || lines[0] != "timestamp,flag,change,voltage_v,current_ma,phase") {
        *problem = "no header";
        return {};
    }
    QList<QStringList> changes;
    QString lastTime;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const QStringList fields = QString::fromStdString(lines[i]).split(',');
        if (fields.size() != 6 || fields[4] != "309" || fields[5] != "1" || fields[0] <= lastTime) {
            *problem = "a wrong line: " + QString::fromStdString(lines[i]);
            return {};
        }
        lastTime = fields[0];
        changes << fields.mid(1, 3);
    }
    return changes;
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The rectangles of one flag's band in a report (as written, or as Chromium's DOM has it).
int bandSpans(const QString &html, const QString &flag)
{
    const QRegularExpression band(
        "<g class=\"band\" data-flag=\"" + QRegularExpression::escape(flag) + "\">(.*?)</g>");
    const QRegularExpressionMatch match = band.match(html);
    return match.hasMatch() ? int(match.captured(1).count("<rect ")) : -1;
}

// The rows of the report's trip table: flag, change, voltage.
QList<QStringList> tripRows(const QString &html)
{
    const QRegularExpression table("<table class=\"list trips\">(.*?)</table>",
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression row("<tr><td>[^<]*</td><td>([^<]*)</td><td>([^<]*)</td>"
                                 "<td class=\"number\">(\\d+) V</td>");
    QList<QStringList> rows;
    auto rowMatches = row.globalMatch(table.match(html).captured(1));
    while (rowMatches.hasNext()) {
        const QRegularExpressionMatch match = rowMatches.next();
        rows << QStringList { match.captured(1), match.captured(2), match.captured(3) };
    }
    return rows;
}

// Chromium, headless, on a page of ours: no sandbox, since CI runs as root and Chromium's
// sandbox refuses root; a profile of its own in the suite's folder; console messages on
// standard error (--enable-logging=stderr), where a CSP violation, a bad SVG attribute or any
// script would show as a CONSOLE line.
ChildProcess chromium(const QString &profile, const QStringList &args, const QString &page)
{
    std::vector<std::string> argv { "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
        "--hide-scrollbars", "--enable-logging=stderr", "--v=0",
        "--user-data-dir=" + profile.toStdString() };
    for (const QString &arg : args)
        argv.push_back(arg.toStdString());
    argv.push_back(QUrl::fromLocalFile(page).toString().toStdString());
    return ChildProcess(QStandardPaths::findExecutable("chromium").toStdString(), argv,
        { {}, { "HOME=" + profile.toStdString() }, 120000 });
}

QStringList consoleLines(const std::string &err)
{
    QStringList lines;
    for (const QString &line : QString::fromStdString(err).split('\n')) {
        if (line.contains(":CONSOLE"))
            lines << line;
    }
    return lines;
}

// ImageMagick: how many pixels of the picture have this colour, give or take fuzz percent (a
// thin line's pixels are mostly blended with the white around it).
long long pixelsOf(const QString &picture, const QString &colour, int fuzz = 4)
{
    QProcess convert;
    convert.start("convert",
        { picture, "-alpha", "off", "-fuzz", QString("%1%").arg(fuzz), "-fill", "black", "+opaque",
            colour, "-fill", "white", "-opaque", colour, "-format", "%[fx:round(mean*w*h)]",
            "info:" });
    if (!convert.waitForFinished(60000) || convert.exitCode() != 0)
        return -1;
    return convert.readAllStandardOutput().trimmed().toLongLong();
}

} // namespace

class tst_TripReport : public QObject {
    Q_OBJECT

private slots:
    void eventsFromThePort_data();
    void eventsFromThePort();
    void unreadableLog_data();
    void unreadableLog();
    void reportWhere_data();
    void reportWhere();
    void reportRefusesWhatIsNoFile_data();
    void reportRefusesWhatIsNoFile();
    void reportOfASession_data();
    void reportOfASession();
};

void tst_TripReport::eventsFromThePort_data()
{
    QTest::addColumn<bool>("startTripped");
    QTest::addColumn<QList<QStringList>>("expected");
    QTest::newRow("clear at the start") << false << crossings;
    // The first frame shown has Umax-A set: the technician hears of it, as already set.
    QTest::newRow("tripped at the start")
        << true
        << (QList<QStringList> {
                { "Umax-A", "already set", "251" }, { "Umax-A", "cleared", "230" } }
               + crossings);
}

// Each crossing as it comes, with the voltage of the frame that shows it; the watch of events
// ends when the device goes.
void tst_TripReport::eventsFromThePort()
{
    QFETCH(bool, startTripped);
    QFETCH(QList<QStringList>, expected);

    Relay relay(startTripped);
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess events = cli({ "events", "--port", QString::fromStdString(relay.device) });
    QCOMPARE(relay.process.exitStatus(), 0);
    QCOMPARE(events.exitStatus(), 1);
    QCOMPARE(events.err(), "relaymon-cli: the device " + relay.device + " has gone\n");
    QString problem;
    const QList<QStringList> changes = changesIn(events.outLines(), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(changes, expected);
}

void tst_TripReport::unreadableLog_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("events") << "events";
    QTest::newRow("report") << "report";
}

// A log that is not there, or not a record: the file and the line at fault, status 1, and no
// page written.
void tst_TripReport::unreadableLog()
{
    QFETCH(QString, command);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto run = [&](const QString &log) {
        return command == "events" ? cli({ "events", "--from", log }) : cli({ "report", log });
    };
    const QString missing = dir.filePath("missing.csv");
    ChildProcess none = run(missing);
    QCOMPARE(none.exitStatus(), 1);
    QCOMPARE(none.err(),
        "relaymon-cli: cannot read " + missing.toStdString() + ": No such file or directory\n");

    // A row cut short by a full disk, on the third line.
    const QString cut = dir.filePath("cut.csv");
    QFile file(cut);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(csvHeader
        + "\n2026-12-15T08:00:15.707Z,230,309,02,250,190,50,151,419,13,02,0,0,0,0,0,0,0,0,0,0,0,"
          "0,0,0,0,0\n2026-12-15T08:00:16.207Z,230,30\n"));
    file.close();
    ChildProcess bad = run(cut);
    QCOMPARE(bad.exitStatus(), 1);
    QCOMPARE(
        bad.err(), "relaymon-cli: " + cut.toStdString() + ":3: 3 fields where the header has 27\n");
    QVERIFY(bad.out().empty());
    QVERIFY(!QFile::exists(dir.filePath("cut.html")));
}

void tst_TripReport::reportWhere_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("written"); // the file, or "-" for standard output
    QTest::addColumn<int>("status");
    QTest::newRow("beside the log")
        << QStringList { "report", "relay.log.csv" } << "relay.log.html" << 0;
    QTest::newRow("a log without extension")
        << QStringList { "report", "relay" } << "relay.html" << 0;
    QTest::newRow("-o") << QStringList { "report", "relay.log.csv", "-o", "out.htm" } << "out.htm"
                        << 0;
    QTest::newRow("--output=") << QStringList { "report", "relay.log.csv", "--output=out.htm" }
                               << "out.htm" << 0;
    QTest::newRow("standard output")
        << QStringList { "report", "relay.log.csv", "-o", "-" } << "-" << 0;
    QTest::newRow("from standard input") << QStringList { "report", "-" } << "-" << 0;
    // The log itself, however it is named: refused, with the name as given.
    QTest::newRow("a log that would be overwritten")
        << QStringList { "report", "relay.html" } << "relay.html" << 2;
    QTest::newRow("the log, spelt another way") << QStringList { "report", "relay.log.csv", "-o",
        "./relay.log.csv" } << "./relay.log.csv" << 2;
    QTest::newRow("the log, by a hard link")
        << QStringList { "report", "relay.log.csv", "-o", "hard.html" } << "hard.html" << 2;
    QTest::newRow("the log, by a symbolic link")
        << QStringList { "report", "relay.log.csv", "-o", "soft.html" } << "soft.html" << 2;
    QTest::newRow("the log, read from standard input")
        << QStringList { "report", "-", "-o", "relay.log.csv", "<relay.log.csv" } << "relay.log.csv"
        << 2;
}

// Where the page goes, run in a folder of the test's own.
void tst_TripReport::reportWhere()
{
    QFETCH(QStringList, args);
    QFETCH(QString, written);
    QFETCH(int, status);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string log = "{\"timestamp\":\"2026-12-15T13:00:15.707+03:00\",\"voltage_v\":251,"
                            "\"current_ma\":309,\"phase\":2,\"umax\":250,\"umin\":190,\"time\":50,"
                            "\"calibration\":151,\"voltage_raw\":457,\"current_raw\":13,"
                            "\"phase_byte\":2,\"Umax-A\":1,\"Umax-B\":0,\"Umax-C\":0,\"Umin-A\":0,"
                            "\"Umin-B\":0,\"Umin-C\":0,\"Перекос- А\":0,\"Перекос- B\":0,"
                            "\"Перекос- C\":0,\"flag10\":0,\"flag11\":0,\"flag12\":0,\"flag13\":0,"
                            "\"flag14\":0,\"flag15\":0,\"flag16\":0}\n";
    for (const char *name : { "relay.log.csv", "relay", "relay.html" }) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(log));
    }
    QVERIFY(::link(qPrintable(dir.filePath("relay.log.csv")), qPrintable(dir.filePath("hard.html")))
        == 0);
    QVERIFY(QFile::link("relay.log.csv", dir.filePath("soft.html")));
    // Run in the folder: a shell's cd, then relaymon-cli with the arguments (and what is to be
    // its standard input: a file, or the text of the log).
    std::vector<std::string> shell { "-c", "cd \"$0\" && exec \"$@\"", dir.path().toStdString(),
        RELAYMON_CLI_PATH };
    std::string input = args.last() == "-" ? log : std::string();
    if (args.last().startsWith('<')) {
        shell[1] = "cd \"$0\" && exec \"$@\" <" + args.takeLast().mid(1).toStdString();
    }
    for (const QString &arg : args)
        shell.push_back(arg.toStdString());
    ChildProcess run("/bin/sh", shell, { input, {}, limitMs });
    QCOMPARE(run.exitStatus(), status);
    if (status != 0) {
        QCOMPARE(run.err(),
            "relaymon-cli: the report would overwrite the log " + written.toStdString() + "\n");
        for (const char *name : { "relay.log.csv", "relay.html" })
            QCOMPARE(readAll(dir.filePath(name)), QString::fromStdString(log));
        QVERIFY(QFileInfo(dir.filePath("soft.html")).isSymLink());
        return;
    }
    QVERIFY2(run.err().empty(), run.err().c_str());
    const QString page
        = written == "-" ? QString::fromStdString(run.out()) : readAll(dir.filePath(written));
    QVERIFY2(page.startsWith("<!DOCTYPE html>"), qPrintable(page.left(200)));
    QVERIFY(page.contains("<td>Umax-A</td><td>already set</td>"));
    // The name of the file written is said when it was not asked for.
    const bool asked = args.contains("-o") || args.last().startsWith("--output");
    QCOMPARE(QString::fromStdString(run.out()),
        written == "-" ? page
            : asked    ? QString()
                       : written + "\n");
}

void tst_TripReport::reportRefusesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    const QString device = "it is a device, not a regular file";
    QTest::newRow("a terminal") << "tty" << device;
    QTest::newRow("a link to a terminal") << "tty-link" << device;
    QTest::newRow("the port in use") << "port" << device;
    QTest::newRow("a FIFO that nobody reads") << "fifo"
                                              << "it is a FIFO, not a regular file";
    QTest::newRow("a folder") << "folder"
                              << "it is a folder, not a regular file";
}

// The page never goes anywhere but into a regular file: given a serial line (a terminal at its
// driver's defaults, or the port another program has open), a FIFO or a folder, report says why
// and writes nothing; the device side of the line receives not a byte.
void tst_TripReport::reportRefusesWhatIsNoFile()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath("relay.csv");
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(csvHeader + "\n"
            + "2026-12-15T13:00:15.707+03:00,251,309,01,250,190,50,151,457,13,01,"
              "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"));
    }
    PtyPair line;
    TComm port;
    port.setPostToUi([](TComm::Closure) {});
    QString path;
    if (target == "tty") {
        path = QString::fromStdString(line.devicePath());
    } else if (target == "tty-link" || target == "port") {
        path = dir.filePath(target);
        QVERIFY(QFile::link(QString::fromStdString(line.devicePath()), path));
        if (target == "port") {
            port.DeviceName = path.toStdString();
            port.BaudRate = cbr19200;
            port.Open();
        }
    } else if (target == "fifo") {
        path = dir.filePath("relay.html");
        QVERIFY(::mkfifo(qPrintable(path), 0600) == 0);
    } else {
        path = dir.filePath("relay.html");
        QVERIFY(QDir().mkdir(path));
    }

    ChildProcess run = cli({ "report", log, "-o", path });
    QCOMPARE(run.exitStatus(), 1);
    QCOMPARE(run.err(),
        "relaymon-cli: cannot write " + path.toStdString() + ": " + reason.toStdString() + "\n");
    QVERIFY(run.out().empty());
    pollfd sent { line.masterFd(), POLLIN, 0 };
    QCOMPARE(::poll(&sent, 1, 0), 0);
    // Nothing new in the folder: no page, no temporary file of one.
    QStringList there { "relay.csv" };
    if (target != "tty")
        there << QFileInfo(path).fileName();
    there.sort();
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                     QDir::Name),
        there);
    port.Close();
}

void tst_TripReport::reportOfASession_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("raw");
    QTest::newRow("CSV") << "csv" << false;
    QTest::newRow("JSON lines with the dump") << "jsonl" << true;
}

// The session recorded by watch, its events read back, its report written and looked at in a
// real browser.
void tst_TripReport::reportOfASession()
{
    QFETCH(QString, format);
    QFETCH(bool, raw);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath("relay." + format);
    {
        Relay relay;
        QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
        QStringList args { "watch", "--port", QString::fromStdString(relay.device), "--format",
            format };
        if (raw)
            args << "--raw";
        ChildProcess watch = cli(args);
        QCOMPARE(relay.process.exitStatus(), 0);
        QCOMPARE(watch.exitStatus(), 1); // the device went at the end of the script
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(watch.out()));
    }

    // The same changes from the record, with its times.
    ChildProcess events = cli({ "events", "--from", log });
    QCOMPARE(events.exitStatus(), 0);
    QVERIFY2(events.err().empty(), events.err().c_str());
    QString problem;
    QCOMPARE(changesIn(events.outLines(), &problem), crossings);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The report, beside the log by default.
    ChildProcess report = cli({ "report", log });
    QCOMPARE(report.exitStatus(), 0);
    QVERIFY2(report.err().empty(), report.err().c_str());
    const QString page = dir.filePath("relay.html");
    QCOMPARE(report.out(), page.toStdString() + "\n");
    const QString html = readAll(page);
    QCOMPARE(tripRows(html), crossings);
    QCOMPARE(bandSpans(html, "Umax-A"), 2);
    QCOMPARE(bandSpans(html, "Umin-A"), 0);
    QVERIFY2(html.contains(QRegularExpression(
                 "<table class=\"list gaps\">.*?<td class=\"number\">3\\.\\d s</td>")),
        "the pause is not listed as a gap");
    QVERIFY2(html.contains(
                 QRegularExpression("<td class=\"number\">151</td><td class=\"number\">150</td>")),
        "the calibration change is not listed");

    // As Chromium has it: the plots are SVG elements of the page's DOM, the same trips and
    // bands; nothing on its console.
    QVERIFY2(!QStandardPaths::findExecutable("chromium").isEmpty(),
        "chromium is not installed (scripts/test installs it)");
    const QString profile = dir.filePath("chromium");
    ChildProcess dom = chromium(profile, { "--dump-dom" }, page);
    QCOMPARE(dom.exitStatus(), 0);
    const QString domText = QString::fromStdString(dom.out());
    QCOMPARE(domText.count("<svg "), 3);
    QCOMPARE(domText.count(QRegularExpression("<g class=\"series voltage\"><path d=\"M")), 1);
    QCOMPARE(tripRows(domText), crossings);
    QCOMPARE(bandSpans(domText, "Umax-A"), 2);
    QVERIFY2(consoleLines(dom.err()).isEmpty(), qPrintable(consoleLines(dom.err()).join('\n')));

    // A picture of it that is not blank: the voltage's blue and the flag band's red are there.
    const QString picture = dir.filePath("report.png");
    ChildProcess shot
        = chromium(profile, { "--window-size=1000,2200", "--screenshot=" + picture }, page);
    QCOMPARE(shot.exitStatus(), 0);
    QVERIFY2(consoleLines(shot.err()).isEmpty(), qPrintable(consoleLines(shot.err()).join('\n')));
    QVERIFY2(QFile::exists(picture), shot.err().c_str());
    QVERIFY2(pixelsOf(picture, "#1f5fa8", 12) > 100, "no voltage plotted");
    QVERIFY2(pixelsOf(picture, "#c62828") > 500, "no flag band drawn");
    QVERIFY(pixelsOf(picture, "white") < 1000 * 2200 * 95 / 100);
}

QTEST_GUILESS_MAIN(tst_TripReport)
#include "tst_tripreport.moc"
