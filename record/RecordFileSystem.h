// SPDX-License-Identifier: MIT
#pragma once

// What RecordFile asks of the platform's files. Each returns 0 or an error number (errno).

#include "RecordFile.h"

#include <cstddef>
#include <string>

namespace recordfile {

// Writes all of it, or fails.
int writeAll(RecordFile::Handle handle, const char *data, std::size_t size);
// Cuts the file to length bytes.
int truncate(RecordFile::Handle handle, long long length);
// ENOENT once the file has no name left in the file system.
int removed(RecordFile::Handle handle);
void close(RecordFile::Handle handle);

} // namespace recordfile
