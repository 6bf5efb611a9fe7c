// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QWidget;

// The executable's file name without its directory, cut at its first full stop, the first
// letter as it is and the rest in lower case: "relaymon" for relaymon, "Relay" for RELAY.EXE.
QString applicationTitleOf(const QString &executablePath);
// The title of the running executable: the caption of every error box.
QString applicationTitle();

// The box's text: the message, with a full stop added when its last byte sorts above ".", so
// "'abc' is not a valid integer value" gets one and "... (Error: 2) " does not.
QString errorBoxText(const QString &message);

// A modal box with the error icon and one OK button. Returns when the operator closes it;
// received bytes and timer ticks go on being handled meanwhile.
void showErrorBox(QWidget *parent, const QString &title, const QString &message);
