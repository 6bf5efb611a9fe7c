// SPDX-License-Identifier: MIT
// Choosing the port in the window: the context menu lists "Com1" and the ports present, the one
// chosen is what "open" opens and what the caption names, and it is the port at the next start
// unless --port or RELAYMON_COM1 names another. The ports present are made up: two real
// pseudo-terminals, one of them behind a stable name as udev gives a USB adapter, and a
// built-in port that is not there.
#include <QtTest>

#include "FormFixture.h"
#include "PortMenu.h"
#include "TextStrip.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

#include <filesystem>

#include <sys/stat.h>

namespace {

constexpr int waitMs = 10000;

// The window as the program makes it, started again and again on the same user settings, with
// the ports present made up.
class Chooser {
public:
    Chooser()
    {
        qunsetenv("RELAYMON_COM1");
        const std::filesystem::path byId
            = std::filesystem::path(links.path().toStdString()) / "serial" / "by-id";
        std::filesystem::create_directories(byId);
        adapterById = (byId / "usb-Test_Adapter_A50285BI-if00-port0").string();
        std::filesystem::create_symlink(adapter.devicePath(), adapterById);
        present = {
            port(line.devicePath(), "pseudo-terminal of the test"),
            port(adapter.devicePath(), "FT232R USB UART (FTDI, USB 0403:6001)", adapterById),
            port("/dev/ttyS9", "built-in serial port (COM10, 16550A)"),
        };
    }
    ~Chooser()
    {
        form.reset();
        qunsetenv("RELAYMON_COM1");
    }

