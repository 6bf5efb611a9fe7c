// SPDX-License-Identifier: MIT
#pragma once

// Chooses how the window talks to the window system, before QApplication is made: what the
// program does then is the same everywhere, only cheaper.
void prepareWindowSystem();
