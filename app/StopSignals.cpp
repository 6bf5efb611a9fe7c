// SPDX-License-Identifier: MIT
#include "StopSignals.h"

#include "ProcessStart.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Turns stop signals into an ordinary exit of the event loop. The handler writes one byte to a
// pipe; the notifier then wakes in the event loop, empties the pipe and asks for exit code 0. The
// pipe belongs to the process and outlives the object, so a later one reuses it.
int signalPipe[2] = { -1, -1 };

extern "C" void onStopSignal(int)
{
    // write may change errno under the code the signal interrupted.
    const int saved = errno;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &wake, 1);
    errno = saved;
}

const int stopSignals[] = { SIGINT, SIGTERM, SIGHUP };

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot watch for stop signals");
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char drained[16];
        // Non-blocking reads end this loop once the pipe is empty; bytes left behind would fire
        // the notifier again.
        while (::read(signalPipe[0], drained, sizeof drained) > 0) { }
        QCoreApplication::exit(0);
    });
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int stop : stopSignals) {
        if (signalIgnored(stop))
            continue;
        struct sigaction before { };
        ::sigaction(stop, &action, &before);
        m_caught.push_back({ stop, before });
    }
}

StopSignals::~StopSignals()
{
    for (const Caught &caught : m_caught)
        ::sigaction(caught.signal, &caught.before, nullptr);
}