    // Starts the window (again), as `relaymon [--port NAME]` does.
    void start(const std::optional<std::string> &portOption = std::nullopt)
    {
        form.reset();
        form = std::make_unique<TForm1>();
        new PortMenu(*form, portOption, [this] {
            ++listings;
            return present;
        });
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

    QMenu *menu() const { return form->findChild<QMenu *>(QStringLiteral("portMenu")); }

    // Right-clicks the control at a point of its own, as the window system delivers it: to the
    // window, which asks the control under the pointer for its context menu.
    void rightClick(QWidget *widget, QPoint at = {}) const
    {
        if (at.isNull())
            at = widget->rect().center();
        QWindow *window = form->windowHandle();
        QTest::mouseClick(
            window, Qt::RightButton, {}, window->mapFromGlobal(widget->mapToGlobal(at)));
    }

    // Opens the menu from the caption and waits until it shows.
    bool openMenu()
    {
        rightClick(form->Label1);
        return QTest::qWaitFor([&] { return menu()->isVisible(); }, waitMs);
    }

    // The entry as shown: its text, then "*" when checked and "-" when disabled.
    QStringList entries() const
    {
        QStringList shown;
        for (QAction *action : menu()->actions())
            shown << action->text() + (action->isChecked() ? "*" : "")
                    + (action->isEnabled() ? "" : "-");
        return shown;
    }

    // Clicks the entry whose text starts with name, as the operator would.
    void choose(const std::string &name)
    {
        for (QAction *action : menu()->actions()) {
            if (action->text().startsWith(QString::fromStdString(name) + '\t')) {
                QTest::mouseClick(
                    menu(), Qt::LeftButton, {}, menu()->actionGeometry(action).center());
                return;
            }
        }
        QFAIL(("no entry " + name).c_str());
    }

    void closeMenu()
    {
        QTest::keyClick(menu(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!menu()->isVisible(), waitMs);
    }

    QString remembered() const
    {
        return QSettings(settings.file(), QSettings::IniFormat).value("port").toString();
    }

    static PortInfo port(
        const std::string &name, const std::string &description, const std::string &byIdPath = {})
    {
        PortInfo info;
        info.name = info.devicePath = name;
        info.description = description;
        info.byIdPath = byIdPath;
        return info;
    }

    UserSettings settings;
    QTemporaryDir links; // as /dev: the adapter's stable name
    PtyPair line; // a port listed by its tty
    PtyPair adapter; // a port listed with a stable name
    std::string adapterById;
    std::vector<PortInfo> present;
    int listings = 0;
    std::unique_ptr<TForm1> form;
};

QString caption(const std::string &devicePath)
{
    // The kernel's name: "pts/3" for /dev/pts/3.
    return "RS232-" + QString::fromStdString(devicePath).mid(5) + "-19200";
}

// Waits until the strip shows a burst sent by the device at the master end of pty.
bool shows(Chooser &chooser, PtyPair &pty)
{
    TForm1 &form = *chooser.form;
    // The first burst after start-up is discarded.
    if (!pty.send({ 0xEE })
        || !QTest::qWaitFor([&] { return form.Memo1->toPlainText().isEmpty(); }, waitMs))
        return false;
    return pty.send({ 1, 17, 255 })
        && QTest::qWaitFor(
            [&] { return form.Memo1->toPlainText() == QStringLiteral(",01,17,255"); }, waitMs);
}

} // namespace

class tst_PortMenu : public QObject {
    Q_OBJECT

private slots:
    void designUnchanged();
    void listsThePorts();
    void opensWhereAsked_data();
    void opensWhereAsked();
    void chosenPortIsOpened();
    void noChoiceWhileOpen();
    void choiceKeptForTheNextStart();
    void settingsFileThatIsNoFile_data();
    void settingsFileThatIsNoFile();
    void portOptionAndOverrideWin_data();
    void portOptionAndOverrideWin();
};

void tst_PortMenu::designUnchanged()
{
    Chooser chooser;
    chooser.start();
    TForm1 &form = *chooser.form;
    // The designed caption and place; the chooser adds no control to the panel.
    QCOMPARE(form.Label1->text(), QStringLiteral("RS232-COM1-19200"));
    QCOMPARE(form.Label1->pos(), QPoint(16, 408));
    QCOMPARE(form.panel()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(),
        qsizetype(formControlCount));
    QVERIFY(!chooser.menu()->isVisible());
    QCOMPARE(form.Label1->toolTip(), QStringLiteral("Правый щелчок или Shift+F10: выбор порта"));
    QCOMPARE(form.Comm1.DeviceName, std::string("Com1"));
    QCOMPARE(chooser.listings, 0); // nothing is listed until the menu opens
}

void tst_PortMenu::listsThePorts()
{
    Chooser chooser;
    chooser.start();
    QVERIFY(chooser.openMenu());
    const QStringList expected {
        "Com1\t/dev/ttyS0*",
        QString::fromStdString(chooser.line.devicePath()) + "\tpseudo-terminal of the test",
        QString::fromStdString(chooser.adapter.devicePath())
            + "\tFT232R USB UART (FTDI, USB 0403:6001)",
        "/dev/ttyS9\tbuilt-in serial port (COM10, 16550A)",
    };
    QCOMPARE(chooser.entries(), expected);
    QVERIFY(chooser.menu()->actions().first()->isCheckable());
    chooser.closeMenu();

    // The list is read afresh each time the menu opens: an adapter plugged in meanwhile shows.
    chooser.present.push_back(Chooser::port("/dev/ttyUSB3", "CP2102 USB to UART (USB 10c4:ea60)"));
    QVERIFY(chooser.openMenu());
    QCOMPARE(chooser.entries().size(), 5);
    QCOMPARE(chooser.entries().last(),
        QStringLiteral("/dev/ttyUSB3\tCP2102 USB to UART (USB 10c4:ea60)"));
    QCOMPARE(chooser.listings, 2);
    chooser.closeMenu();
    // Nothing chosen, nothing kept.
    QCOMPARE(chooser.form->Comm1.DeviceName, std::string("Com1"));
    QVERIFY(!QFile::exists(chooser.settings.file()));
}

void tst_PortMenu::opensWhereAsked_data()
{
    QTest::addColumn<QString>("control"); // the control right-clicked, or with the focus
    QTest::addColumn<QPoint>("at"); // for a right-click on the panel: where
    QTest::addColumn<QString>("how"); // "right-click", "Shift+F10", "menu key"
    QTest::addColumn<bool>("opens");

    const QPoint none;
    QTest::newRow("right-click on the caption") << "Label1" << none << "right-click" << true;
    QTest::newRow("right-click on the dump strip") << "Memo1" << none << "right-click" << true;
    QTest::newRow("right-click on open") << "open" << none << "right-click" << true;
    QTest::newRow("right-click on the free area")
        << "panel" << QPoint(650, 420) << "right-click" << true;
    QTest::newRow("right-click on a reading") << "Edit1" << none << "right-click" << false;
    QTest::newRow("right-click on a relay flag") << "CheckBox1" << none << "right-click" << false;
    QTest::newRow("right-click on the heading") << "Label13" << none << "right-click" << false;
    QTest::newRow("right-click in the new value") << "Edit11" << none << "right-click" << false;
    QTest::newRow("Shift+F10 on open") << "open" << none << "Shift+F10" << true;
    QTest::newRow("Shift+F10 in the new value") << "Edit11" << none << "Shift+F10" << true;
    QTest::newRow("Shift+F10 on Запись") << "Button1" << none << "Shift+F10" << true;
    QTest::newRow("menu key on a relay flag") << "CheckBox1" << none << "menu key" << true;
    QTest::newRow("menu key in the new value") << "Edit11" << none << "menu key" << true;
}

void tst_PortMenu::opensWhereAsked()
{
    QFETCH(QString, control);
    QFETCH(QPoint, at);
    QFETCH(QString, how);
    QFETCH(bool, opens);

    Chooser chooser;
    chooser.start();
    TForm1 &form = *chooser.form;
    QWidget *widget
        = control == "panel" ? form.panel() : form.panel()->findChild<QWidget *>(control);
    QVERIFY(widget);
    if (how == "right-click") {
        chooser.rightClick(widget, at);
    } else {
        widget->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), widget);
        if (how == "Shift+F10") {
            QTest::keyClick(widget, Qt::Key_F10, Qt::ShiftModifier);
        } else {
            // What the window system sends for the menu key: a request from the keyboard to
            // the control with the focus.
            QContextMenuEvent request(QContextMenuEvent::Keyboard, widget->rect().center(),
                widget->mapToGlobal(widget->rect().center()));
            QApplication::sendEvent(widget, &request);
        }
    }
    if (opens) {
        QTRY_VERIFY_WITH_TIMEOUT(chooser.menu()->isVisible(), waitMs);
        QCOMPARE(QApplication::activePopupWidget(), chooser.menu());
        QCOMPARE(chooser.entries().size(), 4);
        chooser.closeMenu();
        // The focus the menu gives back is never on "Запись": a Space or Enter meant for the
        // menu must not send.
        if (control == "Button1")
            QTRY_VERIFY_WITH_TIMEOUT(
                form.focusWidget() && form.focusWidget() != form.Button1, waitMs);
    } else {
        // A control's own menu may show (the edit box has one); never the port menu.
        QTest::qWait(100);
        QVERIFY(!chooser.menu()->isVisible());
        QCOMPARE(chooser.listings, 0);
        if (control == "Edit11") {
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), waitMs);
            QApplication::activePopupWidget()->close();
        }
    }
}

