// SPDX-License-Identifier: MIT
// Recording from the window: "Record to file…" and "Stop recording" in the port menu, the file
// proposed, a row for every burst the window shows (in the file as soon as it is shown), the
// mark beside the caption, the ways a record ends, and the write that fails. The file dialog is
// answered by the test, through the recorder's chooser. Last, the window, given the bursts
// relaymon-cli cut from a relaysim session, writes the same rows as the cli.
#include <QtTest>

#include "ChildProcess.h"
#include "DeviceLink.h"
#include "FormFixture.h"
#include "HangGuard.h"
#include "LostDevice.h"
#include "PortChoice.h"
#include "PortMenu.h"
#include "RecordFile.h"
#include "Recorder.h"
#include "TextStrip.h"
#include "WindowRecording.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int waitMs = 10000;

// A status frame with the given calibration constant; byte 15 = 0x01 sets Umax-A.
Bytes frame(std::uint8_t calibration)
{
    return { 0xA3, 0x01, 0x10, 0x00, 0x02, 0x00, 0xFA, 0x00, 0xBE, 0x00, 0x32, 0x00, 0x00, 0x00,
        0x02, 0x01, 0x00, calibration };
}

std::vector<std::string> linesOf(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether the process still has the file open.
bool heldOpen(const std::string &path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file = fs::canonical(path, error);
    for (const fs::directory_entry &fd : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(fd.path(), unreadable) == file)
            return true;
    }
    return false;
}

// The local time of this process for the length of a case.
class Zone {
public:
    explicit Zone(const char *rule)
        : m_before(qgetenv("TZ"))
        , m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", rule);
    }
    ~Zone() { m_had ? qputenv("TZ", m_before) : qunsetenv("TZ"); }

private:
    QByteArray m_before;
    bool m_had;
};

// The window as the program makes it, with its port menu, recorder and lost-device watch; "Com1"
// is a pseudo-terminal of the test, or the device given. The file dialog answers `answer`.
class Bench {
public:
    explicit Bench(const std::optional<std::string> &device = std::nullopt)
    {
        qputenv("RELAYMON_COM1", QByteArray::fromStdString(device.value_or(pty.devicePath())));
        form = std::make_unique<TForm1>();
        menu = new PortMenu(*form, std::nullopt, [] { return std::vector<PortInfo>(); });
        recorder = new Recorder(*form, [this](const std::string &proposed) {
            proposals.push_back(proposed);
            return answer;
        });
        menu->setRecorder(*recorder);
        new LostDevice(*form);
        form->show();
    }
    ~Bench()
    {
        form.reset();
        qunsetenv("RELAYMON_COM1");
    }

    QMenu *portMenu() const { return form->findChild<QMenu *>(QStringLiteral("portMenu")); }
    QWidget *mark() const { return form->findChild<QWidget *>(QStringLiteral("recordMark")); }

    // Opens the menu with a right-click on the caption and returns the entry named so (nullptr
    // when there is none); the menu stays open.
    QAction *entry(const char *name)
    {
        QWindow *window = form->windowHandle();
        QTest::mouseClick(window, Qt::RightButton, {},
            window->mapFromGlobal(form->Label1->mapToGlobal(form->Label1->rect().center())));
        if (!QTest::qWaitFor([&] { return portMenu()->isVisible(); }, waitMs))
            return nullptr;
        return portMenu()->findChild<QAction *>(QLatin1String(name));
    }
    // Chooses the entry as the operator does; false when it is not there or greyed out.
    bool choose(const char *name)
    {
        QAction *action = entry(name);
        if (!action || !action->isEnabled()) {
            portMenu()->close();
            return false;
        }
        QTest::mouseClick(
            portMenu(), Qt::LeftButton, {}, portMenu()->actionGeometry(action).center());
        return QTest::qWaitFor([&] { return !portMenu()->isVisible(); }, waitMs);
    }
    bool recordTo(const std::string &path)
    {
        answer = path;
        return choose("recordToFile");
    }
    bool openPort()
    {
        QTest::mouseClick(form->open, Qt::LeftButton);
        return form->Comm1.Enabled();
    }
    // The first burst after start-up is not shown: send one and wait for its tick.
    bool primeGate()
    {
        return pty.send({ 0xEE })
            && QTest::qWaitFor([&] { return form->Timer1->isActive(); }, waitMs)
            && QTest::qWaitFor([&] { return !form->Timer1->isActive(); }, waitMs);
    }
    // Sends a burst as the device and waits until the strip shows it.
    bool sendBurst(const Bytes &bytes)
    {
        form->Memo1->clear();
        return pty.send(bytes)
            && QTest::qWaitFor(
                [&] {
                    return form->Memo1->toPlainText() == dumpText(bytes)
                        && !form->Timer1->isActive();
                },
                waitMs);
    }

