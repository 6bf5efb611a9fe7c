// SPDX-License-Identifier: MIT
#include "RecordFileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// The C runtime's low-level files, on the descriptor the output rule opened: they report
// failures as errno, as on POSIX.
namespace recordfile {

int writeAll(RecordFile::Handle handle, const char *data, std::size_t size)
{
    while (size > 0) {
        const int chunk = size > 0x10000000 ? 0x10000000 : int(size);
        const int written = _write(handle, data, unsigned(chunk));
        if (written < 0)
            return errno;
        if (written == 0)
            return ENOSPC;
        data += written;
        size -= std::size_t(written);
    }
    return 0;
}

int truncate(RecordFile::Handle handle, long long length)
{
    return _chsize_s(handle, length);
}

int removed(RecordFile::Handle)
{
    return 0;
}

void close(RecordFile::Handle handle)
{
    _close(handle);
}

} // namespace recordfile
