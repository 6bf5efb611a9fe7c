// SPDX-License-Identifier: MIT
#include "RecordFileSystem.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// The C runtime's low-level files: they report failures as errno, as on POSIX. The runtime opens
// a file shared for reading and writing but not for deleting, so Windows refuses to remove a
// record while it is written.
namespace recordfile {

namespace {

std::wstring widePath(const std::string &path)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
    std::wstring wide(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), wide.data(), length);
    return wide;
}

} // namespace

int create(const std::string &path, RecordFile::Handle &handle)
{
    handle = _wopen(widePath(path).c_str(),
        _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    return handle < 0 ? errno : 0;
}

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