    UserSettings settings;
    PtyPair pty;
    std::unique_ptr<TForm1> form;
    PortMenu *menu = nullptr;
    Recorder *recorder = nullptr;
    std::optional<std::string> answer;
    std::vector<std::string> proposals;
};

// The row written for a burst, its time stamp left out.
std::string rowOf(Format format, const Bytes &bytes)
{
    BurstGate gate;
    gate.FirstFrameSeen = true;
    gate.receive(int(bytes.size()), [&](std::uint8_t *buffer, int n) {
        std::copy(bytes.begin(), bytes.begin() + n, buffer);
        return n;
    });
    return recordLine(format, "", *gate.tick(), true);
}

// A line with its time stamp (the first field) left out, and the stamp itself.
std::pair<std::string, std::string> withoutTimestamp(Format format, const std::string &line)
{
    const std::string key = format == Format::jsonl ? "{\"timestamp\":\"" : "";
    const std::size_t start = key.size();
    const std::size_t end = line.find(format == Format::jsonl ? '"' : ',', start);
    if (line.compare(0, key.size(), key) != 0 || end == std::string::npos)
        return { line, {} };
    return { line.substr(0, start) + line.substr(end), line.substr(start, end - start) };
}

// The bytes of the dump that ends a CSV row written with it: `...,",01,17,255"`. Empty when the
// row ends otherwise.
Bytes dumpBytes(const std::string &line)
{
    const std::size_t start = line.rfind(",\",");
    if (start == std::string::npos || line.back() != '"')
        return {};
    Bytes bytes;
    std::istringstream numbers(line.substr(start + 3, line.size() - start - 4));
    for (std::string number; std::getline(numbers, number, ',');)
        bytes.push_back(std::uint8_t(std::stoi(number)));
    return bytes;
}

} // namespace

class tst_Recording : public QObject {
    Q_OBJECT

private slots:
    void entriesAndMark();
    void proposedFile_data();
    void proposedFile();
    void rowsAsShown_data();
    void rowsAsShown();
    void ends_data();
    void ends();
    void lostDeviceGoesOn();
    void writeFails_data();
    void writeFails();
    void refusedTargets_data();
    void refusedTargets();
    void fileThatBlocks();
    void readerGoesAway();
    void sameRowsAsCli();
};

// The two entries below the ports, each available when it applies; while recording, the mark
// stands left of the caption in the margin and the caption's tooltip names the file. Nothing of
// the design moves.
void tst_Recording::entriesAndMark()
{
    QTemporaryDir folder;
    Bench bench;
    const std::string path = folder.filePath("relay.csv").toStdString();
    const QRect caption = bench.form->Label1->geometry();
    QVERIFY(bench.mark());
    QVERIFY(!bench.mark()->isVisible());

    QAction *record = bench.entry("recordToFile");
    QVERIFY(record);
    QCOMPARE(record->text(), QStringLiteral("Record to file…"));
    QVERIFY(record->isEnabled());
    QAction *stop = bench.portMenu()->findChild<QAction *>(QStringLiteral("stopRecording"));
    QVERIFY(stop);
    QCOMPARE(stop->text(), QStringLiteral("Stop recording"));
    QVERIFY(!stop->isEnabled());
    bench.portMenu()->close();

    // Cancelled: nothing.
    QVERIFY(bench.choose("recordToFile"));
    QCOMPARE(bench.proposals.size(), std::size_t(1));
    QVERIFY(!bench.recorder->recording());

    QVERIFY(bench.recordTo(path));
    QVERIFY(bench.recorder->recording());
    QVERIFY(bench.mark()->isVisible());
    QCOMPARE(bench.form->Label1->toolTip(),
        QString::fromStdString("Recording to " + path + "\n" + portMenuHint));
    const QRect mark = bench.mark()->geometry();
    QVERIFY2(mark.right() < caption.left() && mark.left() >= 0,
        qPrintable(QString::number(mark.left())));
    QVERIFY(mark.top() >= caption.top() && mark.bottom() <= caption.bottom());
    QCOMPARE(bench.form->Label1->geometry(), caption);
    QTRY_COMPARE_WITH_TIMEOUT(linesOf(path), std::vector<std::string> { csvHeader(true) }, waitMs);

    // A right-click on the mark is one on the free area, which gives the menu as well.
    QWindow *window = bench.form->windowHandle();
    QTest::mouseClick(window, Qt::RightButton, {},
        window->mapFromGlobal(bench.mark()->mapToGlobal(bench.mark()->rect().center())));
    QTRY_VERIFY_WITH_TIMEOUT(bench.portMenu()->isVisible(), waitMs);
    bench.portMenu()->close();

    QVERIFY(!bench.choose("recordToFile")); // greyed out while recording
    QVERIFY(bench.choose("stopRecording"));
    QVERIFY(!bench.recorder->recording());
    QVERIFY(!bench.mark()->isVisible());
    QCOMPARE(bench.form->Label1->toolTip(), QString::fromUtf8(portMenuHint));
    QTRY_VERIFY_WITH_TIMEOUT(!heldOpen(path), waitMs);
    QVERIFY(!bench.choose("stopRecording"));
}

