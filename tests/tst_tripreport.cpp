// SPDX-License-Identifier: MIT
// A three-phase relay on a pseudo-terminal, played by the suite at the pace of the relaymon-cli
// that reads it, from relaysim's script of docs/report-example.sim: phase C swells past
// Umax and comes back, a pause, then phase B sags below Umin. relaymon-cli's events show each
// flag change as it comes and from the recorded log, with every phase's latest
// reading; the report of that log shows one row per trip with the phase's peak, three labelled
// traces and the flags' bands, as Chromium (headless) renders it. Logs as they really come
// (appended, cut off, with a bad line) are read with what is left out said; the report's title,
// notes and language.
#include <QtTest>

#include "ChildProcess.h"
#include "PtyPair.h"
#include "SimScript.h"
#include "StatusFrame.h"
#include "TComm.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int limitMs = 30000;

// The session of docs/report-example.sim.
std::string exampleScript()
{
    QFile file(RELAYMON_REPORT_EXAMPLE);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The example's session; started tripped, it begins with two rounds of the swell on phase C.
std::string sessionScript(bool startTripped = false)
{
    std::string script;
    for (int round = 0; startTripped && round < 2; ++round) {
        for (const char *frame : { "A3 01 0D 00 01 00 FA 00 BE 00 32 00 00 00 01 C4 01 97",
                 "A5 01 0C 00 02 00 FA 00 BE 00 32 00 00 00 02 C4 01 97",
                 "DD 01 0E 00 03 00 FA 00 BE 00 32 00 00 00 03 C4 01 97" })
            script += std::string("send ") + frame + "\nwait 100\n";
    }
    return script + exampleScript();
}

// The header of a log as watch writes it.
const std::string csvHeader
    = "timestamp,voltage_v,current_ma,phase,umax,umin,time,calibration,voltage_raw,current_raw,"
      "phase_byte,Umax-A,Umax-B,Umax-C,Umin-A,Umin-B,Umin-C,Перекос- А,Перекос- B,Перекос- C,"
      "flag10,flag11,flag12,flag13,flag14,flag15,flag16";

const std::string eventsHeader = "timestamp,flag,change,voltage_v,current_ma,phase,voltage_v_1,"
                                 "voltage_v_2,voltage_v_3,current_ma_1,current_ma_2,current_ma_3";

// Events: flag, change, the frame's voltage and phase, then the latest voltage of each phase.
QList<QStringList> changes(const QStringList &flags, const QString &change, const QString &voltage,
    const QString &phase, const QStringList &latest)
{
    QList<QStringList> rows;
    for (const QString &flag : flags)
        rows << (QStringList { flag, change, voltage, phase } + latest);
    return rows;
}

const QStringList swellFlags { "Umax-C", "Перекос- А", "Перекос- B", "Перекос- C" };
const QStringList sagFlags { "Umin-B", "Перекос- А", "Перекос- B", "Перекос- C" };

// What the session brings. Each change comes in a frame of phase A; the phase that swelled or
// sagged shows its own reading in its column from its first frame of it on.
const QList<QStringList> sessionChanges
    = changes(swellFlags, "set", "230", "1", { "230", "231", "229" })
    + changes(swellFlags, "cleared", "230", "1", { "230", "231", "262" })
    + changes(sagFlags, "set", "230", "1", { "230", "231", "229" })
    + changes(sagFlags, "cleared", "230", "1", { "230", "171", "229" });

// relaymon-cli in English unless asked otherwise: the user's locale would choose the report's
// language.
ChildProcess cli(const QStringList &args, const std::string &input = {},
    const std::vector<std::string> &environment = { "LC_ALL=C.UTF-8" })
{
    std::vector<std::string> argv;
    for (const QString &arg : args)
        argv.push_back(arg.toStdString());
    return ChildProcess(RELAYMON_CLI_PATH, argv, { input, environment, limitMs });
}

// What tells one frame's row from another's: the raw voltage, the calibration constant and the
// sixteen flags, as a CSV or JSON line of watch holds them, or as the frame's bytes do.
QString rowKey(const std::string &line)
{
    const QStringList names = QString::fromStdString(csvHeader).split(',');
    const int voltageRaw = int(names.indexOf("voltage_raw"));
    const int firstFlag = int(names.indexOf("Umax-A"));
    QStringList values;
    if (!line.empty() && line[0] == '{') {
        const QJsonObject row = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        for (const int column : { voltageRaw, int(names.indexOf("calibration")) })
            values << QString::number(row.value(names[column]).toInt());
        for (int flag = firstFlag; flag < int(names.size()); ++flag)
            values << QString::number(row.value(names[flag]).toInt());
    } else {
        const QStringList fields = QString::fromStdString(line).split(',');
        if (fields.size() < names.size())
            return {};
        values << fields[voltageRaw] << fields[names.indexOf("calibration")];
        values += fields.mid(firstFlag, names.size() - firstFlag);
    }
    return values.join(' ');
}

QString frameKey(const StatusFrame &frame)
{
    QStringList values { QString::fromStdString(frame.voltageRaw),
        QString::fromStdString(frame.calibration) };
    for (const bool flag : frame.flags)
        values << QString::number(int(flag));
    return values.join(' ');
}

// How the suite knows that the reader has shown a frame it sent: watch prints a row for it;
// events prints a line for each flag the frame changed, and nothing for a frame that changed
// none.
enum class ShownBy { itsRow, itsFlagChanges };

// A session played to relaymon-cli by the test itself, at the reader's pace. relaysim keeps to
// the script's times whatever the reader does, and frames 100 ms apart leave a 60 ms gate only
// 40 ms: a reader held up that long (a loaded machine, a sanitizer) reads two frames as one
// burst, which is no frame, and names a change at the frame after it. Here the next frame goes
// out only once the reader has shown the last one, where it shows anything, so that burst has
// ended; a frame that was not shown within a second (the first burst after opening never is,
// and a burst that took in an earlier frame still open is no frame) is sent again, and the
// copies a slow reader may show as well change no flag. Under events, a frame that changes no
// flag shows nothing and is not waited for: it may still be lost with its neighbour, so the
// session holds each reading that the changes name in more than one frame. The device then
// goes, which ends the reader.
void playPaced(PtyPair &device, ChildProcess &reader, const std::string &script, ShownBy shownBy)
{
    // The reader sets the line up before the first frame: until then the line would echo it.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     termios line {};
                     return ::tcgetattr(device.masterFd(), &line) == 0 && !(line.c_lflag & ECHO);
                 },
                 limitMs),
        "the reader never set the line up");
    std::size_t shown = 0; // watch: the lines up to the last frame's own row; events: the lines
    std::array<bool, 16> shownFlags {};
    bool first = true;
    // A wait is timed from the frame's first sending, as relaysim times it: a reader that keeps
    // up gets the script's pace.
    QElapsedTimer sinceSent;
    sinceSent.start();
    std::istringstream scriptText(script);
    for (const ScriptCommand &step : parseScript(scriptText)) {
        if (step.kind == ScriptCommand::wait) {
            QTest::qSleep(std::max(0, step.milliseconds - int(sinceSent.elapsed())));
            sinceSent.restart();
            continue;
        }
        sinceSent.restart();
        const std::optional<StatusFrame> frame
            = decodeStatusFrame(step.bytes.data(), int(step.bytes.size()));
        QVERIFY2(step.kind == ScriptCommand::send && frame, "the script sends no frame here");
        std::function<bool(const std::vector<std::string> &)> ownLines;
        if (shownBy == ShownBy::itsRow) {
            const QString key = frameKey(*frame);
            ownLines = [&shown, key](const std::vector<std::string> &lines) {
                for (std::size_t i = shown; i < lines.size(); ++i) {
                    if (rowKey(lines[i]) == key) {
                        shown = i + 1;
                        return true;
                    }
                }
                return false;
            };
        } else {
            std::size_t changes = 0;
            for (std::size_t flag = 0; flag < shownFlags.size(); ++flag)
                changes += frame->flags[flag] != shownFlags[flag];
            if (first || changes == 0) {
                // The first burst is never shown; a frame that changes nothing shows nothing.
                first = false;
                QVERIFY(device.send(step.bytes));
                continue;
            }
            shownFlags = frame->flags;
            const std::size_t header = 1;
            const std::size_t wanted = shown + changes;
            ownLines = [&shown, wanted, header](const std::vector<std::string> &lines) {
                if (lines.size() < header + wanted)
                    return false;
                shown = wanted;
                return true;
            };
        }
        QDeadlineTimer limit(limitMs);
        do {
            QVERIFY2(!limit.hasExpired(), "a frame the reader never showed");
            QVERIFY(device.send(step.bytes));
        } while (!reader.outputShows(ownLines, 1000));
    }
    // The reader only reads: nothing it did reached the relay.
    QVERIFY(device.receive(100, 100).empty());
    device.hangUp();
}

