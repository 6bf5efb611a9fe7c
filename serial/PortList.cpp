// SPDX-License-Identifier: MIT
// What both platforms share of the port list: the order, the records made from what Windows
// says (plain text in, so they are made and tested the same on any platform), and the list
// that `--list-ports` prints.
#include "PortList.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    return char(std::tolower(static_cast<unsigned char>(c)));
}

std::string upper(std::string text)
{
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool startsWithNoCase(const std::string &text, const std::string &prefix)
{
    return text.size() >= prefix.size() && upper(text.substr(0, prefix.size())) == upper(prefix);
}

// -1, 0 or 1 as a comes before, with or after b, digits by value and letters in any case.
int naturalCompare(const std::string &a, const std::string &b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t startA = i;
            const std::size_t startB = j;
            while (i < a.size() && isDigit(a[i]))
                ++i;
            while (j < b.size() && isDigit(b[j]))
                ++j;
            // The value without its leading zeros: the longer run is the larger number.
            std::string numberA = a.substr(startA, i - startA);
            std::string numberB = b.substr(startB, j - startB);
            numberA.erase(0, std::min(numberA.find_first_not_of('0'), numberA.size()));
            numberB.erase(0, std::min(numberB.find_first_not_of('0'), numberB.size()));
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size() ? -1 : 1;
            if (const int order = numberA.compare(numberB))
                return order < 0 ? -1 : 1;
            continue;
        }
        const char x = lower(a[i++]);
        const char y = lower(b[j++]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// The four hex digits after tag ("VID_") in a Windows device instance id, any case.
std::optional<std::uint16_t> hexAfter(const std::string &id, const std::string &tag)
{
    const std::size_t at = upper(id).find(tag);
    if (at == std::string::npos || at + tag.size() + 4 > id.size())
        return std::nullopt;
    const std::string digits = id.substr(at + tag.size(), 4);
    if (!std::all_of(digits.begin(), digits.end(),
            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    return std::uint16_t(std::strtoul(digits.c_str(), nullptr, 16));
}

// The USB details a Windows device tells through its instance id ("USB\VID_0403&PID_6001\SERIAL",
// or a vendor bus such as "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000") and its driver.
std::optional<UsbDetails> usbDetailsOf(const WindowsPortDevice &device)
{
    const auto vendor = hexAfter(device.instanceId, "VID_");
    const auto product = hexAfter(device.instanceId, "PID_");
    if (!vendor || !product)
        return std::nullopt;
    UsbDetails usb;
    usb.vendorId = *vendor;
    usb.productId = *product;
    usb.manufacturer = device.manufacturer;
    usb.product = device.deviceDescription;
    // The last part of a USB instance id is the device's serial number, unless Windows made
    // one up (those hold '&') because the device has none.
    if (startsWithNoCase(device.instanceId, "USB\\")) {
        const std::size_t last = device.instanceId.rfind('\\');
        const std::string tail = device.instanceId.substr(last + 1);
        if (last > 3 && tail.find('&') == std::string::npos)
            usb.serialNumber = tail;
    }
    return usb;
}

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

bool naturalLess(const std::string &a, const std::string &b)
{
    // Names that are equal to a person ("COM01", "com1") still have an order, so that the
    // list is the same every time.
    const int order = naturalCompare(a, b);
    return order != 0 ? order < 0 : a < b;
}

void sortPorts(std::vector<PortInfo> &ports)
{
    std::sort(ports.begin(), ports.end(),
        [](const PortInfo &a, const PortInfo &b) { return naturalLess(a.name, b.name); });
}

std::vector<PortInfo> portsFromWindowsView(const WindowsPortView &view)
{
    std::vector<PortInfo> ports;
    std::map<std::string, std::size_t> byName; // the port's name in capitals -> its record
    const auto recordFor = [&](const std::string &name) -> std::pair<PortInfo *, bool> {
        const auto [at, added] = byName.emplace(upper(name), ports.size());
        if (added) {
            ports.emplace_back();
            ports.back().name = name;
            // The device namespace reaches every port, COM10 and above included.
            ports.back().devicePath = "\\\\.\\" + name;
        }
        return { &ports[at->second], added };
    };

    for (const WindowsPortDevice &device : view.devices) {
        // The Ports class holds the printer ports too; they are no serial line.
        const std::string name = trimmed(device.portName);
        if (name.empty() || startsWithNoCase(name, "LPT"))
            continue;
        // A device listed twice (by its class and by its interface) is one port; what one
        // listing lacks the other may have.
        PortInfo &port = *recordFor(name).first;
        if (port.description.empty()) {
            if (!device.friendlyName.empty())
                port.description = device.friendlyName;
            else if (!device.deviceDescription.empty())
                port.description = device.deviceDescription + " (" + name + ")";
        }
        if (!port.usb)
            port.usb = usbDetailsOf(device);
    }
    // A port that a driver started but SetupAPI does not show (an older or virtual driver
    // that registers no device of the Ports class) is still a port.
    for (const auto &[kernelDevice, portName] : view.serialComm) {
        const std::string name = trimmed(portName);
        if (name.empty())
            continue;
        const auto [port, added] = recordFor(name);
        if (added || port->description.empty())
            port->description = "serial port (" + kernelDevice + ")";
    }
    for (PortInfo &port : ports) {
        if (port.description.empty())
            port.description = "serial port";
    }
    sortPorts(ports);
    return ports;
}

std::string portListText(const std::vector<PortInfo> &ports)
{
    if (ports.empty())
        return "no serial ports found\n";
    std::size_t width = 0;
    for (const PortInfo &port : ports)
        width = std::max(width, port.name.size());
    std::string text;
    for (const PortInfo &port : ports) {
        text += port.name;
        if (!port.description.empty())
            text += std::string(width - port.name.size() + 2, ' ') + port.description;
        text += '\n';
    }
    return text;
}