void tst_Recording::proposedFile_data()
{
    QTest::addColumn<bool>("documents"); // whether the user has a documents folder

    QTest::newRow("in the documents folder") << true;
    QTest::newRow("at home when there is none") << false;
}

// relay-YYYY-MM-DD-HHMM.csv in local time, in the user's documents folder.
void tst_Recording::proposedFile()
{
    QFETCH(bool, documents);

    QTemporaryDir home;
    const QByteArray homeBefore = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    if (documents)
        QDir(home.path()).mkdir(QStringLiteral("Documents"));
    const Zone zone("<+03>-3");
    Bench bench;
    const auto before = QDateTime::currentDateTimeUtc().toOffsetFromUtc(3 * 3600);
    const bool chosen = bench.choose("recordToFile");
    const auto after = QDateTime::currentDateTimeUtc().toOffsetFromUtc(3 * 3600);
    qputenv("HOME", homeBefore);

    QVERIFY(chosen);
    QCOMPARE(bench.proposals.size(), std::size_t(1));
    const QString folder = documents ? home.path() + "/Documents" : home.path();
    QStringList names;
    for (const QDateTime &when : { before, after })
        names << folder + when.toString(QStringLiteral("'/relay-'yyyy-MM-dd-HHmm'.csv'"));
    QVERIFY2(names.contains(QString::fromStdString(bench.proposals.front())),
        bench.proposals.front().c_str());
}

void tst_Recording::rowsAsShown_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");

    QTest::newRow("csv") << "relay-2026-12-15-1300.csv" << int(Format::csv);
    QTest::newRow("jsonl") << "relay.JSONL" << int(Format::jsonl);
    QTest::newRow("json") << "relay.json" << int(Format::jsonl);
    QTest::newRow("no extension: csv") << "relay" << int(Format::csv);
}

// Started before the port opens: the first burst, which the window does not show, is not
// written; every burst shown is, a short one with its dump and empty frame columns, each in the
// file by the time the strip shows it, stamped in local time.
void tst_Recording::rowsAsShown()
{
    QFETCH(QString, name);
    QFETCH(int, format);

    const Zone zone("<+03>-3");
    QTemporaryDir folder;
    const std::string path = folder.filePath(name).toStdString();
    const Format recordFormat = Format(format);
    Bench bench;
    QVERIFY(bench.recordTo(path));
    QVERIFY(bench.openPort());
    QVERIFY(bench.primeGate());
    const std::vector<std::string> header = recordFormat == Format::csv
        ? std::vector<std::string> { csvHeader(true) }
        : std::vector<std::string>();
    QTRY_COMPARE_WITH_TIMEOUT(linesOf(path), header, waitMs);

    const std::vector<Bytes> bursts { frame(1), { 0x01, 0x11, 0x13, 0xFF }, frame(2) };
    std::vector<std::string> expected;
    for (const Bytes &burst : bursts) {
        const QDateTime sent = QDateTime::currentDateTimeUtc();
        QVERIFY(bench.sendBurst(burst));
        // Written on the recorder's own thread, within moments of being shown.
        QTRY_COMPARE_WITH_TIMEOUT(
            linesOf(path).size(), header.size() + expected.size() + 1, waitMs);
        const std::vector<std::string> lines = linesOf(path);
        const auto [row, stamp] = withoutTimestamp(recordFormat, lines.back());
        QCOMPARE(row, rowOf(recordFormat, burst));
        QVERIFY2(QString::fromStdString(stamp).endsWith("+03:00"), stamp.c_str());
        const QDateTime when
            = QDateTime::fromString(QString::fromStdString(stamp), Qt::ISODateWithMs);
        QVERIFY2(qAbs(when.msecsTo(sent)) < 2000, stamp.c_str());
        expected.push_back(row);
    }
}