// The changes in events' CSV output (header first), without their times, which are checked
// not to go back; a frame's own reading is checked to stand in its phase's column too.
QList<QStringList> changesIn(const std::vector<std::string> &lines, QString *problem)
{
    if (lines.empty() || lines[0] != eventsHeader) {
        *problem = "no header";
        return {};
    }
    QList<QStringList> changes;
    QString lastTime;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const QStringList fields = QString::fromStdString(lines[i]).split(',');
        const int phase = fields.size() == 12 ? fields[5].toInt() : 0;
        if (phase < 1 || phase > 3 || fields[0] < lastTime || fields[5 + phase] != fields[3]
            || fields[8 + phase] != fields[4]) {
            *problem = "a wrong line: " + QString::fromStdString(lines[i]);
            return {};
        }
        lastTime = fields[0];
        changes << (fields.mid(1, 2) + QStringList { fields[3], fields[5] } + fields.mid(6, 3));
    }
    return changes;
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString &path, const std::string &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(text));
}

// The rectangles of one flag's band in a report (as written, or as Chromium's DOM has it).
int bandSpans(const QString &html, const QString &flag)
{
    const QRegularExpression band(
        "<g class=\"band\" data-flag=\"" + QRegularExpression::escape(flag) + "\"[^>]*>(.*?)</g>");
    const QRegularExpressionMatch match = band.match(html);
    return match.hasMatch() ? int(match.captured(1).count("<rect ")) : -1;
}

