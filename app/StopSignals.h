// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <vector>

#include <signal.h>

class QSocketNotifier;

// While it exists, SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, logout) end the program as
// closing its window does: every event loop quits, a modal box's too, with exit code 0, and the
// window closes the port on its way out. The signal handler only writes to a pipe; the rest
// happens on the UI thread. A signal that was ignored when it was made (`nohup relaymon`)
// stays ignored.
class StopSignals : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

private:
    // The signals it catches, with what they did before, given back when it goes.
    struct Caught {
        int signal;
        struct sigaction before;
    };

    QSocketNotifier *m_notifier = nullptr;
    std::vector<Caught> m_caught;
};
