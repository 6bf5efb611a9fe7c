// SPDX-License-Identifier: MIT
#include "DeviceLink.h"

#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {

// Keeps one symbolic link in a fresh folder of its own. To change target, a second link is built
// beside the first and renamed over it; the destructor unlinks the names used here before it
// removes the folder.
std::string newFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/device-link.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

} // namespace

DeviceLink::DeviceLink(const std::string &target)
    : m_folder(newFolder())
    , m_path(m_folder + "/relay")
{
    pointAt(target);
}

DeviceLink::~DeviceLink()
{
    for (const char *suffix : { "", ".next", ".other" })
        ::unlink((m_path + suffix).c_str());
    if (!m_folder.empty())
        ::rmdir(m_folder.c_str());
}

bool DeviceLink::valid() const
{
    // access follows the link, so a link whose target has gone counts as not valid.
    return ::access(m_path.c_str(), F_OK) == 0;
}

bool DeviceLink::pointAt(const std::string &target)
{
    // symlink fails on a name that exists, so a leftover is unlinked first; rename then replaces
    // the old link atomically.
    const std::string next = m_path + ".next";
    ::unlink(next.c_str());
    return !m_folder.empty() && ::symlink(target.c_str(), next.c_str()) == 0
        && ::rename(next.c_str(), m_path.c_str()) == 0;
}

bool DeviceLink::remove()
{
    return ::unlink(m_path.c_str()) == 0;
}

bool DeviceLink::touchNeighbour() const
{
    const std::string neighbour = m_path + ".other";
    return ::symlink("/dev/null", neighbour.c_str()) == 0 && ::unlink(neighbour.c_str()) == 0;
}