// The rows of the report's trip table: flags, times, and the worst voltage of phases A, B, C.
QList<QStringList> tripRows(const QString &html)
{
    const QRegularExpression table("<table class=\"list trips\">(.*?)</table>",
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression row("<tr class=\"trip\">(.*?)</tr>");
    const QRegularExpression cell("<td[^>]*>(.*?)</td>");
    QList<QStringList> rows;
    auto rowMatches = row.globalMatch(table.match(html).captured(1));
    while (rowMatches.hasNext()) {
        QStringList cells;
        auto cellMatches = cell.globalMatch(rowMatches.next().captured(1));
        while (cellMatches.hasNext())
            cells << cellMatches.next()
                         .captured(1)
                         .remove(QRegularExpression("<[^>]*>"))
                         .replace("&nbsp;", "\u00a0"); // as Chromium's DOM writes it
        if (cells.size() == 8)
            rows << cells.mid(3);
    }
    return rows;
}

// What the session's report lists: the swell on C and the sag on B, each one trip.
const QList<QStringList> sessionTrips {
    { "Umax-C, Перекос- А, Перекос- B, Перекос- C", "1", "\u2191230\u00a0V", "\u2191231\u00a0V",
        "\u2191262\u00a0V" },
    { "Umin-B, Перекос- А, Перекос- B, Перекос- C", "1", "\u2193230\u00a0V", "\u2193171\u00a0V",
        "\u2193229\u00a0V" },
};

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
    void logsAsTheyCome_data();
    void logsAsTheyCome();
    void reportWhere_data();
    void reportWhere();
    void reportRefusesWhatIsNoFile_data();
    void reportRefusesWhatIsNoFile();
    void reportTitleNotesLanguage_data();
    void reportTitleNotesLanguage();
    void reportOfASession_data();
    void reportOfASession();
};

void tst_TripReport::eventsFromThePort_data()
{
    QTest::addColumn<bool>("startTripped");
    QTest::addColumn<QList<QStringList>>("expected");
    QTest::newRow("clear at the start") << false << sessionChanges;
    // The first frame shown (phase B; the one before it is never shown) has the swell's flags
    // set: the technician hears of them, as already set, before phases A and C have sent a
    // reading.
    QTest::newRow("tripped at the start")
        << true
        << (changes(swellFlags, "already set", "231", "2", { "", "231", "" })
               + changes(swellFlags, "cleared", "230", "1", { "230", "231", "262" })
               + sessionChanges);
}

