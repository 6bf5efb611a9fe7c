// SPDX-License-Identifier: MIT
// Start-up: the program as main.cpp starts it, timed from the exec of this process to the
// first paint of the window, with the resident set once that paint is done.
//
// Run without arguments: it notes CLOCK_MONOTONIC in RELAYMON_BENCH_EXEC_NS and execs itself,
// so the time includes loading the program and its libraries. Prints one line, in
// milliseconds from the exec: QApplication made, TForm1 made, shown, first paint; then VmRSS
// and VmHWM in kB.
#include "BenchSupport.h"
#include "ProcessStats.h"
#include "PtyPair.h"
#include "TForm1.h"
#include "WindowSystem.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

const char execVariable[] = "RELAYMON_BENCH_EXEC_NS";

// The first paint of any widget of the window. The window's own area is covered by its
// children, so it may never get a paint event of its own.
class FirstPaint : public QObject {
public:
    QWidget *window = nullptr;
    std::int64_t at = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Paint && !at && widget && widget->window() == window) {
            at = monotonicNs();
            // Once this paint and the flush after it are done.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    const char *exec = std::getenv(execVariable);
    if (!exec) {
        const std::string now = std::to_string(monotonicNs());
        ::setenv(execVariable, now.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("startup_probe: exec");
        return 1;
    }
    const std::int64_t start = std::strtoll(exec, nullptr, 10);

    prepareWindowSystem();
    QApplication application(argc, argv);
    const std::int64_t appMade = monotonicNs();
    auto form = std::make_unique<TForm1>();
    const std::int64_t formMade = monotonicNs();
    FirstPaint paint;
    paint.window = form.get();
    application.installEventFilter(&paint);
    form->show();
    const std::int64_t shown = monotonicNs();
    application.exec();

    std::printf("app_ms %.3f form_ms %.3f shown_ms %.3f paint_ms %.3f rss_kb %ld hwm_kb %ld\n",
        nsToMs(appMade - start), nsToMs(formMade - start), nsToMs(shown - start),
        paint.at ? nsToMs(paint.at - start) : -1.0, processStatusKb("VmRSS"),
        processStatusKb("VmHWM"));
    return paint.at ? 0 : 1;
}
