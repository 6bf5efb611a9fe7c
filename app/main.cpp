// SPDX-License-Identifier: MIT
#include "ApplicationStart.h"
#include "ErrorBox.h"
#include "LostDevice.h"
#include "PortList.h"
#include "PortMenu.h"
#include "ProcessStart.h"
#include "Recorder.h"
#include "StartOptions.h"
#include "StopSignals.h"
#include "TForm1.h"
#include "Trend.h"
#include "WindowSystem.h"
#include "version.h"

#include <QApplication>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    // Before anything is opened: the port must never take the place of a closed output.
    if (!openStandardDescriptors()) {
        std::fputs("relaymon: cannot open /dev/null\n", stderr);
        return 1;
    }

    // A write to a pipe whose reader has gone (a record made to a FIFO, the output of a
    // pipeline) fails with EPIPE and is reported, rather than ending the program in the
    // middle of whatever it was doing, the port held open.
    ::signal(SIGPIPE, SIG_IGN);

    // A bad command line, --help, --version and --list-ports are answered before any window
    // opens, with no display needed.
    std::string problem;
    const auto options
        = parseStartOptions(std::vector<std::string>(argv + 1, argv + argc), problem);
    if (!options) {
        std::cerr << startUsageError("relaymon", problem);
        return startUsageExitCode;
    }
    if (options->help) {
        std::fputs(startUsage("relaymon").c_str(), stdout);
        return 0;
    }
    if (options->version) {
        std::puts("relaymon " RELAYMON_VERSION);
        return 0;
    }
    if (options->listPorts) {
        std::fputs(portListText(listPorts()).c_str(), stdout);
        return 0;
    }

    prepareWindowSystem();
    const std::unique_ptr<QApplication> application = startApplication(argc, argv);

    std::unique_ptr<StopSignals> stopSignals;
    std::unique_ptr<TForm1> Form1;
    try {
        stopSignals = std::make_unique<StopSignals>();
        Form1 = std::make_unique<TForm1>();
    } catch (const std::exception &failure) {
        showErrorBox(
            nullptr, QStringLiteral("Application Error"), QString::fromUtf8(failure.what()));
        return 1;
    }
    // The port chooser, owned by the window. The port: the one --port names, whatever
    // RELAYMON_COM1 says; else "Com1" where RELAYMON_COM1 names it; else the user's last choice.
    auto *portMenu = new PortMenu(*Form1, options->port);
    // What the window does when its device goes away, and when it comes back.
    auto *lostDevice = new LostDevice(*Form1);
    // The trend, from the same menu: fed from start, whether it is open or not.
    auto *trend = new Trend(*Form1, *lostDevice);
    portMenu->setTrend(*trend);
    // Recording to a file, from the same menu.
    portMenu->setRecorder(*new Recorder(*Form1));
    if (options->port)
        ::unsetenv("RELAYMON_COM1");
    Form1->show();
    // The trend, when it was open at the last exit, beside it.
    trend->restore();
    return application->exec();
}