// Each change as it comes, with the reading of the frame that shows it and the latest of every
// phase; the watch of events ends when the device goes.
void tst_TripReport::eventsFromThePort()
{
    QFETCH(bool, startTripped);
    QFETCH(QList<QStringList>, expected);

    PtyPair device;
    ChildProcess events = cli({ "events", "--port", QString::fromStdString(device.devicePath()) });
    playPaced(device, events, sessionScript(startTripped), ShownBy::itsFlagChanges);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(events.exitStatus(), 1);
    QCOMPARE(events.err(), "relaymon-cli: the device " + device.devicePath() + " has gone\n");
    QString problem;
    const QList<QStringList> changes = changesIn(events.outLines(), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(changes, expected);
}

// A row as watch writes it: phase 1 at the voltage given, Umax-A set or not.
std::string logRow(const std::string &timestamp, int voltage, bool umaxA)
{
    return timestamp + "," + std::to_string(voltage) + ",309,01,250,190,50,151,419,13,01,"
        + (umaxA ? "1" : "0") + ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n";
}

void tst_TripReport::logsAsTheyCome_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err"); // LOG stands for the log's path
    QTest::addColumn<int>("changes"); // events: lines after the header; -1: no output at all
    QTest::addColumn<QString>("onPage"); // report: what the page says of it

    const std::string mark = "\xEF\xBB\xBF";
    const std::string first = mark + csvHeader + "\n"
        + logRow("2026-12-15T08:00:15.707Z", 230, false)
        + logRow("2026-12-15T08:00:16.207Z", 251, true);
    const std::string appended = first + mark + csvHeader + "\n"
        + logRow("2026-12-15T09:00:00.000Z", 251, true)
        + logRow("2026-12-15T09:00:00.500Z", 230, false);
    const std::string cut = first + logRow("2026-12-15T08:00:16.707Z", 230, false).substr(0, 40);
    // A line of something else in the middle, with an escape sequence that would clear a
    // terminal.
    const std::string bad = first + logRow("\x1b[2J\x1b[31m", 230, false)
        + logRow("2026-12-15T08:00:16.707Z", 230, false);
    const std::string several
        = first + "x\ny\n" + logRow("2026-12-15T08:00:16.707Z", 230, false) + "z\n";
    const std::string nothing = csvHeader + "\n2026-12-15T08:00:15.707Z,230,30\nz\n";

    for (const QString command : { "events", "report" }) {
        const bool events = command == "events";
        QTest::newRow(qPrintable(command + ": runs appended, the second header with the mark"))
            << command << QByteArray::fromStdString(appended) << 0 << "" << (events ? 2 : 0)
            << "<tr><th>Runs</th><td>2, appended one after another in the file</td></tr>";
        QTest::newRow(qPrintable(command + ": the last line cut off"))
            << command << QByteArray::fromStdString(cut) << 0
            << "relaymon-cli: LOG:4: the last line is cut off (no line end) and was left out: 6 "
               "fields where the header has 27\n"
            << (events ? 1 : 0) << "The last line, line 4, is cut off";
        QTest::newRow(qPrintable(command + ": a bad line in the middle"))
            << command << QByteArray::fromStdString(bad) << 0
            << "relaymon-cli: LOG:4: left out, not a row of the log: the timestamp "
               "'\\x1B[2J\\x1B[31m' is not a time\n"
            << (events ? 2 : 0)
            << "1 line could not be read and is left out: line 4: the timestamp "
               "&#39;\\x1B[2J\\x1B[31m&#39; is not a time.";
        QTest::newRow(qPrintable(command + ": three bad lines"))
            << command << QByteArray::fromStdString(several) << 0
            << "relaymon-cli: LOG: 3 lines could not be read and were left out; the first, line "
               "4: 1 field where the header has 27\n"
            << (events ? 2 : 0) << "3 lines could not be read and are left out; the first, line 4";
        QTest::newRow(qPrintable(command + ": nothing readable"))
            << command << QByteArray::fromStdString(nothing) << 1
            << "relaymon-cli: LOG:2: no row could be read: 3 fields where the header has 27\n"
            << -1 << "";
        QTest::newRow(qPrintable(command + ": no log"))
            << command << QByteArray() << 1
            << "relaymon-cli: cannot read LOG: No such file or directory\n"
            << -1 << "";
    }
}

