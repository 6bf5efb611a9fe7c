// SPDX-License-Identifier: MIT
// Why a device could not be opened, as Linux shows it: its group and mode for a permission
// refused, its holder for a device in use.
#include "PortMessages.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string groupName(gid_t group)
{
    const struct group *entry = ::getgrgid(group);
    return entry ? entry->gr_name : std::to_string(group);
}

std::string userName(uid_t user)
{
    const struct passwd *entry = ::getpwuid(user);
    return entry ? entry->pw_name : std::to_string(user);
}

// "crw-rw----", as ls shows it.
std::string modeText(mode_t mode)
{
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISREG(mode) ? "-" : "?";
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

// Whether this process has the group: it is what the login gave it.
bool inThisLogin(gid_t group)
{
    if (::getegid() == group)
        return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(std::size_t(count > 0 ? count : 0));
    if (count > 0 && ::getgroups(count, groups.data()) == count) {
        for (gid_t each : groups) {
            if (each == group)
                return true;
        }
    }
    return false;
}

// Whether the user database puts the user in the group (its own group, or a member of it): what
// the next login will give.
bool inGroupsOfUser(gid_t group)
{
    const struct passwd *user = ::getpwuid(::getuid());
    if (!user)
        return false;
    const std::string name = user->pw_name;
    const gid_t primary = user->pw_gid;
    if (primary == group)
        return true;
    int count = 64;
    std::vector<gid_t> groups(std::size_t(count), 0);
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(std::size_t(count));
    for (gid_t each : groups) {
        if (each == group)
            return true;
    }
    return false;
}

std::string permissionCause(const std::string &path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return std::string("permission denied on the way to it (") + std::strerror(errno) + ")";
    const std::string group = groupName(info.st_gid);
    const bool groupMay = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (groupMay && !inThisLogin(info.st_gid)) {
        // Added to the group since this login began: the groups of a login are fixed at its
        // start.
        if (inGroupsOfUser(info.st_gid))
            return "permission denied: the device belongs to the " + group
                + " group; you are in it, but this login is not yet: log in again (or run newgrp "
                + group + ")";
        return "permission denied: the device belongs to the " + group
            + " group, and you are not in it (sudo usermod -aG " + group
            + " $USER, then log in again)";
    }
    return "permission denied: the device (" + modeText(info.st_mode) + ", owner "
        + userName(info.st_uid) + ", group " + group + ") lets this user neither read nor write it";
}

std::string holderCause(const std::string &path)
{
    const std::optional<CommPortHolder> holder = commPortHolder(path);
    if (!holder)
        return "it is in use by another program";
    const std::string process = "process " + std::to_string(holder->pid)
        + (holder->program.empty() ? std::string() : " (" + holder->program + ")");
    if (holder->lockFile.empty())
        return "it is in use by " + process;
    if (holder->pid <= 0)
        return "it is in use: the lock file " + holder->lockFile + " keeps it for another program";
    return "it is in use: the lock file " + holder->lockFile + " names " + process;
}

} // namespace

std::string accessFailureCause(const std::string &devicePath, int code)
{
    switch (code) {
    case ENOENT:
    case ENOTDIR:
        return "there is no such device";
    case EACCES:
    case EPERM:
        return permissionCause(devicePath);
    case EBUSY:
        return holderCause(devicePath);
    case ENODEV:
        return "another device stands at that path now";
    case EAGAIN:
        return "the device at that path changed while it was being opened";
    default:
        return systemErrorText(code);
    }
}

std::string systemErrorText(int code)
{
    return std::strerror(code);
}
