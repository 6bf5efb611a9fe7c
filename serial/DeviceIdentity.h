// SPDX-License-Identifier: MIT
#pragma once

#include "PortList.h"

#include <string>

#include <sys/types.h>

// Which device stands at a port: what tells one USB serial adapter from another, so that a port
// whose adapter went away opens again for that same adapter only, whatever the system puts at
// the port's name meanwhile (another adapter given the same ttyUSB number or COM name). Empty
// for a device without one (a built-in UART, a pseudo-terminal) and where nothing stands.

// The identity of the device at a path as TComm opens it ("/dev/ttyUSB0", a link to it,
// "\\.\COM5"), as the system tells it now. Linux: from sysfs at /sys; Windows: from SetupAPI.
std::string deviceIdentity(const std::string &devicePath);

#ifndef _WIN32
// Linux, from the sysfs tree at sysRoot: the identity of the device at devicePath (through any
// links).
std::string deviceIdentity(const std::string &devicePath, const std::string &sysRoot);
// The identity of the character device numbered `device`, found at sysRoot/dev/char/MAJOR:MINOR:
// for a tty of a USB device, its vendor and product ids, its serial number or, for a device
// without one, where it is plugged in (its USB port path), and its interface (and port, for an
// adapter with several): "usb 0403:6001 serial A50285BI interface 1.0",
// "usb 067b:2303 at 1-4.2 interface 1.0".
std::string usbIdentity(const std::string &sysRoot, dev_t device);
#endif

// Windows, from what SetupAPI says: the device instance ID of the USB device whose "PortName"
// is portName ("COM5"), which holds its ids and its serial number (or, for a device without
// one, where it is plugged in), in capitals: "USB\VID_0403&PID_6001\A50285BI",
// "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000".
std::string usbIdentity(const WindowsPortView &view, const std::string &portName);