void tst_Recording::ends_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("Stop recording") << "stop";
    QTest::newRow("the port closed with close") << "close";
    QTest::newRow("the window closed") << "window";
}

// Each way ends the record: the file is let go of, with every row whole, and no burst after it
// is written.
void tst_Recording::ends()
{
    QFETCH(QString, how);

    QTemporaryDir folder;
    const std::string path = folder.filePath("relay.csv").toStdString();
    Bench bench;
    QVERIFY(bench.openPort());
    QVERIFY(bench.primeGate());
    QVERIFY(bench.recordTo(path));
    QVERIFY(bench.sendBurst(frame(1)));
    QTRY_COMPARE_WITH_TIMEOUT(linesOf(path).size(), std::size_t(2), waitMs);
    QVERIFY(heldOpen(path));

    if (how == "stop") {
        QVERIFY(bench.choose("stopRecording"));
    } else if (how == "close") {
        QTest::mouseClick(bench.form->close, Qt::LeftButton);
        QVERIFY(!bench.form->Comm1.Enabled());
        QVERIFY(bench.openPort()); // reopened, and not recording
    } else {
        QVERIFY(bench.form->QWidget::close());
    }
    QVERIFY(!bench.recorder->recording());
    QVERIFY(!bench.mark()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!heldOpen(path), waitMs);
    if (how != "window")
        QVERIFY(bench.sendBurst(frame(2)));
    const std::vector<std::string> lines = linesOf(path);
    QCOMPARE(lines.size(), std::size_t(2));
    QCOMPARE(lines[0], csvHeader(true));
    QCOMPARE(withoutTimestamp(Format::csv, lines[1]).first, rowOf(Format::csv, frame(1)));
}

// A lost device closes the port without the operator: the record goes on, to take the bursts
// once the device is back.
void tst_Recording::lostDeviceGoesOn()
{
    QTemporaryDir folder;
    const std::string path = folder.filePath("relay.csv").toStdString();
    // "Com1" is a link of the test's own, which goes with the device: the window's watch must
    // never find another process's pseudo-terminal under the number that went.
    PtyPair line;
    DeviceLink link(line.devicePath());
    Bench bench(link.path());
    BoxWatcher boxes;
    QVERIFY(bench.openPort());
    QVERIFY(bench.recordTo(path));
    line.hangUp();
    QVERIFY(link.remove());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, waitMs);
    QVERIFY(!bench.form->Comm1.Enabled());
    QVERIFY(bench.recorder->recording());
    QVERIFY(bench.mark()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(heldOpen(path), waitMs);
}

void tst_Recording::writeFails_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message"); // %1 is the file

    QTest::newRow("full disk at once") << "full"
                                       << "Cannot record to %1: File too large.";
    QTest::newRow("no such folder") << "folder"
                                    << "Cannot record to %1: No such file or directory.";
    QTest::newRow("the disk fills in a row")
        << "fills"
        << "Recording stopped: cannot write to %1: File too large.";
    QTest::newRow("the file removed")
        << "removed"
        << "Recording stopped: cannot write to %1: the file has been removed.";
}

// A file that cannot be made, or that cannot take a row, ends the recording with the error box
// and the rows written before kept whole; the window goes on.
void tst_Recording::writeFails()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);

    QTemporaryDir folder;
    std::string path = folder.filePath("relay.csv").toStdString();
    if (failure == "folder")
        path = folder.filePath("gone/relay.csv").toStdString();
    Bench bench;
    BoxWatcher boxes;
    QVERIFY(bench.openPort());
    QVERIFY(bench.primeGate());
    // The file's size limit plays a full disk: no room at all, or room for half a row more.
    // It holds until the recorder's thread has met it.
    struct SizeLimit {
        struct rlimit before { };
        void (*previousSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
        SizeLimit() { getrlimit(RLIMIT_FSIZE, &before); }
        ~SizeLimit()
        {
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, previousSignal);
        }
    } sizeLimit;
    if (failure == "full") {
        struct rlimit limit = sizeLimit.before;
        limit.rlim_cur = 0;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    QVERIFY(bench.recordTo(path));
    std::vector<std::string> kept;
    if (failure == "fills" || failure == "removed") {
        QVERIFY(bench.recorder->recording());
        QVERIFY(bench.sendBurst(frame(1)));
        QTRY_COMPARE_WITH_TIMEOUT(linesOf(path).size(), std::size_t(2), waitMs);
        kept = linesOf(path);
        QCOMPARE(kept.size(), std::size_t(2));
    }

    if (failure == "fills") {
        struct rlimit limit = sizeLimit.before;
        limit.rlim_cur = rlim_t(std::filesystem::file_size(path) + 60);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    if (failure == "removed")
        std::filesystem::remove(path);
    if (failure == "fills" || failure == "removed")
        QVERIFY(bench.sendBurst(frame(2)));

    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, waitMs);
    QCOMPARE(boxes.boxes[0].text, message.arg(QString::fromStdString(path)));
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(!bench.recorder->recording());
    QVERIFY(!bench.mark()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!heldOpen(path), waitMs);
    if (failure == "fills")
        QCOMPARE(linesOf(path), kept);
    // The window goes on showing bursts, and the entry is there again.
    QVERIFY(bench.sendBurst(frame(3)));
    QVERIFY(bench.entry("recordToFile")->isEnabled());
    bench.portMenu()->close();
}

