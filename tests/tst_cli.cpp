// SPDX-License-Identifier: MIT
// relaymon-cli as a child process, watching and calibrating relaysim on its pseudo-terminal.
#include <QtTest>

#include "CalibrationTexts.h"
#include "ChildProcess.h"
#include "PortList.h"
#include "PortListText.h"
#include "PtyPair.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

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

ChildProcess cliWith(const QStringList &args, const ChildProcess::Setup &setup)
{
    std::vector<std::string> argv;
    for (const QString &arg : args)
        argv.push_back(arg.toStdString());
    return ChildProcess(RELAYMON_CLI_PATH, argv, setup);
}

ChildProcess cli(const QStringList &args, const std::vector<std::string> &environment = {})
{
    return cliWith(args, { {}, environment, limitMs });
}

// A descriptor of the test's, closed when the test leaves.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd = -1)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

// The calibration constants relaysim took, in order, once it has ended.
QStringList constantsTaken(Relay &relay)
{
    relay.process.stop();
    relay.process.exitStatus();
    QStringList constants;
    const std::string prefix = "relaysim: calibration constant ";
    for (const std::string &line : relay.process.outLines()) {
        if (line.rfind(prefix, 0) == 0)
            constants << QString::fromStdString(line.substr(prefix.size()));
    }
    return constants;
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

// An ISO 8601 time stamp with milliseconds that ends in the offset given ("Z" for UTC, or
// "+03:00") and names an instant within ten minutes of now.
bool isTimestamp(const QString &text, const QString &offset)
{
    static const QRegularExpression form(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)");
    const QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    return form.match(text).hasMatch() && text.endsWith(offset) && when.isValid()
        && qAbs(when.secsTo(QDateTime::currentDateTimeUtc())) < 600;
}

// A zone of fixed offset for the child, so that its local time is known: three hours east.
const std::vector<std::string> threeHoursEast { "TZ=<+03>-3" };

// The throwaway user that the unprivileged runs take, and the group its user entry gives it.
constexpr long throwawayUser = 65534;

// relaymon-cli where the throwaway user may run it: a copy in a folder of its own under /tmp.
// The build may lie below a folder only its owner may enter (a clone in a private temporary
// folder, a home directory), where that user's exec would fail with 127.
const std::string &cliForAnyUser()
{
    static const struct Copy {
        std::string folder;
        std::string path;
        Copy()
        {
            char name[] = "/tmp/relaymon-cli-XXXXXX";
            if (!::mkdtemp(name))
                return;
            folder = name;
            path = folder + "/relaymon-cli";
            std::error_code failed;
            std::filesystem::copy_file(RELAYMON_CLI_PATH, path, failed);
            if (failed || ::chmod(name, 0755) != 0 || ::chmod(path.c_str(), 0755) != 0)
                path.clear();
        }
        ~Copy()
        {
            if (!folder.empty()) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        }
    } copy;
    return copy.path;
}

// The sanitizers' options for that user's run, in the sanitizer builds: a suppressions file
// below the build is copied beside the copy of relaymon-cli, where the user may read it (a
// sanitizer that cannot read it ends the program at once), and reports go to standard error,
// which the test compares, instead of a folder below the build.
std::vector<std::string> sanitizerOptionsForAnyUser()
{
    std::vector<std::string> environment;
    const std::filesystem::path folder = std::filesystem::path(cliForAnyUser()).parent_path();
    for (const char *name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" }) {
        const char *value = std::getenv(name);
        if (!value || folder.empty())
            continue;
        std::string options;
        std::string option;
        std::istringstream in(value);
        // Options are separated by spaces or colons.
        while (std::getline(in, option, ' ')) {
            std::istringstream parts(option);
            std::string part;
            while (std::getline(parts, part, ':')) {
                if (part.rfind("log_path=", 0) == 0 || part.empty())
                    continue;
                if (part.rfind("suppressions=", 0) == 0) {
                    const std::filesystem::path original = part.substr(13);
                    const std::filesystem::path copy
                        = folder / (std::string(name) + "-" + original.filename().string());
                    std::error_code failed;
                    std::filesystem::copy_file(
                        original, copy, std::filesystem::copy_options::overwrite_existing, failed);
                    ::chmod(copy.c_str(), 0644);
                    part = "suppressions=" + copy.string();
                }
                options += (options.empty() ? "" : ":") + part;
            }
        }
        environment.push_back(std::string(name) + "=" + options);
    }
    return environment;
}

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

// Whether process pid has the device open as its standard input.
bool holdsAsInput(pid_t pid, const std::string &devicePath)
{
    char target[256];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 && devicePath == std::string(target, std::size_t(n));
}

} // namespace

class tst_Cli : public QObject {
    Q_OBJECT

private slots:
    void columns_data();
    void columns();
    void timestamps_data();
    void timestamps();
    void countLeavesOutShortAndFirstBursts();
    void secondsWithoutTraffic();
    void rawShowsShortBursts_data();
    void rawShowsShortBursts();
    void byteOrderMark_data();
    void byteOrderMark();
    void calibrateConfirmed_data();
    void calibrateConfirmed();
    void calibrateNotConfirmed_data();
    void calibrateNotConfirmed();
    void calibrateStoppedLine();
    void calibrateStopped();
    void calibrateDeviceGone_data();
    void calibrateDeviceGone();
    void calibrateOutOfRange_data();
    void calibrateOutOfRange();
    void calibrateBadValue_data();
    void calibrateBadValue();
    void openFailure_data();
    void openFailure();
    void portHeld();
    void portLockedByALiveProgram();
    void permissionDenied_data();
    void permissionDenied();
    void portInUseNamesItsHolder_data();
    void portInUseNamesItsHolder();
    void silentPort();
    void stopSignal_data();
    void stopSignal();
    void ignoredStopSignal_data();
    void ignoredStopSignal();
    void stalledOutput_data();
    void stalledOutput();
    void closedStandardDescriptors_data();
    void closedStandardDescriptors();
    void rowsAsTheyCome();
    void deviceGone_data();
    void deviceGone();
    void deviceReplacedAtItsPath();
    void readerGone();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void usage_data();
    void usage();
    void limitsAccepted_data();
    void limitsAccepted();
    void helpAndVersion();
    void ports();
    void reconnect_data();
    void reconnect();
    void reconnectTakesWhatStandsThere();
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
// frame, the first after opening, which is never shown. The test plays the device: the first
// frame once the cli has set its line up, then the known frame again and again until the cli
// has ended. A cli held up after its open reads more than the first frame in that first burst;
// every burst after it begins with the known frame, however the bursts are cut.
void tst_Cli::columns()
{
    QFETCH(Bytes, frame);
    QFETCH(Fields, expected);

    for (const QString format : { "csv", "jsonl" }) {
        PtyPair device;
        ChildProcess watch = cli({ "watch", "--port", QString::fromStdString(device.devicePath()),
                                     "--format", format, "--count", "1" },
            threeHoursEast);
        // The line's settings are the cli's; the device's end sees them.
        QVERIFY(QTest::qWaitFor(
            [&] {
                termios line {};
                return ::tcgetattr(device.masterFd(), &line) == 0 && !(line.c_lflag & ECHO);
            },
            limitMs));
        QVERIFY(device.send(frameWithCalibration(1)));
        int status = ChildProcess::noStatus;
        QDeadlineTimer ended(limitMs);
        while (status == ChildProcess::noStatus && !ended.hasExpired()) {
            QVERIFY(device.send(frame));
            status = watch.exitStatus(300);
        }
        QCOMPARE(status, 0);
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
        QVERIFY2(isTimestamp(record["timestamp"], "+03:00"), qPrintable(record["timestamp"]));
        for (auto value = expected.begin(); value != expected.end(); ++value)
            QCOMPARE(record[value.key()], inFormat(format, value.value()));
    }
}

void tst_Cli::timestamps_data()
{
    QTest::addColumn<QString>("zone"); // TZ of relaymon-cli
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("offset");

    QTest::newRow("local, east") << "<+03>-3" << QStringList() << "+03:00";
    QTest::newRow("local, west, half hours") << "<-0530>5:30" << QStringList() << "-05:30";
    QTest::newRow("local in a zone of UTC") << "UTC0" << QStringList() << "+00:00";
    QTest::newRow("--utc") << "<+03>-3" << QStringList { "--utc" } << "Z";
    QTest::newRow("--utc, jsonl") << "<-0530>5:30" << QStringList { "--utc", "--format", "jsonl" }
                                  << "Z";
}

// Local time with the offset of the zone by default, UTC with --utc; either names the instant
// the burst came. Changes of offset within a log are the record library's, tested there.
void tst_Cli::timestamps()
{
    QFETCH(QString, zone);
    QFETCH(QStringList, options);
    QFETCH(QString, offset);

    Relay relay(
        Relay::playing(), burstsScript({ frameWithCalibration(1), frameWithCalibration(2) }));
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch = cli(
        QStringList { "watch", "--port", QString::fromStdString(relay.device), "--count", "1" }
            + options,
        { "TZ=" + zone.toStdString() });
    QCOMPARE(watch.exitStatus(), 0);
    const QString format = options.contains("jsonl") ? "jsonl" : "csv";
    QStringList header;
    QString problem;
    const QList<Fields> records = parseRecords(format, watch.outLines(), &header, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(records.size(), 1);
    QVERIFY2(isTimestamp(records[0]["timestamp"], offset), qPrintable(records[0]["timestamp"]));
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
                                 "--count", "1", "--format", format, "--utc" },
        threeHoursEast);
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
    QVERIFY(isTimestamp(shortOne["timestamp"], "Z"));
    for (const QString &column : allColumns.mid(1))
        QCOMPARE(shortOne[column], inFormat(format, QString()));

