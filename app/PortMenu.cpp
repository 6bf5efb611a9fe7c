// SPDX-License-Identifier: MIT
#include "PortMenu.h"

#include "Recorder.h"
#include "TForm1.h"
#include "Trend.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>

namespace {

// A menu shows "&" as the mark of an access key; a name or a description means the letter.
QString menuText(const std::string &text)
{
    return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

PortMenu::PortMenu(
    TForm1 &form, const std::optional<std::string> &portOption, PortChoice::ListPorts list)
    : QObject(&form)
    , m_form(form)
    , m_choice(form.Comm1, m_settings, std::move(list))
{
    m_choice.start(portOption);
    showCaption();
    form.Label1->setToolTip(QString::fromUtf8(portMenuHint));

    m_menu = new QMenu(&form);
    m_menu->setObjectName(QStringLiteral("portMenu"));
    // A right-click reaches the control under the pointer first, and the menu key the control
    // with the focus: every control of the window is watched, and the point decides.
    form.installEventFilter(this);
    for (QWidget *widget : form.findChildren<QWidget *>())
        widget->installEventFilter(this);
    // Shift+F10 asks for the context menu as the menu key does; the window system turns only
    // the menu key into a request of its own.
    auto *keys = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), &form);
    keys->setContext(Qt::WindowShortcut);
    connect(keys, &QShortcut::activated, this,
        [this] { popup(m_form.Label1->mapToGlobal(QPoint(0, m_form.Label1->height()))); });
}

void PortMenu::setRecorder(Recorder &recorder)
{
    m_recorder = &recorder;
    recorder.onChange = [this] {
        m_form.Label1->setToolTip(QString::fromStdString(m_recorder->captionTip()));
    };
}

void PortMenu::setTrend(Trend &trend)
{
    m_trend = &trend;
}

bool PortMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ContextMenu)
        return QObject::eventFilter(watched, event);
    const auto *request = static_cast<QContextMenuEvent *>(event);
    if (request->reason() == QContextMenuEvent::Keyboard) {
        // Wherever the focus is, the menu opens under the caption that names the port.
        popup(m_form.Label1->mapToGlobal(QPoint(0, m_form.Label1->height())));
        return true;
    }
    const std::optional<std::string> control = controlAt(request->globalPos());
    if (!control || !portMenuAt(*control))
        return false; // the control's own menu, if it has one
    popup(request->globalPos());
    return true;
}

std::optional<std::string> PortMenu::controlAt(const QPoint &globalPos) const
{
    QWidget *panel = m_form.panel();
    QWidget *hit = m_form.childAt(m_form.mapFromGlobal(globalPos));
    // No control there: the panel, or the window around it.
    if (!hit || hit == panel || hit->isAncestorOf(panel))
        return std::string();
    for (QWidget *widget = hit; widget; widget = widget->parentWidget()) {
        if (widget->parentWidget() == panel)
            return widget->objectName().toStdString();
    }
    return std::nullopt; // a scroll bar
}

void PortMenu::popup(const QPoint &globalPos)
{
    m_menu->clear();
    // While the port is open ("open" disabled), the port cannot change.
    m_entries = m_choice.entries(!m_form.open->isEnabled());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const PortEntry &entry = m_entries[i];
        // The text after a tab stands in a column of its own.
        QAction *action = m_menu->addAction(menuText(entry.text) + u'\t' + menuText(entry.detail));
        action->setCheckable(true);
        action->setChecked(entry.current);
        action->setEnabled(entry.enabled);
        connect(action, &QAction::triggered, this, [this, i] { take(i); });
    }
    if (m_recorder) {
        m_menu->addSeparator();
        QAction *record = m_menu->addAction(QString::fromUtf8(recordMenuText));
        record->setObjectName(QStringLiteral("recordToFile"));
        record->setEnabled(!m_recorder->recording());
        connect(record, &QAction::triggered, m_recorder, &Recorder::recordToFile);
        QAction *stop = m_menu->addAction(QString::fromUtf8(stopRecordingMenuText));
        stop->setObjectName(QStringLiteral("stopRecording"));
        stop->setEnabled(m_recorder->recording());
        connect(stop, &QAction::triggered, m_recorder, &Recorder::stopRecording);
    }
    if (m_trend) {
        m_menu->addSeparator();
        QAction *trend = m_menu->addAction(QString::fromUtf8(trend::trendMenuText));
        trend->setObjectName(QStringLiteral("trend"));
        connect(trend, &QAction::triggered, m_trend, &Trend::openWindow);
    }
    m_menu->popup(globalPos);
}

void PortMenu::take(std::size_t entry)
{
    if (entry >= m_entries.size() || !m_entries[entry].enabled || !m_form.open->isEnabled())
        return;
    m_choice.take(m_entries[entry]);
    showCaption();
    if (m_trend)
        m_trend->portChosen();
}

void PortMenu::showCaption()
{
    m_form.Label1->setText(QString::fromStdString(m_choice.caption()));
    m_form.Label1->adjustSize(); // labels size themselves to their text
}