// The one thing a record must be is a box or a stop that names the file: a FIFO may be refused
// as a record at once, or taken and then fail.
bool namesTheFile(const QString &text, const std::string &path)
{
    const QString file = QString::fromStdString(path);
    return text.startsWith("Cannot record to " + file + ": ")
        || text.startsWith("Recording stopped: cannot write to " + file + ": ");
}

void tst_Recording::refusedTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    const QString device = "it is a device, not a regular file";
    QTest::newRow("a terminal") << "tty" << device;
    QTest::newRow("the port in use") << "port" << device;
    QTest::newRow("a link to the port in use") << "port-link" << device;
    QTest::newRow("a FIFO") << "fifo"
                            << "it is a FIFO, not a regular file";
    QTest::newRow("a folder") << "folder"
                              << "it is a folder, not a regular file";
}

// Only a regular file is recorded to: a serial line at its driver's defaults, the very port the
// window has open (by its name or a link), a FIFO or a folder is refused with the box, which
// names it and says why, and not a byte of a row reaches either line.
void tst_Recording::refusedTargets()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    PtyPair other;
    Bench bench;
    std::string path;
    if (target == "tty") {
        path = other.devicePath();
    } else if (target == "port") {
        path = bench.pty.devicePath();
    } else if (target == "port-link") {
        path = folder.filePath("relay.csv").toStdString();
        QVERIFY(QFile::link(
            QString::fromStdString(bench.pty.devicePath()), QString::fromStdString(path)));
    } else if (target == "fifo") {
        path = folder.filePath("relay.csv").toStdString();
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    } else {
        path = folder.path().toStdString();
    }
    BoxWatcher boxes;
    QVERIFY(bench.openPort());
    QVERIFY(bench.primeGate());
    QVERIFY(bench.recordTo(path));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, waitMs);
    QCOMPARE(boxes.boxes[0].text,
        QString::fromStdString("Cannot record to " + path + ": ") + reason + ".");
    QVERIFY(!bench.recorder->recording());
    QVERIFY(!bench.mark()->isVisible());
    // The window goes on, and neither line received anything.
    QVERIFY(bench.sendBurst(frame(1)));
    QVERIFY(bench.pty.receive(300).empty());
    QVERIFY(other.receive(300).empty());
}

// A FIFO that nobody reads stands for a file that blocks: a network share that has stalled
// blocks in the open and in every write. The output rule refuses it with the box; were it taken,
// the recorder's thread would wait in it. Either way the window never waits: the bursts go on
// showing, "close" ends the port and the record at once, and the window closes. Nothing
// reaches the device.
void tst_Recording::fileThatBlocks()
{
    QTemporaryDir folder;
    const std::string path = folder.filePath("relay.csv").toStdString();
    QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    {
        Bench bench;
        BoxWatcher boxes;
        QVERIFY(bench.openPort());
        QVERIFY(bench.primeGate());
        const HangGuard guard("the window, recording to a file that blocks");
        QVERIFY(bench.recordTo(path));
        for (std::uint8_t k = 1; k <= 3; ++k)
            QVERIFY2(bench.sendBurst(frame(k)), "the window stopped showing bursts");
        QTest::mouseClick(bench.form->close, Qt::LeftButton);
        QVERIFY(!bench.form->Comm1.Enabled());
        QVERIFY(!bench.recorder->recording());
        for (const BoxWatcher::Box &box : boxes.boxes)
            QVERIFY2(namesTheFile(box.text, path), qPrintable(box.text));
        QVERIFY(bench.pty.receive(300).empty());
        QVERIFY(bench.form->QWidget::close());
    }
    // A reader comes and goes: the writer that waited for one, if any, comes out and ends.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    ::close(reader);
}

