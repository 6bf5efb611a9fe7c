// SPDX-License-Identifier: MIT
#include "ReturningFocus.h"

#include "FormDesign.h"

#include <QEvent>
#include <QFocusEvent>
#include <QWidget>

namespace {

// Takes the keyboard focus off a sending button when the operator did not put it there. A filter
// on those buttons looks at the reason for each focus-in and, unless it is the operator's own
// move, calls settleReturningFocus, which can also be called directly. That function asks
// focusOnReturn which control should hold the focus and moves it if the answer differs.
QWidget *controlOf(QWidget *window, const std::string &name)
{
    return window->findChild<QWidget *>(QString::fromStdString(name));
}

// Moves the focus the operator did not choose off the buttons that send.
class FocusGuard : public QObject {
public:
    explicit FocusGuard(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn) {
            switch (static_cast<QFocusEvent *>(event)->reason()) {
            case Qt::MouseFocusReason:
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason:
                break; // the operator's own move
            default:
                settleReturningFocus(m_window);
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_window;
};

} // namespace

void settleReturningFocus(QWidget *window)
{
    if (!window)
        return;
    window = window->window();
    // The window's own focus widget, not the application's, which would be null while no window is
    // active.
    QWidget *focused = window->focusWidget();
    if (!focused)
        return;
    const std::string name = focused->objectName().toStdString();
    const std::string heir = focusOnReturn(name, [window](const std::string &control) {
        const QWidget *widget = controlOf(window, control);
        // A disabled or hidden control could not take the focus, so it is reported as unavailable.
        return widget && widget->isEnabled() && widget->isVisible();
    });
    if (heir == name)
        return;
    // In a window that is not active yet, this is where the focus goes once it is.
    if (QWidget *target = controlOf(window, heir))
        target->setFocus(Qt::OtherFocusReason);
}

void guardReturningFocus(QWidget *window)
{
    // The window owns the guard. A second call would add another one, and the buttons must already
    // exist to be found below.
    auto *guard = new FocusGuard(window);
    for (std::size_t i = 0; i < formControlCount; ++i) {
        if (!sendsToDevice(formControls[i].name))
            continue;
        if (QWidget *button = controlOf(window, formControls[i].name))
            button->installEventFilter(guard);
    }
}
