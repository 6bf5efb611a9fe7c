// SPDX-License-Identifier: MIT
#include "Trend.h"

#include "KeptTrend.h"
#include "LostDevice.h"
#include "TForm1.h"
#include "TrendPlot.h"
#include "TrendWindow.h"

#include <QEvent>

Trend::Trend(TForm1 &form, LostDevice &lost, std::unique_ptr<trend::TrendMemory> memory)
    : QObject(&form)
    , m_form(form)
    , m_memory(memory ? std::move(memory) : std::make_unique<KeptTrend>())
{
    m_wake.setObjectName(QStringLiteral("trendTimer"));
    m_wake.setSingleShot(true);
    // On time, so that it never wakes a moment before the line changes only to wake again.
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &Trend::wake);

    // The form and the watch forward; nothing here waits or throws.
    form.OnBurstShown.push_back(
        [this](const BurstGate::Burst &burst, std::chrono::system_clock::time_point began) {
            m_recent.burstShown(burst, began, trend::Instant::now());
            changed();
        });
    form.OnPortChanged = [this](bool open) {
        open ? m_recent.portOpened(trend::Instant::now())
             : m_recent.portClosed(trend::Instant::now());
        changed();
    };
    form.OnCalibrationWritten = [this](std::uint8_t value) {
        m_recent.calibrationWritten(value, trend::Instant::now());
        changed();
    };
    lost.onLost = [this] {
        m_recent.deviceLost(trend::Instant::now());
        changed();
    };
    lost.onWatchEnded = [this] {
        if (!m_form.Comm1.Enabled())
            m_recent.portClosed(trend::Instant::now());
        changed();
    };
    // Closing the window ends the program: the trend's state is kept as it stands then.
    form.installEventFilter(this);
    m_settings = m_memory->recall();
}

Trend::~Trend()
{
    // Its charts draw from what this holds: they go first.
    delete m_window;
}

void Trend::restore()
{
    if (m_settings.open)
        openWindow();
}

void Trend::openWindow()
{
    if (m_window) {
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    m_window = new TrendWindow(m_recent, m_settings, &m_form);
    connect(m_window, &TrendWindow::closed, this, &Trend::windowClosed);
    connect(m_window, &TrendWindow::spanChosen, this,
        [this] { m_memory->keep(m_settings = current(true)); });
    // Beside the designed window, on its right.
    m_window->move(m_form.frameGeometry().topRight() + QPoint(8, 0));
    changed();
    m_window->show();
    m_memory->keep(m_settings = current(true));
}

trend::Settings Trend::current(bool open) const
{
    trend::Settings settings = m_settings;
    settings.open = open;
    if (m_window) {
        settings.size = { m_window->width(), m_window->height() };
        settings.span = m_window->span();
    }
    return settings.sanitized();
}

void Trend::windowClosed()
{
    m_wake.stop();
    // Closed by the operator, it stays closed at the next start; closed as the program ends,
    // it opens again.
    m_settings = current(m_exiting);
    m_memory->keep(m_settings);
}

bool Trend::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_form && event->type() == QEvent::Close && m_window) {
        m_exiting = true;
        m_window->close();
        m_exiting = false;
    }
    return QObject::eventFilter(watched, event);
}

void Trend::changed()
{
    if (m_form.Comm1.DeviceName != m_port) {
        m_port = m_form.Comm1.DeviceName;
        m_recent.portChosen(m_port);
    }
    if (!m_window)
        return;
    const trend::Instant now = trend::Instant::now();
    m_window->refresh(now);
    if (const auto ms = m_window->plot()->view().msUntilWake(now))
        m_wake.start(int(*ms) + 5);
    else
        m_wake.stop();
}

void Trend::wake()
{
    changed();
}

void Trend::portChosen()
{
    changed();
}

TrendWindow *Trend::window() const
{
    return m_window;
}
