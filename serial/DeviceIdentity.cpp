// SPDX-License-Identifier: MIT
// What both platforms share of a device's identity: the rule for what Windows says, made from
// plain text so that it is made and tested the same on any platform.
#include "DeviceIdentity.h"

#include <cctype>

namespace {

std::string upper(std::string text)
{
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

std::string usbIdentity(const WindowsPortView &view, const std::string &portName)
{
    const std::string name = upper(trimmed(portName));
    if (name.empty())
        return {};
    for (const WindowsPortDevice &device : view.devices) {
        // Instance IDs are the same in any case. A USB device's ID holds its ids:
        // "USB\VID_0403&...", or on a vendor's bus driver "FTDIBUS\VID_0403+...".
        const std::string instance = upper(trimmed(device.instanceId));
        if (upper(trimmed(device.portName)) == name && instance.find("VID_") != std::string::npos
            && instance.find("PID_") != std::string::npos)
            return instance;
    }
    return {};
}
