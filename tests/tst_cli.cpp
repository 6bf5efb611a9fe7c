// SPDX-License-Identifier: MIT
// relaymon-cli as a child process, watching and calibrating relaysim on its pseudo-terminal.
#include <QtTest>

#include "CalibrationTexts.h"
#include "ChildProcess.h"
#include "PortList.h"
#include "PortListText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using Fields = QMap<QString, QString>;

Q_DECLARE_METATYPE(Bytes)

namespace {

constexpr int limitMs = 20000;

// Every column in order; --raw adds "dump".
const QStringList allColumns { "timestamp", "voltage_v", "current_ma", "phase", "umax", "umin",
    "time", "calibration", "voltage_raw", "current_raw", "phase_byte", "Umax-A", "Umax-B", "Umax-C",
    "Umin-A", "Umin-B", "Umin-C", "Перекос- А", "Перекос- B", "Перекос- C", "flag10", "flag11",
    "flag12", "flag13", "flag14", "flag15", "flag16" };

// A status frame: voltage 419, current 16, phase 2, Umax 250, Umin 190, Time 50, phase byte 2,
// no flags, the given calibration constant.
Bytes frameWithCalibration(std::uint8_t calibration)
{
    return { 0xA3, 0x01, 0x10, 0x00, 0x02, 0x00, 0xFA, 0x00, 0xBE, 0x00, 0x32, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x00, calibration };
}

std::string hexOf(const Bytes &bytes)
{
    std::string hex;
    for (std::uint8_t byte : bytes)
        hex += QByteArray::number(byte, 16).rightJustified(2, '0').toStdString() + ' ';
    return hex;
}

// One burst for each entry, far enough apart that no two share a gate.
std::string burstsScript(const std::vector<Bytes> &bursts)
{
    std::string script;
    for (const Bytes &burst : bursts)
        script += "send " + hexOf(burst) + "\nwait 300\n";
    return script;
}

// relaysim: with a script it keeps the device at the end (--hold) unless told to go.
class Relay {
public:
    explicit Relay(const std::vector<std::string> &args, const std::string &script = {})
        : process(RELAYSIM_PATH, args, { script, {}, limitMs })
        , device(process.lineStartingWith("relaysim: device at ").value_or(std::string()))
    {
    }

    static std::vector<std::string> playing() { return { "--script", "-", "--hold" }; }

    ChildProcess process;
    const std::string device;
};

ChildProcess cli(const QStringList &args, const std::vector<std::string> &environment = {})
{
    std::vector<std::string> argv;
    for (const QString &arg : args)
        argv.push_back(arg.toStdString());
    return ChildProcess(RELAYMON_CLI_PATH, argv, { {}, environment, limitMs });
}

QStringList csvFields(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            field += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields << std::exchange(field, QString());
        else
            field += c;
    }
    return fields << field;
}

// The records of watch's output, every value as text: CSV as it stands; in JSON every value
// but the timestamp and the dump must be a number or null, and is given as its decimal text
// (null as "null"). Empty with a reason in problem when the output is malformed.
QList<Fields> parseRecords(const QString &format, const std::vector<std::string> &lines,
    QStringList *header, QString *problem)
{
    QList<Fields> records;
    if (format == "csv") {
        if (lines.empty()) {
            *problem = "no header";
            return {};
        }
        *header = csvFields(QString::fromStdString(lines[0]));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const QStringList fields = csvFields(QString::fromStdString(lines[i]));
            if (fields.size() != header->size()) {
                *problem = "wrong number of fields: " + QString::fromStdString(lines[i]);
                return {};
            }
            Fields record;
            for (qsizetype f = 0; f < fields.size(); ++f)
                record[header->at(f)] = fields[f];
            records << record;
        }
        return records;
    }
    for (const std::string &line : lines) {
        QJsonParseError error;
        const QJsonDocument document
            = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        if (!document.isObject()) {
            *problem = error.errorString() + ": " + QString::fromStdString(line);
            return {};
        }
        const QJsonObject object = document.object();
        *header = object.keys();
        Fields record;
        for (auto value = object.begin(); value != object.end(); ++value) {
            const bool text = value.key() == "timestamp" || value.key() == "dump";
            if (text ? !value->isString() : !(value->isDouble() || value->isNull())) {
                *problem = "wrong type for " + value.key() + ": " + QString::fromStdString(line);
                return {};
            }
            record[value.key()] = text ? value->toString()
                : value->isNull()      ? QString("null")
                                       : QString::number(value->toInteger());
        }
        records << record;
    }
    return records;
}

