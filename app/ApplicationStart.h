// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>

#include <memory>

// Makes the application object. Where no window can be shown (no display, or one that cannot
// be reached or refuses the program) the program ends there, with status 1 and one line on
// standard error that says so, rather than the abort, core dump and screenful of advice on
// plugins that Qt gives. Messages Qt prints on a start that succeeds are printed as ever.
std::unique_ptr<QApplication> startApplication(int &argc, char **argv);