    const Fields &frameOne = records[1];
    QCOMPARE(
        frameOne["dump"], QString(",163,01,16,00,02,00,250,00,190,00,50,00,00,00,02,00,00,02"));
    QCOMPARE(frameOne["calibration"], inFormat(format, "02"));
}

void tst_Cli::byteOrderMark_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("marked");

    QTest::newRow("plain") << QStringList() << false;
    QTest::newRow("--bom") << QStringList { "--bom" } << true;
    QTest::newRow("--bom twice, with --raw") << QStringList { "--bom", "--raw", "--bom" } << true;
}

// --bom starts the CSV with the UTF-8 byte-order mark, once, right before the header; the rows
// after it are as without it.
void tst_Cli::byteOrderMark()
{
    QFETCH(QStringList, options);
    QFETCH(bool, marked);

    Relay relay(Relay::playing(),
        burstsScript(
            { frameWithCalibration(1), frameWithCalibration(2), frameWithCalibration(3) }));
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch = cli(
        QStringList { "watch", "--port", QString::fromStdString(relay.device), "--count", "2" }
        << options);
    QCOMPARE(watch.exitStatus(), 0);
    QVERIFY2(watch.err().empty(), watch.err().c_str());

    const std::string mark = "\xEF\xBB\xBF";
    std::string out = watch.out();
    QCOMPARE(out.rfind(mark, 0) == 0, marked);
    if (marked)
        out.erase(0, mark.size());
    QCOMPARE(out.find(mark), std::string::npos);
    QStringList columns = allColumns;
    if (options.contains("--raw"))
        columns << "dump";
    QVERIFY2(out.rfind(columns.join(',').toStdString() + "\n", 0) == 0, out.c_str());
    std::size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    QCOMPARE(lines, std::size_t(3));
}

void tst_Cli::calibrateConfirmed_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("outcome"); // a pattern for the whole output

    const QString confirmed = R"(^calibration %1 confirmed after \d+\.\d\d s\n$)";
    const QString alreadyHad = "^the relay already had %1; sent again, still %1\n$";
    QTest::newRow("hex") << "0x2A" << 42 << confirmed.arg(42);
    QTest::newRow("largest byte, hex") << "0xFF" << 255 << confirmed.arg(255);
    QTest::newRow("smallest byte, negative") << "-128" << 128 << confirmed.arg(128);
    // The model starts at 151.
    QTest::newRow("negative, not taken for an option") << "-105" << 151 << alreadyHad.arg(151);
    QTest::newRow("hex after $, as a quoted '$97' passes it")
        << "$97" << 151 << alreadyHad.arg(151);
}

// relaysim takes every byte it receives as its calibration constant and sends it back in the
// next frames. The byte goes out once, after the first frame has shown what the relay had.
void tst_Cli::calibrateConfirmed()
{
    QFETCH(QString, value);
    QFETCH(int, byte);
    QFETCH(QString, outcome);

    Relay relay({ "--period", "50" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess calibrate
        = cli({ "calibrate", value, "--port", QString::fromStdString(relay.device) });
    QCOMPARE(calibrate.exitStatus(), 0);
    const QString out = QString::fromStdString(calibrate.out());
    QVERIFY2(QRegularExpression(outcome).match(out).hasMatch(), qPrintable(out));
    QVERIFY(relay.process.printed("relaysim: program closed the device"));
    QCOMPARE(constantsTaken(relay), QStringList { QString::number(byte) });
}

void tst_Cli::calibrateNotConfirmed_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome"); // a pattern for the whole output
    QTest::addColumn<int>("relayStatus"); // 1: the script's expect got no byte

    const auto frames = [](std::initializer_list<int> constants) {
        std::vector<Bytes> bursts;
        for (int constant : constants)
            bursts.push_back(frameWithCalibration(std::uint8_t(constant)));
        return QByteArray::fromStdString(burstsScript(bursts));
    };
    // The first frame after opening is never used; the second shows what the relay has.
    const QByteArray known151 = frames({ 151, 151 });
    const QString confirmed = R"(^calibration 42 confirmed after \d+\.\d\d s\n$)";
    QTest::newRow("takes the byte and answers with it")
        << "42" << known151 + "expect 2a\n" + frames({ 42, 42, 42 }) << 0 << confirmed << 0;
    QTest::newRow("answers a frame late")
        << "42" << known151 + "expect 2a\n" + frames({ 151, 42, 42 }) << 0 << confirmed << 0;
    QTest::newRow("ignores the byte, goes on with 151")
        << "42" << known151 + "expect 2a\n" + frames({ 151, 151, 151, 151, 151, 151, 151, 151 })
        << 1 << "^calibration 42 not confirmed within 1.5 s: the last frame carried 151\n$" << 0;
    QTest::newRow("ignores the byte, and had that value")
        << "151" << known151 + "expect 97\n" + frames({ 151, 151, 151 }) << 0
        << "^the relay already had 151; sent again, still 151\n$" << 0;
    QTest::newRow("had the value before the byte only")
        << "42" << frames({ 151, 42 }) + "expect 2a\n" + frames({ 151, 151, 151, 151, 151, 151 })
        << 1 << "^calibration 42 not confirmed within 1.5 s: the last frame carried 151\n$" << 0;
    QTest::newRow("no frame after the byte")
        << "42" << known151 + "expect 2a\n"
        << 1 << "^calibration 42 not confirmed within 1.5 s: no frame came after the byte\n$" << 0;
    QTest::newRow("no frame: nothing sent")
        << "42" << QByteArray("wait 2500\nexpect 2a\n") << 1
        << "^calibration 42 not sent: no frame came within 1.5 s\n$" << 1;
    QTest::newRow("bursts too short for a frame: nothing sent")
        << "42"
        << QByteArray::fromStdString(burstsScript({ { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 } }))
            + "wait 2500\nexpect 2a\n"
        << 1 << "^calibration 42 not sent: no frame came within 1.5 s\n$" << 1;
}

// Only a frame that began after the byte went out confirms it; a relay that ignores the byte
// is never taken for one that took it. relaysim's expect shows whether the byte arrived.
void tst_Cli::calibrateNotConfirmed()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, script);
    QFETCH(int, status);
    QFETCH(QString, outcome);
    QFETCH(int, relayStatus);

    Relay relay(Relay::playing(), script.toStdString());
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess calibrate = cli(
        { "calibrate", value, "--port", QString::fromStdString(relay.device), "--timeout", "1.5" });
    const int exitStatus = calibrate.exitStatus();
    QVERIFY2(calibrate.err().empty(), calibrate.err().c_str());
    QCOMPARE(exitStatus, status);
    const QString out = QString::fromStdString(calibrate.out());
    QVERIFY2(QRegularExpression(outcome).match(out).hasMatch(), qPrintable(out));
    if (relayStatus == 0)
        relay.process.stop();
    QCOMPARE(relay.process.exitStatus(), relayStatus);
}

