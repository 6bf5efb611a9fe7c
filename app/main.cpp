// SPDX-License-Identifier: MIT
#include "ErrorBox.h"
#include "StopSignals.h"
#include "TForm1.h"
#include "version.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
    // Answered before the application object exists, so it needs no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("relaymon " RELAYMON_VERSION);
        return 0;
    }

    QApplication application(argc, argv);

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
    Form1->show();
    return application.exec();
}