void tst_PortMenu::chosenPortIsOpened()
{
    Chooser chooser;
    chooser.start();
    TForm1 &form = *chooser.form;
    QVERIFY(chooser.openMenu());
    chooser.choose(chooser.line.devicePath());
    QTRY_VERIFY_WITH_TIMEOUT(!chooser.menu()->isVisible(), waitMs);
    QCOMPARE(form.Comm1.DeviceName, chooser.line.devicePath());
    QCOMPARE(form.Label1->text(), caption(chooser.line.devicePath()));
    // The caption sizes itself to the longer name.
    QVERIFY(
        form.Label1->fontMetrics().horizontalAdvance(form.Label1->text()) <= form.Label1->width());

    // Marked now, and no longer "Com1".
    QVERIFY(chooser.openMenu());
    QCOMPARE(chooser.entries().filter("*"),
        QStringList(
            QString::fromStdString(chooser.line.devicePath()) + "\tpseudo-terminal of the test*"));
    chooser.closeMenu();

    // "open" opens the port chosen: the device there is heard, the other one is not opened.
    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(form.Comm1.Enabled());
    QVERIFY(shows(chooser, chooser.line));
    QVERIFY(chooser.adapter.receive(200).empty());
}

void tst_PortMenu::noChoiceWhileOpen()
{
    Chooser chooser;
    chooser.start();
    TForm1 &form = *chooser.form;
    QVERIFY(chooser.openMenu());
    chooser.choose(chooser.line.devicePath());
    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(form.Comm1.Enabled());

    QVERIFY(chooser.openMenu());
    for (const QString &entry : chooser.entries())
        QVERIFY2(entry.endsWith('-'), qPrintable(entry));
    // A click on a disabled entry changes nothing.
    chooser.choose(chooser.adapter.devicePath());
    QCOMPARE(form.Comm1.DeviceName, chooser.line.devicePath());
    QCOMPARE(form.Label1->text(), caption(chooser.line.devicePath()));
    QCOMPARE(chooser.remembered(), QString::fromStdString(chooser.line.devicePath()));
    if (chooser.menu()->isVisible())
        chooser.closeMenu();

    // Closed again, the port can be chosen again.
    QTest::mouseClick(form.close, Qt::LeftButton);
    QVERIFY(!form.Comm1.Enabled());
    QVERIFY(chooser.openMenu());
    for (const QString &entry : chooser.entries())
        QVERIFY2(!entry.endsWith('-'), qPrintable(entry));
    chooser.closeMenu();
}

