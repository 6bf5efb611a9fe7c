// SPDX-License-Identifier: MIT
#pragma once

#include <QSettings>

#include <memory>

// The user's own settings of the program: $XDG_CONFIG_HOME/relaymon/relaymon.conf
// (~/.config/relaymon/relaymon.conf where it is not set). The port chosen and the trend's window
// are kept there.
QString settingsFile();

// The settings, or none when their file is no regular file (a link to a serial port or a
// terminal, a FIFO, a directory): the output rule judges the file before Qt opens it, since
// opening a serial device can already move its modem lines and opening a FIFO waits for a
// writer. When it is refused, says so on stderr ("relaymon: WHAT is not kept: FILE: WHY"), and
// nothing is read or kept. Every read and write of the settings goes through this.
std::unique_ptr<QSettings> openSettings(const char *what);
