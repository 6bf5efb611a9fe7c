// SPDX-License-Identifier: MIT
#include "OutputFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace output {

namespace {

FileIdentity identityOfStatus(const struct stat &status)
{
    return { std::uint64_t(status.st_dev), std::uint64_t(status.st_ino) };
}

// Why a file of this kind may not be written, or nothing for a regular file.
std::string refusalOfKind(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    if (S_ISFIFO(mode))
        return "it is a FIFO, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    if (S_ISDIR(mode))
        return "it is a folder, not a regular file";
    return "it is not a regular file";
}

constexpr const char *leadsNowhere = "it is a link that leads nowhere";

void closeKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

} // namespace

std::optional<FileIdentity> identityOf(const std::string &path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return identityOfStatus(status);
}

std::optional<FileIdentity> identityOf(Handle handle)
{
    struct stat status { };
    if (::fstat(handle, &status) != 0)
        return std::nullopt;
    return identityOfStatus(status);
}

std::string refusal(const std::string &path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0)
        return refusalOfKind(status.st_mode);
    // A link to nothing is never followed: what comes to stand at its end later (a device
    // node that udev makes) is not ours to create.
    if (errno == ENOENT && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        return leadsNowhere;
    return {};
}

std::string open(const std::string &path, Create how, Handle &handle)
{
    handle = noHandle;
    // Twice at most: a file that appears between the look and the making is looked at again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat status { };
        const bool there = ::stat(path.c_str(), &status) == 0;
        if (there) {
            if (std::string why = refusalOfKind(status.st_mode); !why.empty())
                return why;
            if (how == Create::fresh)
                return errorText(EEXIST);
        } else if (errno != ENOENT) {
            return errorText(errno);
        } else if (std::string why = refusal(path); !why.empty()) {
            return why;
        }

        // A file that is not there is made, and O_EXCL follows no link and opens nothing that
        // is there. One that is there is opened without O_TRUNC and without waiting (a FIFO
        // put in its place meanwhile would otherwise hold the open), and emptied only once it
        // is known to be a regular file.
        const int flags
            = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (there ? 0 : O_CREAT | O_EXCL);
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0) {
            if (!there && errno == EEXIST && how == Create::replace)
                continue;
            return errorText(errno);
        }
        struct stat opened { };
        if (::fstat(fd, &opened) != 0) {
            closeKeepingErrno(fd);
            return errorText(errno);
        }
        if (std::string why = refusalOfKind(opened.st_mode); !why.empty()) {
            ::close(fd);
            return why;
        }
        if (there && ::ftruncate(fd, 0) != 0) {
            closeKeepingErrno(fd);
            return errorText(errno);
        }
        // Writes to a regular file do not take the flag into account; cleared all the same.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        handle = fd;
        return {};
    }
    return errorText(EEXIST);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

std::string writeWhole(
    const std::string &path, const std::string &content, const std::optional<FileIdentity> &input)
{
    if (std::string why = refusal(path); !why.empty())
        return why;
    // A link is written through: the page replaces the file it leads to, and the link stays.
    std::string target = path;
    struct stat status { };
    const bool there = ::stat(path.c_str(), &status) == 0;
    if (there) {
        if (input && identityOfStatus(status) == *input)
            return isTheInput;
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real))
            target = real;
    }

    const std::size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // A name of our own beside the target: O_EXCL makes it new, never anything that is there.
    std::string temporary;
    int fd = -1;
    for (int serial = 0; fd < 0; ++serial) {
        temporary = folder + '.' + name + '.' + std::to_string(::getpid()) + '-'
            + std::to_string(serial) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && (errno != EEXIST || serial == 99))
            return errorText(errno);
    }

    int error = 0;
    for (std::size_t done = 0; done < content.size() && error == 0;) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written > 0)
            done += std::size_t(written);
        else if (written < 0 && errno != EINTR)
            error = errno;
        else if (written == 0)
            error = ENOSPC;
    }
    // The page keeps the permissions of the one it replaces.
    if (error == 0 && there)
        ::fchmod(fd, status.st_mode & 07777);
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return errorText(error);
    }
    return {};
}

} // namespace output
