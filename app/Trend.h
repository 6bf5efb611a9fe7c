// SPDX-License-Identifier: MIT
#pragma once

#include "TrendRecent.h"
#include "TrendSettings.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class LostDevice;
class TForm1;
class TrendWindow;

// The window's trend: "Trend…" in the port menu opens it beside the designed window (which
// stays as it is), owned by it. From start to exit this takes what the form forwards (the
// bursts it shows, the port opened and closed, the calibration bytes written) and what the
// lost-device watch says, and keeps the last minutes (trend::Recent): a few dozen bytes a burst,
// no timer, while the trend is closed. While it is open, the trend window shows each change at
// once, and a timer wakes it for the state line: at most once a second while the port is open,
// never while it is closed. Whether it was open at exit, its size and its span are kept per
// user (KeptTrend); a trend open at the last exit opens again at start (restore()).
class Trend : public QObject {
    Q_OBJECT

public:
    // Owned by the form; lost: the form's lost-device watch. memory: where the settings are
    // kept, the user's settings file when none is given.
    Trend(TForm1 &form, LostDevice &lost, std::unique_ptr<trend::TrendMemory> memory = {});
    ~Trend() override;

    // What "Trend…" does: opens the window, or raises it when it is open.
    void openWindow();
    // At start: opens the window when it was open at the last exit.
    void restore();
    // The operator chose another port: the state line names it.
    void portChosen();

    TrendWindow *window() const;
    const trend::Recent &recent() const { return m_recent; }
    // The state line's timer: what a test counts the wake-ups of.
    QTimer *wakeTimer() { return &m_wake; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // After anything fed: the window, when open, shows it; the timer is set for what comes.
    void changed();
    void wake();
    void windowClosed();
    trend::Settings current(bool open) const;

    TForm1 &m_form;
    std::unique_ptr<trend::TrendMemory> m_memory;
    trend::Recent m_recent;
    std::string m_port; // the device name last given to m_recent
    QPointer<TrendWindow> m_window;
    QTimer m_wake;
    trend::Settings m_settings; // as last kept or recalled
    bool m_exiting = false;
};
