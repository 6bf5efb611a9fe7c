// SPDX-License-Identifier: MIT
#include "FormFixture.h"

#include "HangGuard.h"
#include "LostDevice.h"
#include "PortMenu.h"
#include "TextStrip.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

namespace {
// Runs the real window against a pseudo-terminal and compares what it shows with what was sent.
// The settings folder and the terminal exist before the window is made, and the variable naming
// the device is set just before it. A burst goes out at the master end and must come back in Memo1
// as the text dumpText makes of the same bytes. BoxWatcher polls for modal boxes from a timer,
// which also fires inside a box's own event loop.
constexpr int waitMs = 10000;
}

UserSettings::UserSettings()
    : m_configBefore(qgetenv("XDG_CONFIG_HOME"))
{
    qputenv("XDG_CONFIG_HOME", m_folder.path().toUtf8());
}

UserSettings::~UserSettings()
{
    // A null value means the variable was not set at all; one that was set but empty is put back
    // as empty.
    if (m_configBefore.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_configBefore);
}

QString UserSettings::file() const
{
    return m_folder.path() + QStringLiteral("/relaymon/relaymon.conf");
}

FormFixture::FormFixture()
{
    qputenv("RELAYMON_COM1", QByteArray::fromStdString(pty.devicePath()));
    form = std::make_unique<TForm1>();
    new PortMenu(*form, std::nullopt);
    new LostDevice(*form);
    form->show();
}

FormFixture::~FormFixture()
{
    // Closing the window closes its port: a close that hangs ends the test here, at once.
    const HangGuard guard("closing the window and its port");
    form.reset();
    qunsetenv("RELAYMON_COM1");
}

bool FormFixture::openPort()
{
    QTest::mouseClick(form->open, Qt::LeftButton);
    return form->Comm1.Enabled() && !form->open->isEnabled() && form->close->isEnabled();
}

bool FormFixture::primeGate()
{
    return pty.send({ 0xEE }) && QTest::qWaitFor([&] { return memo().isEmpty(); }, waitMs);
}

bool FormFixture::sendBurst(const std::vector<std::uint8_t> &bytes, int timeoutMs)
{
    // The strip is emptied first, so a burst equal to the last one is seen to arrive.
    form->Memo1->clear();
    const QString expected = dumpText(bytes);
    std::size_t sent = 0;
    const bool taken = QTest::qWaitFor(
        [&] {
            // offer returns at once, and qWaitFor runs the event loop between tries, so the window
            // can read and make room. If 4000 of 5000 bytes went in, the next try starts at byte
            // 4000.
            sent += pty.offer(bytes.data() + sent, bytes.size() - sent);
            return sent == bytes.size();
        },
        PtyPair::sendLimitMs);
    return taken
        && QTest::qWaitFor(
            [&] { return memo() == expected && !form->Timer1->isActive(); }, timeoutMs);
}

QString FormFixture::memo() const
{
    return form->Memo1->toPlainText();
}

QStringList FormFixture::fields() const
{
    QStringList texts;
    for (QLineEdit *edit : { form->Edit1, form->Edit2, form->Edit3, form->Edit4, form->Edit5,
             form->Edit6, form->Edit7, form->Edit8, form->Edit9, form->Edit10 })
        texts << edit->text();
    return texts;
}

BoxWatcher::BoxWatcher()
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // onBox may run an event loop in which this timer fires again; m_inside keeps the same box
        // from being noted twice.
        if (!box || m_inside || !box->isVisible())
            return;
        m_inside = true;
        const auto buttons = box->buttons();
        boxes.append({ box->windowTitle(), box->text(), box->icon(), buttons.size(),
            buttons.size() == 1 && box->standardButton(buttons.first()) == QMessageBox::Ok });
        if (onBox)
            onBox();
        // A box without an OK button is rejected instead, so that it closes too.
        box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
        m_inside = false;
    });
    m_timer.start();
}

QString dumpText(const std::vector<std::uint8_t> &bytes)
{
    QString text;
    for (std::uint8_t b : bytes)
        text += QStringLiteral(",%1").arg(int(b), 2, 10, QLatin1Char('0'));
    return text;
}

std::vector<std::uint8_t> byteRun(int from, int count)
{
    std::vector<std::uint8_t> bytes;
    // The cast wraps past 255: from 254, a count of 3 gives 254, 255, 0.
    for (int i = 0; i < count; ++i)
        bytes.push_back(std::uint8_t(from + i));
    return bytes;
}
