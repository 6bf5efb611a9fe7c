// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

// The rules themselves live with the window's design (FormDesign.h); these take Qt strings.
QString applicationTitleOf(const QString &executablePath);
// The title of the running executable: the caption of every error box.
QString applicationTitle();

QString errorBoxText(const QString &message);

// A modal box with the error icon and one OK button. Returns when the operator closes it, or
// when the program does: while the box is up, *shown (when given) points at it, and
// (*shown)->done(QMessageBox::Ok) closes it. Received bytes and timer ticks go on being handled
// meanwhile. Once it is closed, the focus of the parent's window is settled
// (settleReturningFocus): never on a button that sends.
void showErrorBox(QWidget *parent, const QString &title, const QString &message,
    QPointer<QMessageBox> *shown = nullptr);
