// SPDX-License-Identifier: MIT
// Display latency: the real window on a pseudo-terminal this probe plays the device on. Each
// frame is written in one write and timed from the moment that write returns (its last byte is
// in the line) until Edit1's text changes to the frame's voltage, and until Edit1 next paints.
// Frames are spaced well past the 60 ms gate, so each one is a burst of its own.
//
//   latency_probe [--frames N] [--spacing MS]
// Prints one line: frames, how many were shown, and p50 / p99 / max of both in milliseconds.
#include "BenchSupport.h"
#include "ProcessStats.h"
#include "PtyPair.h"
#include "TForm1.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Edit1's paints after a change: the first one is when the value is on screen.
class PaintWatch : public QObject {
public:
    std::int64_t *pending = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && pending) {
            *pending = monotonicNs();
            pending = nullptr;
        }
        return QObject::eventFilter(watched, event);
    }
};

std::uint16_t rawFor(int frame)
{
    // Two units apart (1.1 V): every frame shows a different voltage.
    return static_cast<std::uint16_t>(300 + 2 * frame);
}

} // namespace

int main(int argc, char *argv[])
{
    int frames = 200;
    int spacingMs = 150;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--spacing") == 0)
            spacingMs = std::atoi(argv[i + 1]);
    }
    if (frames < 1 || frames > 20000 || spacingMs < 100) {
        std::fprintf(stderr, "latency_probe: --frames 1..20000, --spacing >= 100\n");
        return 2;
    }

    PtyPair pty;
    QApplication application(argc, argv);
    TForm1 form;
    if (!showAndOpen(form, pty, "latency_probe"))
        return 1;

    std::vector<std::int64_t> written(static_cast<std::size_t>(frames), 0);
    std::vector<std::int64_t> shown(written.size(), 0);
    std::vector<std::int64_t> painted(written.size(), 0);
    QHash<QString, int> frameOf;
    for (int i = 0; i < frames; ++i)
        frameOf.insert(QString::fromStdString(voltageText(rawFor(i))), i);

    PaintWatch paints;
    form.Edit1->installEventFilter(&paints);
    QObject::connect(form.Edit1, &QLineEdit::textChanged, [&](const QString &text) {
        const std::int64_t now = monotonicNs();
        const auto found = frameOf.constFind(text);
        if (found == frameOf.constEnd())
            return;
        shown[static_cast<std::size_t>(*found)] = now;
        paints.pending = &painted[static_cast<std::size_t>(*found)];
    });

    // The device: a priming frame for the burst that is discarded, then the timed ones on a
    // fixed schedule.
    std::thread device([&] {
        const std::int64_t spacing = std::int64_t(spacingMs) * 1000000;
        std::int64_t next = monotonicNs() + 300000000;
        sleepUntilNs(next);
        const auto prime = statusFrame(1);
        pty.send(prime.data(), prime.size());
        next += 2 * spacing;
        for (int i = 0; i < frames; ++i) {
            sleepUntilNs(next);
            const auto frame = statusFrame(rawFor(i));
            pty.send(frame.data(), frame.size());
            written[static_cast<std::size_t>(i)] = monotonicNs();
            next += spacing;
        }
        sleepUntilNs(next + spacing);
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    device.join();

    std::vector<double> toText, toPaint;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (shown[i])
            toText.push_back(nsToMs(shown[i] - written[i]));
        if (painted[i])
            toPaint.push_back(nsToMs(painted[i] - written[i]));
    }
    std::printf("frames %d shown %zu text_p50 %.3f text_p99 %.3f text_max %.3f painted %zu "
                "paint_p50 %.3f paint_p99 %.3f paint_max %.3f\n",
        frames, toText.size(), percentile(toText, 50), percentile(toText, 99),
        percentile(toText, 100), toPaint.size(), percentile(toPaint, 50), percentile(toPaint, 99),
        percentile(toPaint, 100));
    return 0;
}
