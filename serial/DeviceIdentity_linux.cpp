// SPDX-License-Identifier: MIT
// A device's identity on Linux, as sysfs shows it. Nothing here opens the device.
#include "DeviceIdentity.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, or nothing when it is missing or cannot be read.
std::optional<std::string> attribute(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Whether a sysfs folder is a USB device (not one of its interfaces): it has the ids.
bool isUsbDevice(const fs::path &folder)
{
    std::error_code error;
    const fs::path bus = fs::read_symlink(folder / "subsystem", error);
    return !error && bus.filename() == "usb" && attribute(folder / "idVendor")
        && attribute(folder / "idProduct");
}

} // namespace

std::string usbIdentity(const std::string &sysRoot, dev_t device)
{
    const fs::path root = fs::path(sysRoot);
    std::error_code error;
    const fs::path node = fs::canonical(root / "dev" / "char"
            / (std::to_string(major(device)) + ":" + std::to_string(minor(device))),
        error);
    if (error)
        return {};
    const fs::path top = fs::weakly_canonical(root, error);
    // Up from the tty's own folder to the USB device it belongs to. A usb-serial driver puts a
    // port device of its own between the tty and the USB interface; cdc-acm hangs the tty on
    // the interface itself. The folders just below the USB device are the interface and, where
    // there is one, the port device.
    fs::path below; // the folder just below `at` on the way up
    fs::path twoBelow;
    for (fs::path at = node; at.has_relative_path() && at != top;
         twoBelow = below, below = at, at = at.parent_path()) {
        if (!isUsbDevice(at))
            continue;
        if (below.empty())
            return {};
        const std::string ids = *attribute(at / "idVendor") + ":" + *attribute(at / "idProduct");
        const std::string serial = attribute(at / "serial").value_or("");
        // The interface's folder is named "1-4.2:1.0": the device, then configuration.interface.
        const std::string interfaceName = below.filename().string();
        const std::size_t colon = interfaceName.rfind(':');
        std::string identity = "usb " + ids
            + (serial.empty() ? " at " + at.filename().string() : " serial " + serial)
            + " interface "
            + (colon == std::string::npos ? interfaceName : interfaceName.substr(colon + 1));
        if (!twoBelow.empty()) {
            if (const auto port = attribute(twoBelow / "port_number"))
                identity += " port " + *port;
        }
        return identity;
    }
    return {};
}

std::string deviceIdentity(const std::string &devicePath, const std::string &sysRoot)
{
    struct stat info { };
    if (::stat(devicePath.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
        return {};
    return usbIdentity(sysRoot, info.st_rdev);
}

std::string deviceIdentity(const std::string &devicePath)
{
    return deviceIdentity(devicePath, "/sys");
}
