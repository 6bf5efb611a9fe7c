// SPDX-License-Identifier: MIT
#include "RecordWriter.h"

#include <csignal>

#include <pthread.h>

void RecordWriter::prepareThread()
{
    // A write to a pipe whose reader has gone raises SIGPIPE in the thread that wrote, and the
    // signal's default ends the program. Blocked here, the write fails with EPIPE instead,
    // whatever the program does with the signal elsewhere.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}