// The window's number text as JSON has it: "05" is 5, an empty CSV field is null.
QString inFormat(const QString &format, const QString &csvText)
{
    if (format == "csv")
        return csvText;
    return csvText.isEmpty() ? QString("null") : QString::number(csvText.toLongLong());
}

bool isUtcTimestamp(const QString &text)
{
    static const QRegularExpression form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    const QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    return form.match(text).hasMatch() && when.isValid() && when.timeSpec() == Qt::UTC
        && qAbs(when.secsTo(QDateTime::currentDateTimeUtc())) < 600;
}

} // namespace

class tst_Cli : public QObject {
    Q_OBJECT

private slots:
    void columns_data();
    void columns();
    void countLeavesOutShortAndFirstBursts();
    void secondsWithoutTraffic();
    void rawShowsShortBursts_data();
    void rawShowsShortBursts();
    void calibrateConfirmed_data();
    void calibrateConfirmed();
    void calibrateNotConfirmed_data();
    void calibrateNotConfirmed();
    void calibrateBadValue_data();
    void calibrateBadValue();
    void openFailure_data();
    void openFailure();
    void portHeld();
    void stopSignal_data();
    void stopSignal();
    void deviceGone();
    void readerGone();
    void usage_data();
    void usage();
    void helpAndVersion();
    void ports();
};

void tst_Cli::columns_data()
{
    QTest::addColumn<Bytes>("frame");
    QTest::addColumn<Fields>("expected");

    // Voltage raw 500 is 274.5 V, rounded to the even 274; current raw 2 is 47.464 mA; byte
    // 15 = 0x41 sets Umax-A and "Перекос- А".
    QTest::newRow("halves round to even, first flag group")
        << Bytes { 0xF4, 0x01, 0x02, 0x00, 0x07, 0x00, 0xFA, 0x00, 0xBE, 0x00, 0x32, 0x00, 0x00,
               0x00, 0x03, 0x41, 0x00, 0x97 }
        << Fields { { "voltage_v", "274" }, { "current_ma", "47" }, { "phase", "07" },
               { "umax", "250" }, { "umin", "190" }, { "time", "50" }, { "calibration", "151" },
               { "voltage_raw", "500" }, { "current_raw", "02" }, { "phase_byte", "03" },
               { "Umax-A", "1" }, { "Umax-B", "0" }, { "Umax-C", "0" }, { "Umin-A", "0" },
               { "Umin-B", "0" }, { "Umin-C", "0" }, { "Перекос- А", "1" }, { "Перекос- B", "0" },
               { "Перекос- C", "0" }, { "flag10", "0" }, { "flag16", "0" } };
    QTest::newRow("largest words, every flag")
        << Bytes(18, 0xFF)
        << Fields { { "voltage_v", "35979" }, { "current_ma", "1555277" }, { "phase", "65535" },
               { "umax", "65535" }, { "umin", "65535" }, { "time", "65535" },
               { "calibration", "255" }, { "voltage_raw", "65535" }, { "current_raw", "65535" },
               { "phase_byte", "255" }, { "Umax-A", "1" }, { "Перекос- B", "1" },
               { "Перекос- C", "1" }, { "flag10", "1" }, { "flag13", "1" }, { "flag16", "1" } };
    QTest::newRow("zeros") << Bytes(18, 0x00)
                           << Fields { { "voltage_v", "00" }, { "current_ma", "00" },
                                  { "phase", "00" }, { "umax", "00" }, { "umin", "00" },
                                  { "time", "00" }, { "calibration", "00" },
                                  { "voltage_raw", "00" }, { "current_raw", "00" },
                                  { "phase_byte", "00" }, { "Umax-A", "0" }, { "flag16", "0" } };
    // Umax before Umin in the frame; byte 16 holds "Перекос- C" and the seven "CheckBox1".
    QTest::newRow("setpoints in frame order, second flag group")
        << Bytes { 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x0B, 0x00, 0x0A, 0x00, 0x00, 0x01, 0xEE,
               0xEE, 0x01, 0x00, 0xAA, 0x05 }
        << Fields { { "voltage_v", "01" }, { "current_ma", "24" }, { "phase", "01" },
               { "umax", "11" }, { "umin", "10" }, { "time", "256" }, { "calibration", "05" },
               { "Umax-A", "0" }, { "Перекос- А", "0" }, { "Перекос- C", "0" }, { "flag10", "1" },
               { "flag11", "0" }, { "flag12", "1" }, { "flag13", "0" }, { "flag14", "1" },
               { "flag15", "0" }, { "flag16", "1" } };
}

