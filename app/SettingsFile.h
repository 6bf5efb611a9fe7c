// SPDX-License-Identifier: MIT
#pragma once

#include <QSettings>

// The user's own settings of the program, as Qt keeps them for "relaymon":
// ~/.config/relaymon/relaymon.conf (under $XDG_CONFIG_HOME where set). The port chosen and the
// trend's window are kept there.
QString settingsOrganisation();
QString settingsApplication();

// Whether what is set in settings may go to its file: the output rule's judgement of the file.
// Qt writes in place where it cannot put a new file beside the old one, and a settings file
// that is no regular file (a link to a serial port, a FIFO) must never take the text. When it
// may not, says so on stderr ("relaymon: WHAT is not kept: FILE: WHY"); nothing is then set.
// Every write of the settings asks this first.
bool mayKeep(const QSettings &settings, const char *what);
