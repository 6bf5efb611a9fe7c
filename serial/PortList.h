// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The serial ports present on this machine, for the port chooser and `--list-ports`. Plain
// records, no toolkit; each platform gathers what its system says in its own file, and what
// the platforms share (order, merging, the printed list) is here once.

// What the USB device behind an adapter says about itself, as far as the system tells.
struct UsbDetails {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
};

struct PortInfo {
    // As a user types it for --port: "COM5" on Windows, "/dev/ttyUSB0" on Linux.
    std::string name;
    // What TComm opens: "\\.\COM5", "/dev/ttyUSB0".
    std::string devicePath;
    // For a person choosing: "USB Serial Port (COM5)", "FT232R USB UART (FTDI, USB 0403:6001)",
    // "built-in serial port (COM1, 16550A)".
    std::string description;
    // Linux: the adapter's stable name under /dev/serial/by-id, which stays the same whichever
    // ttyUSB number it gets next time; empty where there is none.
    std::string byIdPath;
    std::optional<UsbDetails> usb;
};

// The ports present now, in the order a person expects (see naturalLess). Reads the system's
// lists afresh on every call and never opens a port. Linux: /sys and /dev; Windows: SetupAPI
// and the registry.
std::vector<PortInfo> listPorts();

// Linux: the ports that a sysfs tree at sysRoot shows, with device nodes under devRoot
// (listPorts() is listPorts("/sys", "/dev")). Every path in the records starts with devRoot.
// Listed: each tty of /sys/class/tty with a hardware device behind it: USB adapters
// (usb-serial and cdc-acm) with their USB details and by-id name, built-in UARTs whose driver
// found a UART there (the tty's `type` is not 0), and ttys of other drivers. Never listed:
// pseudo-terminals, virtual consoles, /dev/console, /dev/ptmx, and UARTs that the driver
// reserved without finding one (type 0).
#ifndef _WIN32
std::vector<PortInfo> listPorts(const std::string &sysRoot, const std::string &devRoot);
#endif

// What Windows says about its serial ports, gathered without interpretation so that the
// records can be made from it on any platform (and tested there).
struct WindowsPortDevice {
    std::string portName; // the device's "PortName" value: "COM5" ("LPT1" for a printer port)
    std::string friendlyName; // "USB Serial Port (COM5)"
    std::string deviceDescription; // "USB Serial Port"
    std::string manufacturer; // "FTDI"
    std::string instanceId; // "USB\VID_0403&PID_6001\A50285BI"
};
struct WindowsPortView {
    // The devices of the Ports class and those with a COM port interface, as SetupAPI lists
    // them (a device may come twice).
    std::vector<WindowsPortDevice> devices;
    // HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: the kernel device and its port name, as in
    // {"\Device\Serial0", "COM1"}. Every port that a driver has started is here, whether or
    // not SetupAPI knows it.
    std::vector<std::pair<std::string, std::string>> serialComm;
};
#ifdef _WIN32
// What SetupAPI and the registry say now.
WindowsPortView windowsPortView();
#endif
// The records for that view: each COM port once, named as its "PortName" says, described by
// its friendly name where the system has one.
std::vector<PortInfo> portsFromWindowsView(const WindowsPortView &view);

// The order of names a person expects: runs of digits compare as numbers (COM2 before COM10,
// ttyS2 before ttyS10), letters without regard to case.
bool naturalLess(const std::string &a, const std::string &b);
void sortPorts(std::vector<PortInfo> &ports);

// What `--list-ports` prints: one line a port, the name and then its description in a column
// of its own; "no serial ports found" when there is none.
std::string portListText(const std::vector<PortInfo> &ports);
