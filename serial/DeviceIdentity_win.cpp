// SPDX-License-Identifier: MIT
// A device's identity on Windows, from what SetupAPI lists of its ports. Nothing here opens the
// port.
#include "DeviceIdentity.h"

std::string deviceIdentity(const std::string &devicePath)
{
    // "\\.\COM5": the name the port goes by. Any other path names no port of the list.
    const std::string prefix = "\\\\.\\";
    if (devicePath.compare(0, prefix.size(), prefix) != 0)
        return {};
    return usbIdentity(windowsPortView(), devicePath.substr(prefix.size()));
}