// Logs as a technician brings them: what can be read is read, what is left out is said on
// standard error (and on the page), with the log's control characters escaped; a log with
// nothing readable is refused, with no output and no page.
void tst_TripReport::logsAsTheyCome()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, log);
    QFETCH(int, status);
    QFETCH(QString, err);
    QFETCH(int, changes);
    QFETCH(QString, onPage);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("relay.csv");
    if (!log.isEmpty())
        writeFile(path, log.toStdString());
    ChildProcess run = command == "events" ? cli({ "events", "--from", path })
                                           : cli({ "report", path, "-o", "-" });
    QCOMPARE(run.exitStatus(), status);
    QCOMPARE(QString::fromStdString(run.err()), QString(err).replace("LOG", path));
    QVERIFY2(run.err().find('\x1b') == std::string::npos, run.err().c_str());
    if (changes < 0) {
        QVERIFY(run.out().empty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
            log.isEmpty() ? QStringList() : QStringList { "relay.csv" });
        return;
    }
    if (command == "events") {
        QCOMPARE(int(run.outLines().size()), 1 + changes);
        QCOMPARE(run.outLines()[0], eventsHeader);
        return;
    }
    const QString page = QString::fromStdString(run.out());
    QVERIFY2(page.startsWith("<!DOCTYPE html>"), qPrintable(page.left(200)));
    QVERIFY2(page.contains(onPage), qPrintable(page.left(3000)));
    QVERIFY(!page.contains(QChar(0x1b)));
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
    QVERIFY(page.contains("already set when the record began"));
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

void tst_TripReport::reportTitleNotesLanguage_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("heading"); // what the page starts its body with

    const QStringList none { "LC_ALL", "LC_MESSAGES", "LANG" };
    const QString englishTitle = "<h1>Relay record: relay.csv</h1>";
    const QString russianTitle = "<h1>Журнал реле: relay.csv</h1>";
    QTest::newRow("no locale") << QStringList() << none << "en" << englishTitle;
    QTest::newRow("LANG Russian") << QStringList()
                                  << QStringList { "LC_ALL", "LC_MESSAGES", "LANG=ru_RU.UTF-8" }
                                  << "ru" << russianTitle;
    QTest::newRow("LC_MESSAGES before LANG")
        << QStringList() << QStringList { "LC_ALL", "LC_MESSAGES=en_GB.UTF-8", "LANG=ru_RU.UTF-8" }
        << "en" << englishTitle;
    QTest::newRow("LC_ALL before both")
        << QStringList()
        << QStringList { "LC_ALL=ru_RU.UTF-8", "LC_MESSAGES=C", "LANG=en_US.UTF-8" } << "ru"
        << russianTitle;
    QTest::newRow("C") << QStringList() << QStringList { "LC_ALL=C", "LC_MESSAGES", "LANG" } << "en"
                       << englishTitle;
    QTest::newRow("--lang over the locale")
        << QStringList { "--lang", "en" } << QStringList { "LC_ALL=ru_RU.UTF-8" } << "en"
        << englishTitle;
    QTest::newRow("--lang=ru") << QStringList { "--lang=ru" } << none << "ru" << russianTitle;
    QTest::newRow("title and notes, in the order given")
        << QStringList { "--title", "Реле РНПП-311 <ТП-12>", "--note", "Site: ТП-12, ввод 1",
               "--note=Technician: A. Ivanov" }
        << none << "en"
        << "<h1>Реле РНПП-311 &lt;ТП-12&gt;</h1>\n<p class=\"notes\">Site: ТП-12, ввод "
           "1<br>Technician: A. Ivanov</p>";
}