void tst_PortMenu::choiceKeptForTheNextStart()
{
    Chooser chooser;
    chooser.start();
    QVERIFY(chooser.openMenu());
    chooser.choose(chooser.adapter.devicePath());
    // The adapter is kept by its stable name, and the caption names the tty it leads to.
    QCOMPARE(chooser.form->Comm1.DeviceName, chooser.adapterById);
    QCOMPARE(chooser.remembered(), QString::fromStdString(chooser.adapterById));
    QCOMPARE(chooser.form->Label1->text(), caption(chooser.adapter.devicePath()));
    // The user's own settings file, as Qt keeps it for relaymon.
    QVERIFY(chooser.settings.file().endsWith("/relaymon/relaymon.conf"));
    QVERIFY(QFile::exists(chooser.settings.file()));

    chooser.start();
    TForm1 &form = *chooser.form;
    QCOMPARE(form.Comm1.DeviceName, chooser.adapterById);
    QCOMPARE(form.Label1->text(), caption(chooser.adapter.devicePath()));
    QVERIFY(chooser.openMenu());
    QCOMPARE(chooser.entries().filter("*"),
        QStringList(QString::fromStdString(chooser.adapter.devicePath())
            + "\tFT232R USB UART (FTDI, USB 0403:6001)*"));
    chooser.closeMenu();
    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(form.Comm1.Enabled());
    QVERIFY(shows(chooser, chooser.adapter));
}

void tst_PortMenu::settingsFileThatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a serial line") << "link";
    QTest::newRow("a FIFO") << "fifo";
}

// A settings file that is no regular file takes nothing and gives nothing: it is judged before
// it is opened (a FIFO would hold the start until someone wrote to it; a serial device would
// be opened outside the port's own rules). The choice is made for this run and not kept, and
// the line behind the link receives not a byte.
void tst_PortMenu::settingsFileThatIsNoFile()
{
    QFETCH(QString, kind);

    Chooser chooser;
    PtyPair relay;
    const std::filesystem::path file = chooser.settings.file().toStdString();
    std::filesystem::create_directories(file.parent_path());
    if (kind == "link")
        std::filesystem::create_symlink(relay.devicePath(), file);
    else
        QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
    chooser.start();
    QVERIFY(chooser.openMenu());
    chooser.choose(chooser.line.devicePath());
    QCOMPARE(chooser.form->Comm1.DeviceName, chooser.line.devicePath());
    chooser.form.reset(); // Qt writes what it was given at the latest here
    if (kind == "link")
        QVERIFY(std::filesystem::is_symlink(file));
    else
        QVERIFY(std::filesystem::is_fifo(file));
    QVERIFY(relay.receive(500, 100).empty());
}

void tst_PortMenu::portOptionAndOverrideWin_data()
{
    QTest::addColumn<QString>("winner"); // "--port" or "RELAYMON_COM1"
    QTest::newRow("--port") << "--port";
    QTest::newRow("RELAYMON_COM1") << "RELAYMON_COM1";
}

void tst_PortMenu::portOptionAndOverrideWin()
{
    QFETCH(QString, winner);

    Chooser chooser;
    chooser.start();
    QVERIFY(chooser.openMenu());
    chooser.choose(chooser.adapter.devicePath());
    QCOMPARE(chooser.remembered(), QString::fromStdString(chooser.adapterById));

    // For this run the line's port, named as the option or the variable names it.
    if (winner == "--port") {
        chooser.start(chooser.line.devicePath());
        QCOMPARE(chooser.form->Comm1.DeviceName, chooser.line.devicePath());
        QCOMPARE(chooser.form->Label1->text(), caption(chooser.line.devicePath()));
    } else {
        qputenv("RELAYMON_COM1", QByteArray::fromStdString(chooser.line.devicePath()));
        chooser.start();
        QCOMPARE(chooser.form->Comm1.DeviceName, std::string("Com1"));
        QCOMPARE(chooser.form->Label1->text(), QStringLiteral("RS232-COM1-19200"));
        // The menu says what "Com1" stands for.
        QVERIFY(chooser.openMenu());
        QCOMPARE(chooser.entries().first(),
            "Com1\t" + QString::fromStdString(chooser.line.devicePath()) + "*");
        chooser.closeMenu();
    }
    TForm1 &form = *chooser.form;
    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(form.Comm1.Enabled());
    QVERIFY(shows(chooser, chooser.line));
    QVERIFY(chooser.adapter.receive(200).empty());
    // The choice kept is left as it was, for the next start without them.
    QCOMPARE(chooser.remembered(), QString::fromStdString(chooser.adapterById));
    qunsetenv("RELAYMON_COM1");
    chooser.start();
    QCOMPARE(chooser.form->Comm1.DeviceName, chooser.adapterById);
}

QTEST_MAIN(tst_PortMenu)
#include "tst_portmenu.moc"