// A known frame, parsed back from CSV and from JSON lines. The burst before it is a different
// frame, the first after opening, which is never shown.
void tst_Cli::columns()
{
    QFETCH(Bytes, frame);
    QFETCH(Fields, expected);

    for (const QString format : { "csv", "jsonl" }) {
        Relay relay(Relay::playing(), burstsScript({ frameWithCalibration(1), frame }));
        QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
        ChildProcess watch = cli({ "watch", "--port", QString::fromStdString(relay.device),
            "--format", format, "--count", "1" });
        QCOMPARE(watch.exitStatus(), 0);
        QVERIFY2(watch.err().empty(), watch.err().c_str());

        QStringList header;
        QString problem;
        const QList<Fields> records = parseRecords(format, watch.outLines(), &header, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(records.size(), 1);
        if (format == "csv") {
            QCOMPARE(header, allColumns);
        } else {
            QStringList sorted = allColumns;
            sorted.sort();
            QCOMPARE(header, sorted); // a JSON object's keys come back sorted
        }
        const Fields &record = records.first();
        QVERIFY2(isUtcTimestamp(record["timestamp"]), qPrintable(record["timestamp"]));
        for (auto value = expected.begin(); value != expected.end(); ++value)
            QCOMPARE(record[value.key()], inFormat(format, value.value()));
    }
}

// --count counts frames: the first burst after opening and bursts too short for a frame are
// not shown and not counted. The port is closed at the end.
void tst_Cli::countLeavesOutShortAndFirstBursts()
{
    const Bytes shortBurst { 1, 2, 3, 4, 5 };
    Relay relay(Relay::playing(),
        burstsScript({ frameWithCalibration(1), shortBurst, frameWithCalibration(2), shortBurst,
            frameWithCalibration(3), frameWithCalibration(4) }));
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch = cli({ "watch", "--port", QString::fromStdString(relay.device), "--count",
        "2", "--format", "jsonl" });
    QCOMPARE(watch.exitStatus(), 0);

    QStringList header;
    QString problem;
    const QList<Fields> records = parseRecords("jsonl", watch.outLines(), &header, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QStringList calibrations;
    for (const Fields &record : records)
        calibrations << record["calibration"];
    QCOMPARE(calibrations, QStringList({ "2", "3" }));
    QVERIFY(relay.process.printed("relaysim: program closed the device"));
}

// --seconds ends the watch on time even when nothing arrives: the header alone, status 0.
void tst_Cli::secondsWithoutTraffic()
{
    Relay relay(Relay::playing(), "wait 1\n");
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch
        = cli({ "watch", "--port", QString::fromStdString(relay.device), "--seconds", "0.5" });
    QCOMPARE(watch.exitStatus(), 0);
    QCOMPARE(watch.outLines(), std::vector<std::string> { allColumns.join(',').toStdString() });
    QVERIFY(relay.process.printed("relaysim: program closed the device"));
}

void tst_Cli::rawShowsShortBursts_data()
{
    QTest::addColumn<QString>("format");

    QTest::newRow("csv") << "csv";
    QTest::newRow("jsonl") << "jsonl";
}

// With --raw every burst is shown with its dump; one too short for a frame has its frame
// columns empty (null in JSON).
void tst_Cli::rawShowsShortBursts()
{
    QFETCH(QString, format);

    const Bytes frame = frameWithCalibration(2);
    Relay relay(Relay::playing(),
        burstsScript({ frameWithCalibration(1), { 0x01, 0x11, 0x13, 0xFF }, frame }));
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch = cli({ "watch", "--port", QString::fromStdString(relay.device), "--raw",
        "--count", "1", "--format", format });
    QCOMPARE(watch.exitStatus(), 0);

    QStringList header;
    QString problem;
    const QList<Fields> records = parseRecords(format, watch.outLines(), &header, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(records.size(), 2);
    if (format == "csv")
        QCOMPARE(header, QStringList(allColumns) << "dump");

    const Fields &shortOne = records[0];
    QCOMPARE(shortOne["dump"], QString(",01,17,19,255"));
    QVERIFY(isUtcTimestamp(shortOne["timestamp"]));
    for (const QString &column : allColumns.mid(1))
        QCOMPARE(shortOne[column], inFormat(format, QString()));

    const Fields &frameOne = records[1];
    QCOMPARE(
        frameOne["dump"], QString(",163,01,16,00,02,00,250,00,190,00,50,00,00,00,02,00,00,02"));
    QCOMPARE(frameOne["calibration"], inFormat(format, "02"));
}

void tst_Cli::calibrateConfirmed_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("byte");

    QTest::newRow("hex") << "0x2A" << 42;
    QTest::newRow("negative, not taken for an option") << "-105" << 151;
    QTest::newRow("low eight bits") << "300" << 44;
}

// relaysim takes every byte it receives as its calibration constant and sends it back in the
// next frames.
void tst_Cli::calibrateConfirmed()
{
    QFETCH(QString, value);
    QFETCH(int, byte);

    Relay relay({ "--period", "50" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess calibrate
        = cli({ "calibrate", value, "--port", QString::fromStdString(relay.device) });
    QCOMPARE(calibrate.exitStatus(), 0);
    const QString out = QString::fromStdString(calibrate.out());
    const QRegularExpression confirmed(
        QString(R"(^calibration %1 confirmed after \d+\.\d\d s\n$)").arg(byte));
    QVERIFY2(confirmed.match(out).hasMatch(), qPrintable(out));
    QVERIFY(relay.process.printed("relaysim: calibration constant " + std::to_string(byte)));
    QVERIFY(relay.process.printed("relaysim: program closed the device"));
}

void tst_Cli::calibrateNotConfirmed_data()
{
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("frames keep the old value")
        << QByteArray::fromStdString(burstsScript(std::vector<Bytes>(8, frameWithCalibration(151))))
        << "the last frame carried 151";
    QTest::newRow("no frame") << QByteArray() << "no frame came";
}

// A device that takes the byte and never answers with it: after the timeout, what was last
// seen, status 1.
void tst_Cli::calibrateNotConfirmed()
{
    QFETCH(QByteArray, frames);
    QFETCH(QString, outcome);

    Relay relay(Relay::playing(), "expect 2a\n" + frames.toStdString());
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess calibrate = cli(
        { "calibrate", "42", "--port", QString::fromStdString(relay.device), "--timeout", "1.5" });
    QCOMPARE(calibrate.exitStatus(), 1);
    QCOMPARE(QString::fromStdString(calibrate.out()),
        "calibration 42 not confirmed within 1.5 s: " + outcome + "\n");
    // The byte went out: the script's expect took it.
    relay.process.stop();
    QCOMPARE(relay.process.exitStatus(), 0);
}

void tst_Cli::calibrateBadValue_data()
{
    QTest::addColumn<QString>("text");

    for (const RejectedCalibrationText &rejected : rejectedCalibrationTexts)
        QTest::newRow(rejected.row) << QString::fromUtf8(rejected.text);
}

// The window's message, status 2, and the port is not even opened: the device named here is
// absent, and opening it would fail with status 1 and its own message.
void tst_Cli::calibrateBadValue()
{
    QFETCH(QString, text);

    ChildProcess calibrate = cli({ "calibrate", text, "--port", "/nonexistent/relay" });
    QCOMPARE(calibrate.exitStatus(), 2);
    QCOMPARE(
        QString::fromStdString(calibrate.err()), "'" + text + "' is not a valid integer value\n");
    QVERIFY2(calibrate.out().empty(), calibrate.out().c_str());
}

void tst_Cli::openFailure_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("message");

    const QString absent = "Error accessing specified device (Error: 2) \n";
    // <file> stands for a plain file made by the test.
    QTest::newRow("absent path") << QStringList { "watch", "--port", "/nonexistent/relay" }
                                 << QStringList() << absent;
    QTest::newRow("COM name") << QStringList { "watch", "--port", "COM250" } << QStringList()
                              << absent;
    QTest::newRow("Com1 named in the environment")
        << QStringList { "watch" } << QStringList { "RELAYMON_COM1=/nonexistent/com1" } << absent;
    QTest::newRow("calibrate") << QStringList { "calibrate", "151", "--port", "/nonexistent/relay" }
                               << QStringList() << absent;
    QTest::newRow("not a character device") << QStringList { "watch", "--port",
        "<file>" } << QStringList() << "Invalid device handle, access denied (Error: -1) \n";
}

// The window's message on standard error, status 1, nothing on standard output.
void tst_Cli::openFailure()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, environment);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("plain"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    args.replaceInStrings("<file>", file.fileName());
    std::vector<std::string> variables;
    for (const QString &variable : environment)
        variables.push_back(variable.toStdString());

    ChildProcess watch = cli(args, variables);
    QCOMPARE(watch.exitStatus(), 1);
    QCOMPARE(QString::fromStdString(watch.err()), message);
    QVERIFY2(watch.out().empty(), watch.out().c_str());
}

// A second program cannot take the port that a watch holds, and gets the window's message.
void tst_Cli::portHeld()
{
    Relay relay({ "--period", "50" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    const QString port = QString::fromStdString(relay.device);
    ChildProcess first = cli({ "watch", "--port", port });
    QVERIFY(
        first.outputShows([](const std::vector<std::string> &lines) { return !lines.empty(); }));

    ChildProcess second = cli({ "calibrate", "151", "--port", port });
    QCOMPARE(second.exitStatus(), 1);
    QCOMPARE(second.err(), std::string("Error accessing specified device (Error: 16) \n"));
    first.stop();
    QCOMPARE(first.exitStatus(), 0);
}

void tst_Cli::stopSignal_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT (Ctrl-C)") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// A stop signal while frames arrive: the port is closed, every line printed is whole, status 0.
// The lines reach the pipe as they are written: three are read before the signal is sent.
void tst_Cli::stopSignal()
{
    QFETCH(int, signal);

    Relay relay({ "--period", "50" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch = cli({ "watch", "--port", QString::fromStdString(relay.device) });
    QVERIFY(
        watch.outputShows([](const std::vector<std::string> &lines) { return lines.size() >= 3; }));
    watch.stop(signal);
    QCOMPARE(watch.exitStatus(), 0);
    QVERIFY2(watch.err().empty(), watch.err().c_str());
    QVERIFY(watch.out().back() == '\n');
    QVERIFY(relay.process.printed("relaysim: program closed the device"));
}

// The device goes away while watching: a message, status 1.
void tst_Cli::deviceGone()
{
    Relay relay({ "--script", "-", "--linger", "0" },
        burstsScript({ frameWithCalibration(1), frameWithCalibration(2) }));
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch = cli({ "watch", "--port", QString::fromStdString(relay.device) });
    QCOMPARE(relay.process.exitStatus(), 0);
    QCOMPARE(watch.exitStatus(), 1);
    QCOMPARE(watch.err(), "relaymon-cli: the device " + relay.device + " has gone\n");
    QCOMPARE(watch.outLines().size(), std::size_t(2)); // the header and the second frame
}

// The reader of the output goes away (watch | head): the watch ends quietly, port closed,
// status 0.
void tst_Cli::readerGone()
{
    Relay relay({ "--period", "50" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch = cli({ "watch", "--port", QString::fromStdString(relay.device) });
    QVERIFY(
        watch.outputShows([](const std::vector<std::string> &lines) { return lines.size() >= 2; }));
    watch.closeOut();
    QCOMPARE(watch.exitStatus(), 0);
    QVERIFY2(watch.err().empty(), watch.err().c_str());
    QVERIFY(relay.process.printed("relaysim: program closed the device"));
}

void tst_Cli::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("no command") << QStringList() << "a command is needed";
    QTest::newRow("unknown command") << QStringList { "read" } << "unknown command 'read'";
    QTest::newRow("unknown option") << QStringList { "watch", "--cont", "3" } << "--cont";
    QTest::newRow("count of zero") << QStringList { "watch", "--count", "0" } << "--count";
    QTest::newRow("seconds not a number")
        << QStringList { "watch", "--seconds", "1e3" } << "--seconds";
    QTest::newRow("unknown format") << QStringList { "watch", "--format", "xml" } << "--format";
    QTest::newRow("port without a name") << QStringList { "watch", "--port" } << "--port";
    QTest::newRow("watch with a value") << QStringList { "watch", "151" } << "151";
    QTest::newRow("calibrate without a value") << QStringList { "calibrate" } << "VALUE";
    QTest::newRow("calibrate with two values") << QStringList { "calibrate", "1", "2" } << "VALUE";
    QTest::newRow("an option of the other command")
        << QStringList { "calibrate", "151", "--raw" } << "--raw";
    QTest::newRow("ports with a port")
        << QStringList { "ports", "--port", "COM1" } << "ports takes nothing more, not '--port'";
}

// Bad usage: a complaint and the usage on standard error, status 2, nothing opened.
void tst_Cli::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, complaint);

    ChildProcess run = cli(args, { "RELAYMON_COM1=/nonexistent/com1" });
    QCOMPARE(run.exitStatus(), 2);
    const QString err = QString::fromStdString(run.err());
    QVERIFY2(err.startsWith("relaymon-cli: ") && err.contains(complaint), qPrintable(err));
    QVERIFY2(err.contains("Usage: relaymon-cli watch"), qPrintable(err));
    QVERIFY2(run.out().empty(), run.out().c_str());
}

void tst_Cli::helpAndVersion()
{
    ChildProcess help = cli({ "--help" });
    QCOMPARE(help.exitStatus(), 0);
    QVERIFY2(help.out().rfind("Usage: relaymon-cli watch", 0) == 0, help.out().c_str());
    QVERIFY(help.err().empty());

    ChildProcess version = cli({ "--version" });
    QCOMPARE(version.exitStatus(), 0);
    QCOMPARE(version.out(), std::string("relaymon-cli " RELAYMON_VERSION "\n"));
}

// The ports present, as the port list has them, one a line; nothing else is opened or needed.
void tst_Cli::ports()
{
    ChildProcess run = cli({ "ports" }, { "RELAYMON_COM1=/nonexistent/com1" });
    QCOMPARE(run.exitStatus(), 0);
    QVERIFY2(run.err().empty(), run.err().c_str());
    const std::string problem = portListProblem(run.out(), "/dev/");
    QVERIFY2(problem.empty(), problem.c_str());
    QCOMPARE(QString::fromStdString(run.out()), QString::fromStdString(portListText(listPorts())));

    ChildProcess help = cli({ "ports", "--help" });
    QCOMPARE(help.exitStatus(), 0);
    QVERIFY2(help.out().find("\nports       lists the serial ports present") != std::string::npos,
        help.out().c_str());
}

QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