// The page to hand over: its title and notes at the top, in the language asked for or, by
// default, the user's.
void tst_TripReport::reportTitleNotesLanguage()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, environment);
    QFETCH(QString, lang);
    QFETCH(QString, heading);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath("relay.csv");
    writeFile(log, csvHeader + "\n" + logRow("2026-12-15T08:00:15.707Z", 230, false));
    std::vector<std::string> env;
    for (const QString &variable : environment)
        env.push_back(variable.toStdString());
    ChildProcess run = cli(QStringList { "report", log, "-o", "-" } + options, {}, env);
    QCOMPARE(run.exitStatus(), 0);
    QVERIFY2(run.err().empty(), run.err().c_str());
    const QString page = QString::fromStdString(run.out());
    QVERIFY2(page.startsWith("<!DOCTYPE html>\n<html lang=\"" + lang + "\">"),
        qPrintable(page.left(100)));
    QVERIFY2(page.contains("<body>\n" + heading), qPrintable(page.left(3000)));
    // The flags keep the device's own captions in either language.
    QVERIFY(page.contains("data-flag=\"Перекос- А\""));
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
        PtyPair device;
        QStringList args { "watch", "--port", QString::fromStdString(device.devicePath()),
            "--format", format };
        if (raw)
            args << "--raw";
        ChildProcess watch = cli(args);
        playPaced(device, watch, exampleScript(), ShownBy::itsRow);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(watch.exitStatus(), 1); // the device went at the end of the session
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(watch.out()));
    }

    // The same changes from the record, with its times.
    ChildProcess events = cli({ "events", "--from", log });
    QCOMPARE(events.exitStatus(), 0);
    QVERIFY2(events.err().empty(), events.err().c_str());
    QString problem;
    QCOMPARE(changesIn(events.outLines(), &problem), sessionChanges);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The report, beside the log by default.
    ChildProcess report = cli({ "report", log });
    QCOMPARE(report.exitStatus(), 0);
    QVERIFY2(report.err().empty(), report.err().c_str());
    const QString page = dir.filePath("relay.html");
    QCOMPARE(report.out(), page.toStdString() + "\n");
    const QString html = readAll(page);
    // One row for each trip: the flags that changed together, the worst of each phase.
    QCOMPARE(tripRows(html), sessionTrips);
    QVERIFY(html.contains("<td class=\"number named\"><b>\u2191262\u00a0V</b></td>"));
    QVERIFY(html.contains("<td class=\"number named\"><b>\u2193171\u00a0V</b></td>"));
    QCOMPARE(bandSpans(html, "Umax-C"), 1);
    QCOMPARE(bandSpans(html, "Umin-B"), 1);
    QCOMPARE(bandSpans(html, "Перекос- А"), 2);
    QCOMPARE(bandSpans(html, "Umax-A"), 0);
    QVERIFY2(html.contains(QRegularExpression(
                 "<table class=\"list gaps\">.*?<td class=\"number\">3\\.\\d\u00a0s</td>")),
        "the pause is not listed as a gap");
    QVERIFY2(html.contains(
                 QRegularExpression("<td class=\"number\">151</td><td class=\"number\">150</td>")),
        "the calibration change is not listed");
    QVERIFY2(html.contains(">151\u2192150</text>"), "the calibration change is not marked");
    QVERIFY(html.contains("<tr><th>Phases</th><td>A, B, C (phase words 1, 2, 3)</td></tr>"));

    // As Chromium has it: the plots are SVG elements of the page's DOM, three traces of the
    // voltage, each broken at the pause; the same trips and bands; nothing on its console.
    QVERIFY2(!QStandardPaths::findExecutable("chromium").isEmpty(),
        "chromium is not installed (scripts/test installs it)");
    const QString profile = dir.filePath("chromium");
    ChildProcess dom = chromium(profile, { "--dump-dom" }, page);
    QCOMPARE(dom.exitStatus(), 0);
    const QString domText = QString::fromStdString(dom.out());
    QCOMPARE(domText.count("<svg "), 3);
    for (const QString phase : { "A", "B", "C" }) {
        // A range and a mean line on either side of the pause.
        const QRegularExpression trace("<g class=\"series voltage\" data-phase=\"" + phase
            + "\"[^>]*>((<path class=\"(range|mean)\" d=\"M[^\"]*\"></path>){4})</g>");
        const QRegularExpressionMatch match = trace.match(domText);
        QVERIFY2(match.hasMatch(), qPrintable("phase " + phase + " is not four paths"));
        QCOMPARE(match.captured(1).count("class=\"range\""), 2);
        QVERIFY(domText.contains(">phase " + phase + "</text>"));
    }
    QCOMPARE(tripRows(domText), sessionTrips);
    QCOMPARE(bandSpans(domText, "Umax-C"), 1);
    QVERIFY2(consoleLines(dom.err()).isEmpty(), qPrintable(consoleLines(dom.err()).join('\n')));

    // A picture of it that is not blank: each phase's colour, and the flags' bands, are there.
    const QString picture = dir.filePath("report.png");
    ChildProcess shot
        = chromium(profile, { "--window-size=1000,2400", "--screenshot=" + picture }, page);
    QCOMPARE(shot.exitStatus(), 0);
    QVERIFY2(consoleLines(shot.err()).isEmpty(), qPrintable(consoleLines(shot.err()).join('\n')));
    QVERIFY2(QFile::exists(picture), shot.err().c_str());
    for (const char *colour : { "#b58900", "#2e7d32", "#c62828" })
        QVERIFY2(pixelsOf(picture, colour, 12) > 100, colour);
    QVERIFY2(pixelsOf(picture, "#d84315") > 500, "no flag band drawn");
    QVERIFY(pixelsOf(picture, "white") < 1000 * 2400 * 95 / 100);
}

QTEST_GUILESS_MAIN(tst_TripReport)
#include "tst_tripreport.moc"
