// SPDX-License-Identifier: MIT
#pragma once

// What the command line needs from the operating system beyond standard C++: stop signals,
// output that never holds the program up. One file per platform.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Ctrl-C, SIGTERM and SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break and its window
// closing (a logoff, a shutdown). Made before any other thread starts: from then on the signals
// reach only a thread of its own, which calls onStop (once per signal) instead of ending the
// process, so nothing runs inside a signal handler. A stop signal that was ignored when it was
// made (nohup, a shell's background job) stays ignored. A write to a closed pipe no longer ends
// the process either, nor does a file that grows past the size limit: the write fails and the
// program says so.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    friend class LineOutput;
    struct Waiter;
    std::unique_ptr<Waiter> m_waiter;
};

// Writes text whole to the file at once, as its reader will read it: on a Windows console as
// characters, whatever the console's code page (a port may be "Последовательный порт USB
// (COM5)"); anywhere else the UTF-8 bytes as they are. 0, or the error (errno) that kept it from
// being written; EPIPE when the reader has gone.
int writeText(std::FILE *file, const std::string &text);

// The program's arguments, without its name, in UTF-8. On Windows they are taken from the
// command line as typed: the C library's argv holds them in the ANSI code page, where a
// Cyrillic word turns into question marks.
std::vector<std::string> commandLineArguments(int argc, char **argv);

// Lines for standard output or error, each handed to the system at once, past any buffer of
// the C library. A stalled reader (a pipe nobody reads, a terminal held with Ctrl-S) never
// keeps the program from a stop signal: a write waiting for room gives up when one comes (on
// Windows, where a write to a full pipe cannot be asked whether it would wait, once it has
// waited a tenth of a second after the stop: the console's handler cancels it). In a regular
// file every line is written whole or not at all: one cut short by a full disk is taken back.
class LineOutput {
public:
    LineOutput(std::FILE *file, const StopSignals &stop);

    // What write returns when a stop signal came while the output could take nothing.
    static constexpr int stopped = -1;
    // Writes line and a line end. 0 when it was written, stopped, or the error (errno) that
    // kept it from being written; EPIPE when the reader has gone.
    int write(const std::string &line);

private:
    std::FILE *m_file;
    const StopSignals &m_stop;
    bool m_regularFile = false;
};
