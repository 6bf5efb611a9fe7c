// SPDX-License-Identifier: MIT
#include "ErrorBox.h"
#include "StopSignals.h"
#include "TForm1.h"
#include "WindowSystem.h"

#include <QApplication>

#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
    prepareWindowSystem();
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
