// SPDX-License-Identifier: MIT
#include "ErrorBox.h"

#include "FormDesign.h"
#include "ReturningFocus.h"

#include <QCoreApplication>
#include <QMessageBox>

QString applicationTitleOf(const QString &executablePath)
{
    return QString::fromStdString(::applicationTitleOf(executablePath.toStdString()));
}

QString applicationTitle()
{
    return applicationTitleOf(QCoreApplication::applicationFilePath());
}

QString errorBoxText(const QString &message)
{
    return QString::fromStdString(::errorBoxText(message.toStdString()));
}

void showErrorBox(
    QWidget *parent, const QString &title, const QString &message, QPointer<QMessageBox> *shown)
{
    QMessageBox box(QMessageBox::Critical, title, errorBoxText(message), QMessageBox::Ok, parent);
    if (shown)
        *shown = &box;
    box.exec();
    // Whether the operator closed it or the program did, the window takes the keyboard back:
    // a keystroke meant for the box must not reach a button that sends.
    settleReturningFocus(parent);
}
