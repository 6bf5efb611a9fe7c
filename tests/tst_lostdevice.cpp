// SPDX-License-Identifier: MIT
// The window when its device goes away while frames stream, and when it comes back: the real
// window, its port chooser and the real relaysim, pulled out and plugged in again by SIGUSR1
// at its --link, which stands for "Com1".
#include <QtTest>

#include "ChildProcess.h"
#include "FormFixture.h"
#include "LostDevice.h"
#include "PortMenu.h"
#include "ProcessStats.h"
#include "TextStrip.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace {

constexpr int waitMs = 10000;

// The window as the program makes it, "Com1" standing for relaysim's link. relaysim sends a
// frame every 100 ms; another pseudo-terminal is among the ports the menu lists.
class Bench {
public:
    Bench()
        : link(folder.filePath(QStringLiteral("relay")).toStdString())
        , sim(RELAYSIM_PATH, { "--period", "100", "--seed", "3", "--link", link },
              { {}, {}, waitMs })
    {
        qputenv("RELAYMON_COM1", QByteArray::fromStdString(link));
        sim.lineStartingWith("relaysim: device at ");
        form = std::make_unique<TForm1>();
        new PortMenu(*form, std::nullopt, [this] {
            PortInfo port;
            port.name = port.devicePath = other.devicePath();
            port.description = "pseudo-terminal of the test";
            return std::vector<PortInfo> { port };
        });
        lost = new LostDevice(*form);
        form->show();
    }
    ~Bench()
    {
        form.reset();
        qunsetenv("RELAYMON_COM1");
    }

    // Open, with frames decoded in the fields.
    bool streaming()
    {
        form->Edit7->clear();
        return QTest::qWaitFor(
            [&] { return form->Edit7->text() == QStringLiteral("151"); }, waitMs);
    }
    bool portOpen() const
    {
        return form->Comm1.Enabled() && !form->open->isEnabled() && form->close->isEnabled();
    }
    bool portClosed() const
    {
        return !form->Comm1.Enabled() && form->open->isEnabled() && !form->close->isEnabled();
    }
    // SIGUSR1: relaysim pulls the device out, or plugs it back in.
    void plug() const { ::kill(sim.pid(), SIGUSR1); }
    // Waits until relaysim has said this line `times` times in all.
    bool said(const std::string &line, int times)
    {
        return sim.outputShows([&](const std::vector<std::string> &lines) {
            return std::count(lines.begin(), lines.end(), line) >= times;
        });
    }
    bool plugged(int times) // counted from the first plugging in at start
    {
        return sim.outputShows([&](const std::vector<std::string> &lines) {
            return std::count_if(lines.begin(), lines.end(), [](const std::string &line) {
                return line.rfind("relaysim: device at ", 0) == 0;
            }) >= times;
        });
    }

    UserSettings settings;
    QTemporaryDir folder;
    const std::string link;
    ChildProcess sim;
    PtyPair other;
    std::unique_ptr<TForm1> form;
    LostDevice *lost = nullptr;
};

// The message of the box for a device lost with this code.
QString lostText(int error)
{
    return QStringLiteral("Error accessing specified device (Error: %1) ").arg(error);
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

int threads()
{
    return int(procField("/proc/self/status", "Threads"));
}

} // namespace

class tst_LostDevice : public QObject {
    Q_OBJECT

private slots:
    void lostAndBack_data();
    void lostAndBack();
    void operatorEndsTheWatch_data();
    void operatorEndsTheWatch();
    void keystrokeAfterTheBox_data();
    void keystrokeAfterTheBox();
    void onlyTheSameAdapterBack();
    void manyLossesCostNothing();
};

void tst_LostDevice::lostAndBack_data()
{
    QTest::addColumn<bool>("boxUp");

    QTest::newRow("back while the box is up") << true;
    QTest::newRow("back after the box was dismissed") << false;
}

