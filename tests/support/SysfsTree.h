// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

// A made-up machine for the code that reads sysfs: a folder laid out as /sys and /dev are, with
// devices, their attributes and links as the kernel lays out its own. Removed with everything in
// it when it goes.
class SysfsTree {
public:
    using Path = std::filesystem::path;
    using Perms = std::filesystem::perms;

    SysfsTree(); // throws std::runtime_error when no folder can be made
    ~SysfsTree();
    SysfsTree(const SysfsTree &) = delete;
    SysfsTree &operator=(const SysfsTree &) = delete;

    Path sys() const { return m_root / "sys"; }
    Path dev() const { return m_root / "dev"; }

    // A file below sys/ with its text and mode.
    void attribute(const std::string &path, const std::string &text,
        Perms mode = Perms::owner_read | Perms::group_read | Perms::others_read);
    // A relative link, as sysfs has them: from below sys/ to a path below sys/.
    void sysLink(const std::string &from, const std::string &to);
    // A device folder of a bus, bound to a driver when one is named.
    void device(const std::string &path, const std::string &bus, const std::string &driver = {});
    // A USB device with its ids and strings (those given), as the USB core shows it.
    void usbDevice(const std::string &path, const std::string &vendor, const std::string &product,
        const std::string &manufacturerText, const std::string &productText,
        const std::string &serial);
    // A tty in /sys/class/tty, at ttyFolder (which ends in /tty/NAME); with hardware behind it
    // when a device is named. Its device number ("188:0") is listed in sys/dev/char when one is
    // given. Its device node is a plain file in dev/.
    void tty(const std::string &ttyFolder, const std::string &device = {},
        const std::string &number = {});
    // A stable name under dev/serial/by-id, a relative link to the tty as udev makes it.
    void byId(const std::string &name, const std::string &tty);

private:
    Path m_root;
};