// A line that does not take the byte (output held, as by CTS low; here the pseudo-terminal
// stopped with tcflow before relaymon-cli opens it): calibrate says so after the write limit
// and ends with status 1. The relay takes nothing, then or later.
void tst_Cli::calibrateStoppedLine()
{
    Relay relay({ "--period", "50" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    {
        const Descriptor line(::open(relay.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        QVERIFY(line.fd >= 0);
        QCOMPARE(::tcflow(line.fd, TCOOFF), 0);
    }
    ChildProcess calibrate
        = cli({ "calibrate", "42", "--port", QString::fromStdString(relay.device) });
    QCOMPARE(calibrate.exitStatus(), 1);
    QCOMPARE(calibrate.out(),
        std::string("calibration 42 not sent: the line did not take the byte within 1.5 s\n"));
    {
        const Descriptor line(::open(relay.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        QVERIFY(line.fd >= 0);
        QCOMPARE(::tcflow(line.fd, TCOON), 0);
    }
    QCOMPARE(constantsTaken(relay), QStringList());
}

// A stop signal before the relay's constant is known: nothing is sent, status 1.
void tst_Cli::calibrateStopped()
{
    Relay relay(Relay::playing(), "wait 2000\nexpect 2a\n");
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess calibrate = cli(
        { "calibrate", "42", "--port", QString::fromStdString(relay.device), "--timeout", "60" });
    QVERIFY(relay.process.printed("relaysim: program opened the device"));
    calibrate.stop();
    QCOMPARE(calibrate.exitStatus(), 1);
    QCOMPARE(calibrate.out(), std::string("calibration 42 not sent: stopped\n"));
    // The script's expect got nothing.
    QCOMPARE(relay.process.exitStatus(), 1);
    QVERIFY2(
        relay.process.err().find("got nothing") != std::string::npos, relay.process.err().c_str());
}

void tst_Cli::calibrateDeviceGone_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("stopLine"); // the line stopped (tcflow) before calibrate opens it
    QTest::addColumn<QString>("outcome"); // <link> for the device's path

    const auto frame = [](int constant) {
        return "send " + QByteArray::fromStdString(hexOf(frameWithCalibration(constant))) + "\n";
    };
    // The first frame after opening is never used; the second shows what the relay has, and the
    // byte goes 60 ms after it began, when the burst gate closes.
    const QByteArray known151 = frame(151) + "wait 300\n" + frame(151);
    const QString sent = "calibration 42 sent, not confirmed: the device <link> has gone\n";
    const QString notSent = "calibration 42 not sent: the device <link> has gone\n";
    QTest::newRow("goes right after taking the byte") << known151 + "expect 2a\nunplug 60000\n"
                                                      << false << sent;
    // Gone while the burst after the first (never used) is still coming in, half a frame:
    // calibrate has had no frame to send the byte after, however late relaysim pulls the device
    // out. Pulled out right after a whole frame, it would race the byte sent when the gate closes.
    const Bytes whole = frameWithCalibration(151);
    const Bytes half(whole.begin(), whole.begin() + 9);
    const QByteArray goneMidBurst = frame(151) + "wait 300\nsend "
        + QByteArray::fromStdString(hexOf(half)) + "\nunplug 60000\n";
    QTest::newRow("goes before the byte") << goneMidBurst << false << notSent;
    // The byte handed to the port and held in the driver by the stopped line (its limit is 1.5
    // s) when the device goes: it never went out.
    QTest::newRow("goes while the line holds the byte") << known151 + "wait 500\nunplug 60000\n"
                                                        << true << notSent;
}

// The device goes while calibrating (relaysim's script pulls it out): the line says whether the
// byte went out, since a relay that took it has the new value though no frame confirmed it;
// status 1.
void tst_Cli::calibrateDeviceGone()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, stopLine);
    QFETCH(QString, outcome);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("relay");
    Relay relay({ "--script", "-", "--link", link.toStdString() }, script.toStdString());
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    if (stopLine) {
        const Descriptor line(::open(relay.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        QVERIFY(line.fd >= 0);
        QCOMPARE(::tcflow(line.fd, TCOOFF), 0);
    }
    ChildProcess calibrate = cli({ "calibrate", "42", "--port", link });
    QCOMPARE(calibrate.exitStatus(), 1);
    QVERIFY2(calibrate.err().empty(), calibrate.err().c_str());
    QCOMPARE(QString::fromStdString(calibrate.out()), QString(outcome).replace("<link>", link));
    QVERIFY(relay.process.printed("relaysim: device unplugged"));
    relay.process.stop();
    // The script's expect, where it has one, got the byte: one that got nothing would have
    // ended relaysim with status 1 before the unplug.
    QCOMPARE(relay.process.exitStatus(), 0);
}

void tst_Cli::calibrateOutOfRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    const QString range = " outside -128 to 255: the calibration constant is one byte\n";
    QTest::newRow("a typo: 300, which the window sends as 44") << "300"
                                                               << "'300' is" + range;
    QTest::newRow("one past the largest") << "256"
                                          << "'256' is" + range;
    QTest::newRow("one below the smallest") << "-129"
                                            << "'-129' is" + range;
    QTest::newRow("hex past a byte") << "0x100"
                                     << "'0x100' is 256," + range;
    QTest::newRow("hex the window wraps to -1, as written")
        << "0xFFFFFFFF"
        << "'0xFFFFFFFF' is 4294967295," + range;
    QTest::newRow("negative hex the window wraps to 1") << "-$FFFFFFFF"
                                                        << "'-$FFFFFFFF' is -4294967295," + range;
    QTest::newRow("largest integer") << "2147483647"
                                     << "'2147483647' is" + range;
}

// relaymon-cli's own rule: a value that fits no byte is a mistake, not a constant to cut down.
// A line naming it and the range, status 2, and the port is not even opened (the device named
// here is absent: opening it would fail with status 1 and its own message).
void tst_Cli::calibrateOutOfRange()
{
    QFETCH(QString, text);
    QFETCH(QString, message);

    ChildProcess calibrate = cli({ "calibrate", text, "--port", "/nonexistent/relay" });
    QCOMPARE(calibrate.exitStatus(), 2);
    QCOMPARE(QString::fromStdString(calibrate.err()), "relaymon-cli: " + message);
    QVERIFY2(calibrate.out().empty(), calibrate.out().c_str());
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

    // <file> stands for a plain file made by the test.
    QTest::newRow("absent path")
        << QStringList { "watch", "--port", "/nonexistent/relay" } << QStringList()
        << "relaymon-cli: cannot open /nonexistent/relay: there is no such device (Error: 2)\n";
    QTest::newRow("COM name")
        << QStringList { "watch", "--port", "COM250" } << QStringList()
        << "relaymon-cli: cannot open COM250 (/dev/ttyS249): there is no such device (Error: 2)\n";
    QTest::newRow("COM name with the colon typed after it")
        << QStringList { "watch", "--port", "COM250:" } << QStringList()
        << "relaymon-cli: cannot open COM250 (/dev/ttyS249): there is no such device (Error: 2)\n";
    QTest::newRow("Com1 named in the environment")
        << QStringList { "watch" } << QStringList { "RELAYMON_COM1=/nonexistent/com1" }
        << "relaymon-cli: cannot open Com1 (/nonexistent/com1): there is no such device (Error: "
           "2)\n";
    QTest::newRow("calibrate")
        << QStringList { "calibrate", "151", "--port", "/nonexistent/relay" } << QStringList()
        << "relaymon-cli: cannot open /nonexistent/relay: there is no such device (Error: 2)\n";
    QTest::newRow("events") << QStringList { "events", "--port", "/nonexistent/relay" }
                            << QStringList()
                            << "relaymon-cli: cannot open /nonexistent/relay: there is no such "
                               "device (Error: 2)\n";
    QTest::newRow("not a character device")
        << QStringList { "watch", "--port", "<file>" } << QStringList()
        << "relaymon-cli: cannot open <file>: it is not a serial port (not a character device) "
           "(Error: -1)\n";
    QTest::newRow("a character device that is no serial port")
        << QStringList { "watch", "--port", "/dev/null" } << QStringList()
        << "relaymon-cli: cannot open /dev/null: it does not take a serial line's settings "
           "(Inappropriate ioctl for device): is it a serial port? (Error: 25)\n";
}

// One line on standard error that names the port and the cause in words, status 1, nothing on
// standard output.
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
    message.replace("<file>", file.fileName());
    std::vector<std::string> variables;
    for (const QString &variable : environment)
        variables.push_back(variable.toStdString());

    ChildProcess watch = cli(args, variables);
    QCOMPARE(watch.exitStatus(), 1);
    QCOMPARE(QString::fromStdString(watch.err()), message);
    QVERIFY2(watch.out().empty(), watch.out().c_str());
}

// A second program cannot take the port that a watch holds, and is told which program holds it.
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
    // By its lock file, or where none could be written, in /proc.
    const QString err = QString::fromStdString(second.err());
    QVERIFY2(err.startsWith("relaymon-cli: cannot open " + port + ": it is in use")
            && err.endsWith(
                QStringLiteral("process %1 (relaymon-cli) (Error: 16)\n").arg(first.pid())),
        qPrintable(err));
    first.stop();
    QCOMPARE(first.exitStatus(), 0);
}

// Another program has taken the port's lock file and is about to open the device (lock first,
// open second): the watch is refused, named the lock file and the program, and the other
// program's lock stays exactly as it was.
void tst_Cli::portLockedByALiveProgram()
{
    if (::access("/var/lock", W_OK) != 0)
        QSKIP("no lock directory can be written here");
    PtyPair pty;
    std::string name = pty.devicePath().substr(5);
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string lockFile = "/var/lock/LCK.." + name;
    auto removeLockFile = qScopeGuard([&] { ::unlink(lockFile.c_str()); });
    ChildProcess other("/bin/sleep", { "600" });
    {
        QFile file(QString::fromStdString(lockFile));
        QVERIFY(file.open(QIODevice::NewOnly | QIODevice::WriteOnly));
        file.write(QByteArray::number(other.pid()).rightJustified(10) + '\n');
    }
    const auto lockState = [&] {
        struct stat info { };
        QFile file(QString::fromStdString(lockFile));
        if (::lstat(lockFile.c_str(), &info) != 0 || !file.open(QIODevice::ReadOnly))
            return QByteArray("no lock file");
        return file.readAll() + " inode " + QByteArray::number(qulonglong(info.st_ino)) + " at "
            + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + "."
            + QByteArray::number(qlonglong(info.st_mtim.tv_nsec));
    };
    const QByteArray before = lockState();

    ChildProcess watch
        = cli({ "watch", "--port", QString::fromStdString(pty.devicePath()), "--seconds", "3" });
    QCOMPARE(watch.exitStatus(), 1);
    QCOMPARE(watch.err(),
        "relaymon-cli: cannot open " + pty.devicePath() + ": it is in use: the lock file "
            + lockFile + " names process " + std::to_string(other.pid())
            + " (sleep) (Error: 16)\n");
    QVERIFY2(watch.out().empty(), watch.out().c_str());
    QCOMPARE(lockState(), before);
}

void tst_Cli::permissionDenied_data()
{
    QTest::addColumn<QString>("deviceGroup"); // the group the device is given, mode 0660
    QTest::addColumn<QString>("userGroup"); // the group the run has; no others
    QTest::addColumn<QString>("cause");

    QTest::newRow("not in the device's group")
        << "dialout"
        << "<own>"
        << "the device belongs to the dialout group, and you are not in it (sudo usermod -aG "
           "dialout $USER, then log in again)";
    // The user database gives the user the group, the login does not have it: as after
    // usermod -aG, before the next login.
    QTest::newRow("in the group, not in this login")
        << "<own>"
        << "dialout"
        << "the device belongs to the <own> group; you are in it, but this login is not yet: log "
           "in again (or run newgrp <own>)";
    QTest::newRow("the mode keeps every other user out")
        << "root, mode 0600"
        << "<own>"
        << "the device (crw-------, owner root, group root) lets this user neither read nor "
           "write it";
}

// A device this user may not open: the message says why, in the terms of what to do about it,
// from the device's group and mode and from the user's groups in the user database and in this
// login. Run as an unprivileged user, since root opens any device.
void tst_Cli::permissionDenied()
{
    QFETCH(QString, deviceGroup);
    QFETCH(QString, userGroup);
    QFETCH(QString, cause);
    if (::geteuid() != 0)
        QSKIP("not root: the device cannot be given to another group");
    const struct group *dialout = ::getgrnam("dialout");
    const struct passwd *throwaway = ::getpwuid(uid_t(throwawayUser));
    if (!dialout || !throwaway)
        QSKIP("no dialout group, or no user 65534, here");
    const gid_t dialoutGroup = dialout->gr_gid;
    const gid_t ownGroup = throwaway->pw_gid;
    const struct group *own = ::getgrgid(ownGroup);
    QVERIFY(own);
    const QString ownName = QString::fromUtf8(own->gr_name);
    cause.replace("<own>", ownName);

    PtyPair pty;
    const std::string path = pty.devicePath();
    if (deviceGroup == "root, mode 0600") {
        QCOMPARE(::chown(path.c_str(), 0, 0), 0);
        QCOMPARE(::chmod(path.c_str(), 0600), 0);
    } else {
        QCOMPARE(::chown(path.c_str(), 0, deviceGroup == "dialout" ? dialoutGroup : ownGroup), 0);
        QCOMPARE(::chmod(path.c_str(), 0660), 0);
    }
    ChildProcess::Setup setup { {}, sanitizerOptionsForAnyUser(), limitMs };
    setup.user = throwawayUser;
    setup.group = userGroup == "dialout" ? long(dialoutGroup) : long(ownGroup);
    QVERIFY2(!cliForAnyUser().empty(), "relaymon-cli could not be copied where any user runs it");
    ChildProcess watch(cliForAnyUser(), { "watch", "--port", path, "--seconds", "3" }, setup);
    QCOMPARE(watch.exitStatus(), 1);
    QCOMPARE(QString::fromStdString(watch.err()),
        "relaymon-cli: cannot open " + QString::fromStdString(path)
            + ": permission denied: " + cause + " (Error: 13)\n");
    QVERIFY2(watch.out().empty(), watch.out().c_str());
}

void tst_Cli::portInUseNamesItsHolder_data()
{
    QTest::addColumn<QString>("holder"); // "open": a program has the device open; "lock": its
                                         // lock file names a live program
    QTest::addColumn<bool>("unprivileged"); // relaymon-cli (and a holding program) run as 65534
    QTest::newRow("a program holds the device open") << "open" << false;
    // Another user's program is out of an unprivileged user's sight in /proc; its own is not.
    QTest::newRow("the user's own program holds it, unprivileged") << "open" << true;
    QTest::newRow("a lock file names another user's live program, unprivileged") << "lock" << true;
}

// A port in use: the message names the program that holds it, found as the open found it, by
// its lock file or in /proc. The holder is a plain program with no lock of its own (sleep,
// with the device as its input), or one whose lock stands before it opens the device.
void tst_Cli::portInUseNamesItsHolder()
{
    QFETCH(QString, holder);
    QFETCH(bool, unprivileged);
    if (unprivileged && ::geteuid() != 0)
        QSKIP("not root: the run cannot change its user (the other rows run unprivileged)");

    PtyPair pty;
    const std::string path = pty.devicePath();
    if (unprivileged)
        QCOMPARE(::chown(path.c_str(), uid_t(throwawayUser), gid_t(throwawayUser)), 0);
    ChildProcess::Setup asUser { {}, {}, limitMs };
    if (unprivileged) {
        asUser.environment = sanitizerOptionsForAnyUser();
        asUser.user = throwawayUser;
    }

    std::optional<ChildProcess> other;
    std::string lockFile;
    auto removeLockFile = qScopeGuard([&] {
        if (!lockFile.empty())
            ::unlink(lockFile.c_str());
    });
    QString cause;
    if (holder == "open") {
        other.emplace(
            "/bin/sh", std::vector<std::string> { "-c", "exec sleep 600 < " + path }, asUser);
        QTRY_VERIFY(holdsAsInput(other->pid(), path));
        cause = QStringLiteral("it is in use by process %1 (sleep)").arg(other->pid());
    } else {
        lockFile = lockFileOf(path);
        if (lockFile.empty())
            QSKIP("no lock directory can be written here");
        other.emplace("/bin/sleep", std::vector<std::string> { "600" });
        QFile file(QString::fromStdString(lockFile));
        QVERIFY(file.open(QIODevice::NewOnly | QIODevice::WriteOnly));
        file.write(QByteArray::number(other->pid()).rightJustified(10) + '\n');
        file.close();
        cause = QStringLiteral("it is in use: the lock file %1 names process %2 (sleep)")
                    .arg(QString::fromStdString(lockFile))
                    .arg(other->pid());
    }

    QVERIFY2(!cliForAnyUser().empty(), "relaymon-cli could not be copied where any user runs it");
    ChildProcess watch(unprivileged ? cliForAnyUser() : std::string(RELAYMON_CLI_PATH),
        { "watch", "--port", path, "--seconds", "3" }, asUser);
    QCOMPARE(watch.exitStatus(), 1);
    QCOMPARE(QString::fromStdString(watch.err()),
        "relaymon-cli: cannot open " + QString::fromStdString(path) + ": " + cause
            + " (Error: 16)\n");
    QVERIFY2(watch.out().empty(), watch.out().c_str());
}

// A port where nothing arrives: a note on standard error that says so, once however long the
// run goes on; standard output as ever, and nothing sent. Watch, events and calibrate run side
// by side, each on a silent line of its own, with a watch of a live relaysim that gets no note.
// The test waits for each note, and asserts no time: a watch that runs past two notes' time
// shows that the note is not given again.
void tst_Cli::silentPort()
{
    const auto noteFor = [](const std::string &port) {
        return "relaymon-cli: nothing has come from " + port
            + " for 5 s: is the relay connected and powered?\n";
    };
    const ChildProcess::Setup patient { {}, {}, 3 * limitMs };
    PtyPair watched, evented, calibrated;
    Relay relay({ "--period", "200" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch = cliWith(
        { "watch", "--port", QString::fromStdString(watched.devicePath()), "--seconds", "12" },
        patient);
    ChildProcess events
        = cliWith({ "events", "--port", QString::fromStdString(evented.devicePath()) }, patient);
    ChildProcess calibrate
        = cliWith({ "calibrate", "151", "--port", QString::fromStdString(calibrated.devicePath()),
                      "--timeout", "600" },
            patient);
    ChildProcess live = cliWith(
        { "watch", "--port", QString::fromStdString(relay.device), "--seconds", "7" }, patient);

    QVERIFY2(events.errShows(noteFor(evented.devicePath())), events.err().c_str());
    events.stop();
    QCOMPARE(events.exitStatus(), 0);
    QCOMPARE(events.err(), noteFor(evented.devicePath()));
    QCOMPARE(events.outLines().size(), std::size_t(1)); // the header
    QVERIFY2(events.out().rfind("timestamp,flag,change,", 0) == 0, events.out().c_str());

    QVERIFY2(calibrate.errShows(noteFor(calibrated.devicePath())), calibrate.err().c_str());
    calibrate.stop();
    QCOMPARE(calibrate.exitStatus(), 1);
    QCOMPARE(calibrate.err(), noteFor(calibrated.devicePath()));
    QCOMPARE(calibrate.out(), std::string("calibration 151 not sent: stopped\n"));

    QCOMPARE(watch.exitStatus(), 0);
    QCOMPARE(watch.err(), noteFor(watched.devicePath()));
    QCOMPARE(watch.outLines().size(), std::size_t(1)); // the header

    QCOMPARE(live.exitStatus(), 0);
    QVERIFY2(live.err().empty(), live.err().c_str());
    QVERIFY2(live.outLines().size() > 10, live.out().c_str());
    // Nothing reached the silent lines.
    for (PtyPair *line : { &watched, &evented, &calibrated })
        QCOMPARE(line->receive(100), Bytes {});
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

void tst_Cli::ignoredStopSignal_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGHUP under nohup") << SIGHUP;
    QTest::newRow("SIGINT in a shell's background job") << SIGINT;
}

// A stop signal that was ignored when the watch started stays ignored: the watch goes on
// printing frames, and ends on SIGTERM as usual.
void tst_Cli::ignoredStopSignal()
{
    QFETCH(int, signal);

    Relay relay({ "--period", "50" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess::Setup setup { {}, {}, limitMs };
    setup.ignoredSignals = { signal };
    ChildProcess watch
        = cliWith({ "watch", "--port", QString::fromStdString(relay.device) }, setup);
    QVERIFY(
        watch.outputShows([](const std::vector<std::string> &lines) { return lines.size() >= 3; }));
    watch.stop(signal);
    const std::size_t before = watch.outLines().size();
    QVERIFY2(watch.outputShows(
                 [&](const std::vector<std::string> &lines) { return lines.size() >= before + 3; }),
        "the watch ended on a signal that was ignored");
    watch.stop(SIGTERM);
    QCOMPARE(watch.exitStatus(), 0);
    QVERIFY2(watch.err().empty(), watch.err().c_str());
}

void tst_Cli::stalledOutput_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<int>("signal");

    QTest::newRow("FIFO nobody reads, SIGTERM") << false << SIGTERM;
    QTest::newRow("FIFO nobody reads, Ctrl-C") << false << SIGINT;
    QTest::newRow("terminal held (Ctrl-S), SIGTERM") << true << SIGTERM;
    QTest::newRow("terminal held (Ctrl-S), Ctrl-C") << true << SIGINT;
}

// watch --raw > fifo with a reader that never reads, or on a terminal whose output is held: the
// output takes nothing from the first line on. A stop signal still ends the watch with status 0,
// and the port and its lock are free again. The terminal is left as the shell would have it:
// not made non-blocking.
void tst_Cli::stalledOutput()
{
    QFETCH(bool, terminal);
    QFETCH(int, signal);

    Relay relay({ "--period", "50" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    const QString port = QString::fromStdString(relay.device);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Descriptor reader;
    Descriptor output;
    if (terminal) {
        reader.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(reader.fd >= 0 && ::grantpt(reader.fd) == 0 && ::unlockpt(reader.fd) == 0);
        output.fd = ::open(::ptsname(reader.fd), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(output.fd >= 0);
        QCOMPARE(::tcflow(output.fd, TCOOFF), 0);
    } else {
        const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        reader.fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        output.fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(reader.fd >= 0 && output.fd >= 0);
        // Filled up through a writer of its own, so that the watch's first line finds no room.
        const Descriptor filler(::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        const std::string block(4096, 'x');
        while (::write(filler.fd, block.data(), block.size()) > 0) { }
    }
    ChildProcess::Setup setup { {}, {}, limitMs };
    setup.output = output.fd;
    ChildProcess watch = cliWith({ "watch", "--raw", "--port", port }, setup);
    QVERIFY(relay.process.printed("relaysim: program opened the device"));

    watch.stop(signal);
    QCOMPARE(watch.exitStatus(), 0);
    QVERIFY(relay.process.printed("relaysim: program closed the device"));
    ChildProcess again = cli({ "watch", "--port", port, "--count", "1" });
    QCOMPARE(again.exitStatus(), 0);
    if (terminal)
        QVERIFY(!(::fcntl(output.fd, F_GETFL) & O_NONBLOCK));
}

void tst_Cli::closedStandardDescriptors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<int>>("closed");
    QTest::addColumn<bool>("outputFull"); // standard output is /dev/full: every write fails
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("constants");

    const QStringList watch { "watch", "--count", "2" };
    QTest::newRow("output closed (>&-)")
        << watch << QList<int> { 1 } << false << 0 << QStringList();
    // No header: the first line to fail is a frame's, so relaysim has seen the device open.
    QTest::newRow("error closed (2>&-), the output failing") << QStringList { "watch", "--format",
        "jsonl" } << QList<int> { 2 } << true << 1 << QStringList();
    QTest::newRow("all three closed")
        << watch << QList<int> { 0, 1, 2 } << false << 0 << QStringList();
    QTest::newRow("calibrate, output closed")
        << QStringList { "calibrate", "42" } << QList<int> { 1 } << false << 0
        << QStringList { "42" };
}

// Started with standard descriptors closed, relaymon-cli prints nothing into the port: the
// relay takes no calibration constant but the one calibrate sends.
void tst_Cli::closedStandardDescriptors()
{
    QFETCH(QStringList, args);
    QFETCH(QList<int>, closed);
    QFETCH(bool, outputFull);
    QFETCH(int, status);
    QFETCH(QStringList, constants);

    Relay relay({ "--period", "50" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    const Descriptor full(outputFull ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1);
    ChildProcess::Setup setup { {}, {}, limitMs };
    setup.closed.assign(closed.begin(), closed.end());
    setup.output = full.fd;
    ChildProcess run = cliWith(args << "--port" << QString::fromStdString(relay.device), setup);
    QCOMPARE(run.exitStatus(), status);
    QVERIFY(relay.process.printed("relaysim: program closed the device"));
    QCOMPARE(constantsTaken(relay), constants);
}

// At the relay's own rate, a frame each half second, the header and the first row reach a pipe
// while the watch runs, each as it is written: rows of that size would take twenty seconds to
// fill even a small buffer.
void tst_Cli::rowsAsTheyCome()
{
    Relay relay({ "--period", "500" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    constexpr int withinMs = 6000;
    ChildProcess watch = cliWith(
        { "watch", "--port", QString::fromStdString(relay.device) }, { {}, {}, withinMs });
    const bool shown = watch.outputShows(
        [](const std::vector<std::string> &lines) { return lines.size() >= 2; });
    QVERIFY2(shown,
        qPrintable(QString("the header and the first row did not reach the pipe within %1 s of "
                           "the start (%2 bytes came)")
                       .arg(withinMs / 1000)
                       .arg(watch.out().size())));
    QVERIFY2(watch.exitStatus(0) == ChildProcess::noStatus, "the watch ended by itself");
    QCOMPARE(QString::fromStdString(watch.outLines()[0]), allColumns.join(','));
    QCOMPARE(csvFields(QString::fromStdString(watch.outLines()[1])).size(), allColumns.size());
    watch.stop();
    QCOMPARE(watch.exitStatus(), 0);
}

void tst_Cli::deviceGone_data()
{
    QTest::addColumn<bool>("raw");

    QTest::newRow("frames") << false;
    QTest::newRow("every burst (--raw)") << true;
}

// The device goes away while watching: a message, status 1. Only bursts that carried bytes are
// rows, with --raw too.
void tst_Cli::deviceGone()
{
    QFETCH(bool, raw);

    Relay relay({ "--script", "-", "--linger", "0" },
        burstsScript({ frameWithCalibration(1), frameWithCalibration(2) }));
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    QStringList args { "watch", "--port", QString::fromStdString(relay.device) };
    if (raw)
        args << "--raw";
    ChildProcess watch = cli(args);
    QCOMPARE(relay.process.exitStatus(), 0);
    QCOMPARE(watch.exitStatus(), 1);
    QCOMPARE(watch.err(), "relaymon-cli: the device " + relay.device + " has gone\n");
    // The header and the second frame.
    const std::vector<std::string> lines = watch.outLines();
    QCOMPARE(lines.size(), std::size_t(2));
    QCOMPARE(csvFields(QString::fromStdString(lines[1]))[7], QString("02"));
}

// The port's path comes to name another device while the watch runs (a link pointed
// elsewhere, an adapter unplugged and another plugged in under the same name): the device that
// was opened has gone, whatever now stands at its path.
void tst_Cli::deviceReplacedAtItsPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("relay");
    Relay relay({ "--period", "50", "--link", link.toStdString() });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch = cli({ "watch", "--port", link });
    QVERIFY2(
        watch.outputShows([](const std::vector<std::string> &lines) { return lines.size() >= 2; }),
        "no row came from the relay");

    PtyPair other;
    const QString next = dir.filePath("next");
    QVERIFY(QFile::link(QString::fromStdString(other.devicePath()), next));
    QCOMPARE(::rename(QFile::encodeName(next).constData(), QFile::encodeName(link).constData()), 0);

    const int status = watch.exitStatus(10000);
    QVERIFY2(status == 1,
        qPrintable(QString("the watch went on (status %1) after its path came to name another "
                           "device")
                       .arg(status)));
    QCOMPARE(watch.err(), "relaymon-cli: the device " + link.toStdString() + " has gone\n");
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

void tst_Cli::fileSizeLimit_data()
{
    QTest::addColumn<bool>("ignoreSignal");

    QTest::newRow("SIGXFSZ ignored") << true;
    QTest::newRow("SIGXFSZ as the shell leaves it") << false;
}

// A log file that can grow no more (a full disk; here the file size limit): the watch says so
// and ends with status 1, the port closed, and the file ends with a whole row.
void tst_Cli::fileSizeLimit()
{
    QFETCH(bool, ignoreSignal);

    Relay relay({ "--period", "20" });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("log.csv");
    const Descriptor file(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    QVERIFY(file.fd >= 0);
    constexpr int limit = 4000;
    ChildProcess::Setup setup { {}, {}, limitMs };
    setup.output = file.fd;
    setup.fileSizeLimit = limit;
    if (ignoreSignal)
        setup.ignoredSignals = { SIGXFSZ };
    ChildProcess watch
        = cliWith({ "watch", "--raw", "--port", QString::fromStdString(relay.device) }, setup);
    QCOMPARE(watch.exitStatus(), 1);
    QCOMPARE(watch.err(), std::string("relaymon-cli: cannot write the output: File too large\n"));
    QVERIFY(relay.process.printed("relaysim: program closed the device"));

    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY2(text.size() > 1000 && text.size() <= limit, qPrintable(QString::number(text.size())));
    QVERIFY2(text.endsWith('\n'), text.right(80).constData());
    const QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), (QStringList(allColumns) << "dump").join(','));
    for (const QString &line : lines)
        QCOMPARE(csvFields(line).size(), allColumns.size() + 1);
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
    QTest::newRow("seconds past the limit") << QStringList { "watch", "--seconds", "123456789" }
                                            << "--seconds takes a number of seconds from 0.001 to "
                                               "99999999.999, not '123456789'";
    QTest::newRow("seconds below the limit")
        << QStringList { "watch", "--seconds", "0.0009" } << "from 0.001 to 99999999.999";
    QTest::newRow("count past the limit")
        << QStringList { "watch", "--count", "9999999999999" }
        << "--count takes a whole number from 1 to 999999999999, not '9999999999999'";
    QTest::newRow("timeout past the limit") << QStringList { "calibrate", "151", "--timeout",
        "100000000" } << "--timeout takes a number of seconds from 0.001 to 99999999.999";
    QTest::newRow("unknown format") << QStringList { "watch", "--format", "xml" } << "--format";
    QTest::newRow("port without a name") << QStringList { "watch", "--port" } << "--port";
    QTest::newRow("watch with a value") << QStringList { "watch", "151" } << "151";
    QTest::newRow("calibrate without a value") << QStringList { "calibrate" } << "VALUE";
    QTest::newRow("calibrate with two values") << QStringList { "calibrate", "1", "2" } << "VALUE";
    QTest::newRow("an option of the other command")
        << QStringList { "calibrate", "151", "--raw" } << "--raw";
    QTest::newRow("reconnect for calibrate") << QStringList { "calibrate", "151", "--reconnect" }
                                             << "--reconnect is not an option of calibrate";
    QTest::newRow("reconnect with a value")
        << QStringList { "watch", "--reconnect=yes" } << "unknown option '--reconnect=yes'";
    // JSON Lines are UTF-8 without a mark.
    QTest::newRow("byte-order mark for jsonl") << QStringList { "watch", "--bom", "--format",
        "jsonl" } << "--bom is for --format csv only";
    QTest::newRow("byte-order mark for calibrate")
        << QStringList { "calibrate", "151", "--bom" } << "--bom is not an option of calibrate";
    QTest::newRow("utc for calibrate")
        << QStringList { "calibrate", "151", "--utc" } << "--utc is not an option of calibrate";
    QTest::newRow("utc for a log's events") << QStringList { "events", "--from", "relay.csv",
        "--utc" } << "--utc is for the port, not for --from";
    QTest::newRow("ports with a port")
        << QStringList { "ports", "--port", "COM1" } << "ports takes nothing more, not '--port'";
    QTest::newRow("events with a value")
        << QStringList { "events", "relay.csv" } << "events takes no value, not 'relay.csv'";
    QTest::newRow("events with an option of watch")
        << QStringList { "events", "--raw" } << "--raw is not an option of events";
    QTest::newRow("events from no log")
        << QStringList { "events", "--from" } << "--from needs a value";
    QTest::newRow("events from a log for some seconds") << QStringList { "events", "--from",
        "relay.csv", "--seconds", "1" } << "--seconds is for the port, not for --from";
    QTest::newRow("events with an option of report")
        << QStringList { "events", "-o", "relay.html" } << "events takes no value, not '-o'";
    QTest::newRow("report without a log") << QStringList { "report" } << "report takes one LOG";
    QTest::newRow("report of two logs")
        << QStringList { "report", "a.csv", "b.csv" } << "report takes one LOG";
    QTest::newRow("report without a file after -o")
        << QStringList { "report", "relay.csv", "-o" } << "-o needs a value";
    QTest::newRow("report from a port") << QStringList { "report", "relay.csv", "--port", "COM1" }
                                        << "--port is not an option of report";
    QTest::newRow("report in a language it has not")
        << QStringList { "report", "relay.csv", "--lang", "de" } << "--lang is ru or en, not 'de'";
    QTest::newRow("report with an empty title")
        << QStringList { "report", "relay.csv", "--title", "" } << "--title needs a text";
    QTest::newRow("report with a note of nothing")
        << QStringList { "report", "relay.csv", "--note=" } << "--note needs a text";
    QTest::newRow("report with a note and no text")
        << QStringList { "report", "relay.csv", "--note" } << "--note needs a value";
    QTest::newRow("a title for events") << QStringList { "events", "--from", "relay.csv", "--title",
        "Relay" } << "--title is not an option of events";
    QTest::newRow("a language for watch")
        << QStringList { "watch", "--lang", "ru" } << "--lang is not an option of watch";
}

// Bad usage: one line on standard error that names what was wrong and points to --help (the
// usage itself would push that line off the screen), status 2, nothing opened.
void tst_Cli::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, complaint);

    ChildProcess run = cli(args, { "RELAYMON_COM1=/nonexistent/com1" });
    QCOMPARE(run.exitStatus(), 2);
    const QString err = QString::fromStdString(run.err());
    QVERIFY2(err.startsWith("relaymon-cli: ") && err.contains(complaint), qPrintable(err));
    QVERIFY2(err.endsWith(" (see relaymon-cli --help)\n") && err.count('\n') == 1, qPrintable(err));
    QVERIFY2(run.out().empty(), run.out().c_str());
}

void tst_Cli::limitsAccepted_data()
{
    QTest::addColumn<QStringList>("args");

    QTest::newRow("largest count") << QStringList { "watch", "--count", "999999999999" };
    QTest::newRow("longest watch") << QStringList { "watch", "--seconds", "99999999.999" };
    QTest::newRow("shortest watch") << QStringList { "watch", "--seconds", "0.001" };
    QTest::newRow("longest timeout")
        << QStringList { "calibrate", "151", "--timeout", "99999999.999" };
}

// Values at the limits the messages name are taken: the command goes on to open the port (an
// absent one here).
void tst_Cli::limitsAccepted()
{
    QFETCH(QStringList, args);

    ChildProcess run = cli(args << "--port"
                                << "/nonexistent/relay");
    QCOMPARE(run.exitStatus(), 1);
    QCOMPARE(run.err(),
        std::string(
            "relaymon-cli: cannot open /nonexistent/relay: there is no such device (Error: 2)\n"));
}

void tst_Cli::helpAndVersion()
{
    ChildProcess help = cli({ "--help" });
    QCOMPARE(help.exitStatus(), 0);
    QVERIFY2(help.out().rfind("Usage: relaymon-cli watch", 0) == 0, help.out().c_str());
    QVERIFY(help.err().empty());
    // Hex as a shell passes it unchanged; a shell takes $9 in $97 for a parameter.
    QVERIFY2(help.out().find("0x97") != std::string::npos, help.out().c_str());
    QVERIFY2(help.out().find("'$97'") != std::string::npos, help.out().c_str());
    // calibrate's range, and what it says when the device goes.
    QVERIFY2(
        help.out().find("an integer from -128 to 255") != std::string::npos, help.out().c_str());
    QVERIFY2(help.out().find("sent, not confirmed: the device ... has gone") != std::string::npos,
        help.out().c_str());
    // This system's words: device paths and signals, not the COM ports and console of Windows
    // (relaymon-cli.exe's usage, checked by the Windows suite).
    for (const char *word : { "/dev/ttyS4", "/dev/ttyUSB0", "SIGTERM", "SIGHUP", "nohup" })
        QVERIFY2(help.out().find(word) != std::string::npos, word);
    for (const char *word : { "Ctrl-Break", "\\\\.\\COM5", "console", "PowerShell" })
        QVERIFY2(help.out().find(word) == std::string::npos, word);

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

void tst_Cli::reconnect_data()
{
    QTest::addColumn<QStringList>("end"); // what ends the watch
    QTest::addColumn<bool>("back"); // whether the device comes back before it ends

    QTest::newRow("ended by --count, back in between") << QStringList { "--count", "12" } << true;
    QTest::newRow("ended by --seconds, back in between")
        << QStringList { "--seconds", "5" } << true;
    QTest::newRow("ended by --seconds while the device is away")
        << QStringList { "--seconds", "3" } << false;
}

// watch --reconnect across an unplugged device (relaysim pulled out and plugged in again by
// SIGUSR1 at its link): a message on standard error when it goes and when it is back, rows
// before and after, and status 0 at the end however it comes.
void tst_Cli::reconnect()
{
    QFETCH(QStringList, end);
    QFETCH(bool, back);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string link = dir.filePath("relay").toStdString();
    Relay relay({ "--period", "100", "--link", link });
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch
        = cli(QStringList { "watch", "--reconnect", "--port", QString::fromStdString(link) } + end);
    QVERIFY2(
        watch.outputShows([](const std::vector<std::string> &lines) { return lines.size() >= 3; }),
        "no rows came before the device went away");

    const std::string gone = "relaymon-cli: the device " + link
        + " has gone (Error: 5); waiting for it to come back\n";
    ::kill(relay.process.pid(), SIGUSR1);
    QVERIFY2(
        watch.outputShows([&](const std::vector<std::string> &) { return watch.err() == gone; }),
        watch.err().c_str());
    const std::size_t rowsBefore = watch.outLines().size() - 1;
    const std::string again = gone + "relaymon-cli: the device " + link + " is back\n";
    if (back) {
        QVERIFY(relay.process.printed("relaysim: device unplugged"));
        // Away for a second, a few of the watch's looks: the watch goes on looking.
        QTest::qWait(1000);
        ::kill(relay.process.pid(), SIGUSR1);
        QVERIFY2(watch.outputShows(
                     [&](const std::vector<std::string> &) { return watch.err() == again; }),
            watch.err().c_str());
    }

    QCOMPARE(watch.exitStatus(), 0);
    QCOMPARE(watch.err(), back ? again : gone);
    const std::vector<std::string> lines = watch.outLines();
    QCOMPARE(QString::fromStdString(lines[0]), allColumns.join(','));
    for (std::size_t i = 1; i < lines.size(); ++i)
        QCOMPARE(csvFields(QString::fromStdString(lines[i])).size(), allColumns.size());
    const std::size_t rows = lines.size() - 1;
    if (end.first() == "--count")
        QCOMPARE(rows, std::size_t(12));
    if (back)
        QVERIFY2(rows > rowsBefore + 1, "no row came after the device was back");
    QVERIFY(relay.process.printed(
        back ? "relaysim: program closed the device" : "relaysim: device unplugged"));
}

// A device that another one replaces at the port's path is gone; with --reconnect the watch
// goes on with the one that stands there now.
void tst_Cli::reconnectTakesWhatStandsThere()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("relay");
    Relay relay({ "--script", "-", "--hold", "--link", link.toStdString() },
        burstsScript(
            { frameWithCalibration(1), frameWithCalibration(2), frameWithCalibration(3) }));
    QVERIFY2(!relay.device.empty(), relay.process.err().c_str());
    ChildProcess watch = cli({ "watch", "--reconnect", "--count", "4", "--port", link });
    QVERIFY(
        watch.outputShows([](const std::vector<std::string> &lines) { return lines.size() >= 3; }));
    QVERIFY(relay.process.printed("relaysim: program opened the device"));

    PtyPair other;
    const QString next = dir.filePath("next");
    QVERIFY(QFile::link(QString::fromStdString(other.devicePath()), next));
    QCOMPARE(::rename(QFile::encodeName(next).constData(), QFile::encodeName(link).constData()), 0);
    const std::string device = "relaymon-cli: the device " + link.toStdString();
    const std::string said
        = device + " has gone (Error: 19); waiting for it to come back\n" + device + " is back\n";
    QVERIFY2(
        watch.outputShows([&](const std::vector<std::string> &) { return watch.err() == said; }),
        watch.err().c_str());
    // The first burst after the return may be cut anywhere: not shown.
    for (std::uint8_t calibration : { 7, 8, 9 }) {
        QVERIFY(other.send(frameWithCalibration(calibration)));
        QTest::qWait(300);
    }
    QCOMPARE(watch.exitStatus(), 0);
    const std::vector<std::string> lines = watch.outLines();
    QCOMPARE(lines.size(), std::size_t(5));
    QCOMPARE(csvFields(QString::fromStdString(lines[2]))[7], QString("03"));
    QCOMPARE(csvFields(QString::fromStdString(lines[3]))[7], QString("08"));
    QCOMPARE(csvFields(QString::fromStdString(lines[4]))[7], QString("09"));
}

QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