// Pulled out while frames stream: the port closes and the box says so with the system's code
// for a line hung up, at once. Plugged in again, the port opens by itself (closing the box if it
// is still up), and the next frame is decoded.
void tst_LostDevice::lostAndBack()
{
    QFETCH(bool, boxUp);

    Bench bench;
    TForm1 &form = *bench.form;
    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(bench.portOpen());
    QVERIFY2(bench.streaming(), "no frame was decoded");

    BoxWatcher watcher;
    QElapsedTimer sincePulled;
    qint64 boxAfterMs = -1;
    bool closedBehindTheBox = false;
    bool boxClosedByTheWindow = false;
    watcher.onBox = [&] {
        boxAfterMs = sincePulled.elapsed();
        closedBehindTheBox = bench.portClosed();
        if (!boxUp)
            return;
        bench.plug();
        const bool reopened = QTest::qWaitFor([&] { return bench.portOpen(); }, waitMs);
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        boxClosedByTheWindow = reopened && (!box || !box->isVisible());
    };
    sincePulled.start();
    bench.plug();
    QVERIFY2(QTest::qWaitFor([&] { return !watcher.boxes.isEmpty(); }, waitMs),
        "no box came when the device went away");
    // The one timed check: the operator learns of it within a second.
    QVERIFY2(boxAfterMs < 1000, qPrintable(QString("the box came after %1 ms").arg(boxAfterMs)));
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes.first().text, lostText(EIO));
    QVERIFY(watcher.boxes.first().okOnly);
    QVERIFY2(closedBehindTheBox, "the port was still open behind the box");
    QVERIFY(bench.said("relaysim: device unplugged", 1));

    if (boxUp) {
        QVERIFY2(boxClosedByTheWindow, "the box stayed up when the device came back");
    } else {
        QVERIFY(bench.portClosed());
        QVERIFY(bench.lost->watching());
        bench.plug();
    }
    QVERIFY2(QTest::qWaitFor([&] { return bench.portOpen(); }, waitMs),
        "the port was not opened again when the device came back");
    QVERIFY(!bench.lost->watching());
    QVERIFY2(bench.streaming(), "no frame was decoded after the device came back");
    QCOMPARE(watcher.boxes.size(), 1);
    QVERIFY(bench.said("relaysim: program opened the device", 2));
}

void tst_LostDevice::operatorEndsTheWatch_data()
{
    QTest::addColumn<QString>("action");

    QTest::newRow("\"open\" pressed") << "open";
    QTest::newRow("another port chosen") << "choose";
}

// While the device is away the operator presses "open" (which fails, as nothing is there) or
// chooses another port: the window no longer watches, and the device coming back opens
// nothing.
void tst_LostDevice::operatorEndsTheWatch()
{
    QFETCH(QString, action);

    Bench bench;
    TForm1 &form = *bench.form;
    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(bench.streaming());
    BoxWatcher watcher;
    bench.plug();
    QVERIFY(QTest::qWaitFor([&] { return !watcher.boxes.isEmpty(); }, waitMs));
    QVERIFY(bench.said("relaysim: device unplugged", 1));
    QVERIFY(bench.lost->watching());

    if (action == "open") {
        QTest::mouseClick(form.open, Qt::LeftButton);
        QCOMPARE(watcher.boxes.size(), 2);
        QCOMPARE(watcher.boxes.last().text, lostText(ENOENT));
    } else {
        auto *menu = form.findChild<QMenu *>(QStringLiteral("portMenu"));
        QWindow *window = form.windowHandle();
        QTest::mouseClick(window, Qt::RightButton, {},
            window->mapFromGlobal(form.Label1->mapToGlobal(form.Label1->rect().center())));
        QVERIFY(QTest::qWaitFor([&] { return menu->isVisible(); }, waitMs));
        const auto actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(actions[1]).center());
        QCOMPARE(form.Comm1.DeviceName, bench.other.devicePath());
    }
    QVERIFY2(QTest::qWaitFor([&] { return !bench.lost->watching(); }, waitMs),
        "the window went on watching after the operator acted");

    bench.plug();
    QVERIFY(bench.plugged(2));
    QTest::qWait(3 * DeviceWatch::lookIntervalMs);
    QVERIFY2(bench.portClosed(), "the port was opened though the operator had acted");
    QVERIFY(bench.other.receive(100).empty());
}

void tst_LostDevice::keystrokeAfterTheBox_data()
{
    QTest::addColumn<bool>("boxUp");

    QTest::newRow("the box closed itself when the device came back") << true;
    QTest::newRow("the box dismissed by the operator") << false;
}

