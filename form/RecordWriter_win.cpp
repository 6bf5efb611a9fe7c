// SPDX-License-Identifier: MIT
#include "RecordWriter.h"

void RecordWriter::prepareThread()
{
    // Windows has no SIGPIPE: a write to a pipe whose reader has gone fails (EPIPE from the C
    // runtime), and nothing else happens.
}
