// SPDX-License-Identifier: MIT
// The serial ports of a Linux machine, as sysfs shows them. Nothing here opens a port: opening
// one raises its modem lines, which may reset what hangs on it.
#include "PortList.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

bool allDigits(const std::string &text, std::size_t from)
{
    return from < text.size() && text.find_first_not_of("0123456789", from) == std::string::npos;
}

// The ttys that are never a serial line: the current terminal (tty), the virtual consoles
// (tty0 to tty63), the system console, the pseudo-terminal master and legacy ptys.
bool isTerminalOnly(const std::string &name)
{
    if (name == "tty" || name == "console" || name == "ptmx")
        return true;
    if (name.rfind("tty", 0) == 0 && allDigits(name, 3))
        return true;
    return name.rfind("pty", 0) == 0;
}

// The first line of a sysfs attribute, or nothing when it is missing or cannot be read (some
// are readable by root only on older kernels).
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

// The name of what a sysfs link such as `subsystem` or `driver` points at: "usb-serial".
std::string linkName(const fs::path &link)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

std::optional<std::uint16_t> hexId(const fs::path &file)
{
    const auto text = attribute(file);
    if (!text || text->empty())
        return std::nullopt;
    char *end = nullptr;
    const unsigned long value = std::strtoul(text->c_str(), &end, 16);
    if (*end != '\0' || value > 0xFFFF)
        return std::nullopt;
    return std::uint16_t(value);
}

// The USB device above an adapter's tty. A usb-serial driver puts a port device of its own
// between the tty and the USB interface; cdc-acm hangs the tty on the interface itself.
// Above the interface is the USB device, which holds the ids and the strings.
UsbDetails usbDetails(const fs::path &device, bool behindPortDevice)
{
    const fs::path interface = behindPortDevice ? device.parent_path() : device;
    const fs::path usbDevice = interface.parent_path();
    UsbDetails usb;
    usb.vendorId = hexId(usbDevice / "idVendor").value_or(0);
    usb.productId = hexId(usbDevice / "idProduct").value_or(0);
    usb.manufacturer = attribute(usbDevice / "manufacturer").value_or("");
    usb.product = attribute(usbDevice / "product").value_or("");
    usb.serialNumber = attribute(usbDevice / "serial").value_or("");
    return usb;
}

std::string usbDescription(const UsbDetails &usb)
{
    char ids[32];
    std::snprintf(ids, sizeof ids, "USB %04x:%04x", usb.vendorId, usb.productId);
    const std::string product = usb.product.empty() ? "USB serial adapter" : usb.product;
    const std::string maker = usb.manufacturer.empty() ? "" : usb.manufacturer + ", ";
    return product + " (" + maker + ids + ")";
}

// The UART types of the 8250 family that the kernel numbers from 1 (0 is no UART found).
std::string uartTypeName(int type)
{
    static const char *const names[] = { "", "8250", "16450", "16550", "16550A", "Cirrus", "16650",
        "16650V2", "16750", "Startech", "16C950", "16654", "16850", "RSA" };
    if (type > 0 && type < int(sizeof names / sizeof *names))
        return names[type];
    return {};
}

// "built-in serial port (COM1, 16550A)": ttyS(N-1) is what this program calls ComN.
std::string builtInDescription(const std::string &ttyName, int type)
{
    std::string details;
    if (ttyName.rfind("ttyS", 0) == 0 && allDigits(ttyName, 4))
        details = "COM" + std::to_string(std::strtoull(ttyName.c_str() + 4, nullptr, 10) + 1);
    const std::string uart = uartTypeName(type);
    if (!uart.empty())
        details += (details.empty() ? "" : ", ") + uart;
    return details.empty() ? "built-in serial port" : "built-in serial port (" + details + ")";
}

// Whether the firmware (ACPI, PnP BIOS, device tree) describes the device or a device above
// it: then a UART is really there. The ports the 8250 driver reserves at the legacy addresses
// on the chance of one hang on its own platform device, which no firmware describes.
bool describedByFirmware(const fs::path &device, const fs::path &devicesRoot)
{
    for (fs::path at = device; at.has_relative_path() && at != devicesRoot; at = at.parent_path()) {
        std::error_code error;
        if (fs::is_symlink(at / "firmware_node", error) || fs::is_symlink(at / "of_node", error)
            || linkName(at / "subsystem") == "pnp")
            return true;
    }
    return false;
}

// The stable names under /dev/serial/by-id, by the name of the tty each leads to.
std::map<std::string, std::string> byIdNames(const fs::path &devRoot)
{
    std::map<std::string, std::string> names;
    const fs::path folder = devRoot / "serial" / "by-id";
    std::error_code error;
    std::map<std::string, fs::path> links; // sorted, so that the first name is always the same
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        links.emplace(entry->path().filename().string(), entry->path());
    for (const auto &[name, link] : links) {
        const fs::path target = fs::read_symlink(link, error);
        if (!error)
            names.emplace(target.filename().string(), link.string());
    }
    return names;
}

} // namespace

std::vector<PortInfo> listPorts(const std::string &sysRoot, const std::string &devRoot)
{
    const fs::path ttyClass = fs::path(sysRoot) / "class" / "tty";
    std::error_code noRoot;
    const fs::path devicesRoot = fs::weakly_canonical(fs::path(sysRoot) / "devices", noRoot);
    const std::map<std::string, std::string> byId = byIdNames(devRoot);

    std::vector<PortInfo> ports;
    std::error_code error;
    // Error codes rather than exceptions throughout: a tty that goes while it is looked at is
    // simply not listed.
    for (fs::directory_iterator entry(ttyClass, error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path tty = entry->path();
        const std::string name = tty.filename().string();
        if (isTerminalOnly(name))
            continue;
        // Only a tty with hardware behind it has a device; pseudo-terminals and consoles
        // have none.
        std::error_code noDevice;
        const fs::path device = fs::canonical(tty / "device", noDevice);
        if (noDevice)
            continue;

        PortInfo port;
        port.name = port.devicePath = (fs::path(devRoot) / name).string();
        const std::string subsystem = linkName(device / "subsystem");
        std::error_code noType;
        if (subsystem == "usb-serial" || subsystem == "usb") {
            port.usb = usbDetails(device, subsystem == "usb-serial");
            port.description = usbDescription(*port.usb);
            const auto stable = byId.find(name);
            if (stable != byId.end())
                port.byIdPath = stable->second;
        } else if (const auto type = attribute(tty / "type")) {
            // A UART driver's tty: the driver says which UART it found, 0 for none. The 8250
            // driver keeps ttyS0 to ttyS31 ready whether or not a UART is there.
            const int uart = std::atoi(type->c_str());
            if (uart == 0)
                continue;
            port.description = builtInDescription(name, uart);
        } else if (fs::exists(tty / "type", noType)) {
            // The type is there but readable by root only (kernels before 4.19 or so): trust
            // a port the firmware describes, not one the driver merely reserved.
            if (!describedByFirmware(device, devicesRoot))
                continue;
            port.description = builtInDescription(name, 0);
        } else {
            // Another driver's serial tty (a multiport card, a USB gadget, Bluetooth RFCOMM).
            const std::string driver = linkName(device / "driver");
            port.description = driver.empty() ? "serial port" : "serial port (" + driver + ")";
        }
        ports.push_back(std::move(port));
    }
    sortPorts(ports);
    return ports;
}

std::vector<PortInfo> listPorts()
{
    return listPorts("/sys", "/dev");
}