// What reads the record goes away (a `tail` or a logger behind a FIFO that ends). The output
// rule refuses a FIFO as a record at once; were one taken, the write after its reader went would
// raise SIGPIPE, whose default ends the program with no box and no orderly close of the port.
// Either way the box names the file, the record ends, the window goes on, and the program
// lives; the record writer's own suite shows the broken pipe itself.
void tst_Recording::readerGoesAway()
{
    QTemporaryDir folder;
    const std::string path = folder.filePath("relay.csv").toStdString();
    QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    Bench bench;
    BoxWatcher boxes;
    QVERIFY(bench.openPort());
    QVERIFY(bench.primeGate());
    QVERIFY(bench.recordTo(path));
    // The header comes through, or the FIFO is refused as a record with the box.
    std::string read;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            char chunk[512];
            for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;)
                read.append(chunk, std::size_t(n));
            return read.find('\n') != std::string::npos || !boxes.boxes.isEmpty();
        }(),
        waitMs);
    ::close(reader);
    if (boxes.boxes.isEmpty()) {
        QCOMPARE(read, csvHeader(true) + '\n');
        QVERIFY(bench.sendBurst(frame(1)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, waitMs);
    QVERIFY2(namesTheFile(boxes.boxes[0].text, path), qPrintable(boxes.boxes[0].text));
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(!bench.recorder->recording());
    QVERIFY(!bench.mark()->isVisible());
    // The window goes on, and the device got nothing.
    QVERIFY(bench.sendBurst(frame(2)));
    QVERIFY(bench.pty.receive(300).empty());
}

// relaysim plays the same session twice, from the same seed: once recorded by the window, once
// by relaymon-cli watch --raw (the window records what it shows, the dump included). The
// columns are the same, and so is every row but for its time stamp.
// relaymon-cli watches relaysim for a while and writes its rows with the dumps; the window, made
// to record, is then given each of those bursts in turn, the next only once the strip has shown
// the last, and writes the same rows. The bursts are whatever the cli's gate cut from relaysim's
// frames, two of them in one when the machine is slow: the window gets the same cut.
void tst_Recording::sameRowsAsCli()
{
    constexpr int rows = 8;
    ChildProcess sim(RELAYSIM_PATH, { "--period", "100", "--seed", "23" }, { {}, {}, waitMs });
    const std::string device = sim.lineStartingWith("relaysim: device at ").value_or(std::string());
    QVERIFY(!device.empty());
    ChildProcess cli(RELAYMON_CLI_PATH,
        { "watch", "--raw", "--count", std::to_string(rows), "--port", device },
        { {}, {}, 2 * waitMs });
    QCOMPARE(cli.exitStatus(), 0);
    const std::vector<std::string> cliLines = cli.outLines();
    QCOMPARE(cliLines.size(), std::size_t(rows + 1));

    QTemporaryDir folder;
    const std::string path = folder.filePath("relay.csv").toStdString();
    {
        Bench bench;
        QVERIFY(bench.recordTo(path));
        QVERIFY(bench.openPort());
        QVERIFY(bench.primeGate());
        for (int row = 1; row <= rows; ++row) {
            const Bytes burst = dumpBytes(cliLines[row]);
            QVERIFY2(!burst.empty(), cliLines[row].c_str());
            QVERIFY2(bench.sendBurst(burst), cliLines[row].c_str());
        }
        QTRY_COMPARE_WITH_TIMEOUT(linesOf(path).size(), std::size_t(rows + 1), waitMs);
        QTest::mouseClick(bench.form->close, Qt::LeftButton);
    }
    // The recorder's thread writes what was queued, and lets go of the file.
    QTRY_VERIFY_WITH_TIMEOUT(!heldOpen(path), waitMs);
    const std::vector<std::string> windowLines = linesOf(path);

    QCOMPARE(windowLines.size(), cliLines.size());
    QCOMPARE(windowLines.front(), cliLines.front());
    for (int row = 1; row <= rows; ++row) {
        QCOMPARE(withoutTimestamp(Format::csv, windowLines[row]).first,
            withoutTimestamp(Format::csv, cliLines[row]).first);
    }
}

QTEST_MAIN(tst_Recording)
#include "tst_recording.moc"
