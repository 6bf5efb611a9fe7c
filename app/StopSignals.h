// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QSocketNotifier;

// While it exists, SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, logout) end the program as
// closing its window does: every event loop quits, a modal box's too, with exit code 0, and the
// window closes the port on its way out. The signal handler only writes to a pipe; the rest
// happens on the UI thread.
class StopSignals : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

private:
    QSocketNotifier *m_notifier = nullptr;
};
