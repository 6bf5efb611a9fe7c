// SPDX-License-Identifier: MIT
#include "RecordFileSystem.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace recordfile {

int writeAll(RecordFile::Handle handle, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(handle, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC;
        data += written;
        size -= std::size_t(written);
    }
    return 0;
}

int truncate(RecordFile::Handle handle, long long length)
{
    return ::ftruncate(handle, off_t(length)) == 0 ? 0 : errno;
}

int removed(RecordFile::Handle handle)
{
    struct stat status { };
    if (::fstat(handle, &status) != 0)
        return errno;
    // A device such as /dev/null counts as there: only a removed regular file has no link.
    return S_ISREG(status.st_mode) && status.st_nlink == 0 ? ENOENT : 0;
}

void close(RecordFile::Handle handle)
{
    ::close(handle);
}

} // namespace recordfile
