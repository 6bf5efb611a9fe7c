// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// A symbolic link to a device, as udev makes under /dev/serial/by-id or relaysim at its --link,
// in a folder of the test's own (under TMPDIR). A test that takes a device away and brings one
// back opens it by such a path, never by the bare /dev/pts/N: the number of a pseudo-terminal
// that was closed goes to the next process that asks for one, at once, and a port opened by the
// old name would get a stranger's terminal. Taken away, the link goes with the device.
class DeviceLink {
public:
    explicit DeviceLink(const std::string &target);
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    const std::string &path() const { return m_path; }
    bool valid() const;

    // Points the link at another target in one step: the path is never without a device.
    bool pointAt(const std::string &target);
    bool remove();
    // Makes and removes another entry beside the link.
    bool touchNeighbour() const;

private:
    std::string m_folder;
    std::string m_path;
};