// The operator had tabbed to "Запись"; the device goes and the box comes up. Whether the box
// closes by itself when the device is back, or the operator closes it, the Space and Enter
// meant for the box, going wherever the focus is, send the relay nothing: the focus the window
// takes back is never on "Запись". A press of "Запись" with the mouse afterwards still sends.
void tst_LostDevice::keystrokeAfterTheBox()
{
    QFETCH(bool, boxUp);

    Bench bench;
    TForm1 &form = *bench.form;
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(bench.streaming());
    form.Button1->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), form.Button1);

    BoxWatcher watcher;
    watcher.onBox = [&] {
        if (!boxUp)
            return;
        bench.plug();
        // Checked below: the port open again, and the box closed.
        [[maybe_unused]] const bool back
            = QTest::qWaitFor([&] { return bench.portOpen(); }, waitMs);
    };
    bench.plug();
    QVERIFY(QTest::qWaitFor([&] { return !watcher.boxes.isEmpty(); }, waitMs));
    if (!boxUp)
        bench.plug();
    QVERIFY2(QTest::qWaitFor([&] { return bench.portOpen(); }, waitMs),
        "the port was not opened again when the device came back");
    QVERIFY(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, waitMs));

    // As a keyboard's keys go: to the window with the keyboard, and there to its focus.
    for (const Qt::Key key : { Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter }) {
        QWindow *window = QGuiApplication::focusWindow();
        QTest::keyClick(window ? window : form.windowHandle(), key);
    }
    const bool focusOnSend = form.focusWidget() == form.Button1;
    QCOMPARE(watcher.boxes.size(), 1);

    // The keys may have pressed "close" instead, which sends nothing. Then 77 with "Запись"
    // pressed by mouse: once the relay has taken it, it has taken all that came before.
    if (!bench.portOpen())
        QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(bench.portOpen());
    form.Edit11->setText(QStringLiteral("77"));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QVERIFY(bench.said("relaysim: calibration constant 77", 1));
    const std::vector<std::string> lines = bench.sim.outLines();
    QCOMPARE(std::count_if(lines.begin(), lines.end(),
                 [](const std::string &line) {
                     return line.rfind("relaysim: calibration constant", 0) == 0;
                 }),
        1);
    QVERIFY2(!focusOnSend, "the focus came back to \"Запись\"");
}

// A USB adapter pulled out, and another one of its kind given the port's name: the window
// leaves it alone, unopened, and goes on watching until the same adapter is back. The identities
// are made up (what sysfs would say of relaysim's pseudo-terminals); the rule is the watch's.
void tst_LostDevice::onlyTheSameAdapterBack()
{
    Bench bench;
    TForm1 &form = *bench.form;
    const std::string ours = "usb 0403:6001 serial A50285BI interface 1.0";
    std::string standing = ours;
    form.Comm1.IdentifyDevice = [&](const std::string &path) {
        return path == bench.link ? standing : std::string();
    };
    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(bench.streaming());
    QCOMPARE(form.Comm1.OpenedIdentity(), ours);
    BoxWatcher watcher;
    bench.plug();
    QVERIFY(QTest::qWaitFor([&] { return !watcher.boxes.isEmpty(); }, waitMs));
    QVERIFY(bench.said("relaysim: device unplugged", 1));

    standing = "usb 0403:6001 serial A9K3LQ2X interface 1.0";
    bench.plug();
    QVERIFY(bench.plugged(2));
    QTest::qWait(3 * DeviceWatch::refusedRetryMs);
    QVERIFY2(bench.portClosed(), "another adapter was opened for the one that went away");
    QVERIFY(bench.lost->watching());

    standing = ours;
    QVERIFY2(QTest::qWaitFor([&] { return bench.portOpen(); }, waitMs),
        "the same adapter back was not opened again");
    QVERIFY(!bench.lost->watching());
    QVERIFY(bench.streaming());
    QCOMPARE(watcher.boxes.size(), 1);
}

// Twenty losses and returns leave no descriptor and no thread behind, and while the device is
// away the window sleeps.
void tst_LostDevice::manyLossesCostNothing()
{
    Bench bench;
    TForm1 &form = *bench.form;
    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(bench.streaming());
    BoxWatcher watcher;
    // Counted once the first loss has been shown: the box's first showing loads what it needs.
    int descriptors = 0;
    int threadsBefore = 0;

    for (int round = 1; round <= 21; ++round) {
        bench.plug();
        QVERIFY2(QTest::qWaitFor([&] { return watcher.boxes.size() == round; }, waitMs),
            qPrintable(QString("no box for loss %1").arg(round)));
        QVERIFY(bench.said("relaysim: device unplugged", round));
        if (round == 1) {
            // Away for a while: the watch looks, and costs next to nothing.
            const double before = processCpuSeconds();
            QTest::qWait(2000);
            const double spent = processCpuSeconds() - before;
            QVERIFY2(spent < 0.3, qPrintable(QString("%1 s of CPU in 2 s away").arg(spent)));
        }
        bench.plug();
        QVERIFY2(QTest::qWaitFor([&] { return bench.portOpen(); }, waitMs),
            qPrintable(QString("not opened again after loss %1").arg(round)));
        if (round == 1) {
            descriptors = openDescriptors();
            threadsBefore = threads();
        }
    }
    QVERIFY(bench.streaming());
    QCOMPARE(openDescriptors(), descriptors);
    QCOMPARE(threads(), threadsBefore);
    for (const BoxWatcher::Box &box : watcher.boxes)
        QCOMPARE(box.text, lostText(EIO));
}

QTEST_MAIN(tst_LostDevice)
#include "tst_lostdevice.moc"
