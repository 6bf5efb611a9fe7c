// SPDX-License-Identifier: MIT
#pragma once

#include "PortList.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class TComm;

// Which serial port the window opens, and the operator's choice of it: the rules both windows
// share. Each window shows the entries in a context menu of its own, forwards the one chosen
// and shows the caption; the choice is kept per user by the window's own means.

// The port of the design: first in the menu, and the port when nothing else is named.
inline constexpr const char *designPort = "Com1";

// The caption's tooltip: how the port is chosen.
inline constexpr const char *portMenuHint = "Правый щелчок или Shift+F10: выбор порта";

// Where the operator's choice is kept from one run to the next, per user.
class PortMemory {
public:
    virtual ~PortMemory() = default;
    // The port chosen last, or "" when none was.
    virtual std::string recall() const = 0;
    virtual void keep(const std::string &port) = 0;
};

// One entry of the port menu.
struct PortEntry {
    std::string port; // what Comm1.DeviceName becomes, and what is kept for the next start
    std::string text; // the name as the operator knows it: "Com1", "COM5", "/dev/ttyUSB0"
    std::string detail; // what it is: "/dev/ttyS0", "FT232R USB UART (FTDI, USB 0403:6001)"
    bool current = false; // the port in use
    bool enabled = true; // false while the port is open
};

// The port for this run: the one --port names; else "Com1" when RELAYMON_COM1 names a device
// for it (com1Override is that variable, or null); else the one chosen last; else "Com1".
std::string startPort(const std::optional<std::string> &portOption, const char *com1Override,
    const std::string &remembered);

// The caption of Label1 for a port: "RS232-COM1-19200" for "Com1", "RS232-COM5-19200" for
// COM5 or \\.\COM5, and for a device path the kernel's name of the device it leads to:
// "RS232-ttyUSB0-19200" for /dev/ttyUSB0 and for the stable name under /dev/serial/by-id.
std::string portCaption(const std::string &port);

// The menu's entries: "Com1" (com1Device says what it stands for), then the port in use when
// it is none of those present, then the ports present in their order. The port in use is the
// one entry marked current; while the port is open, no entry is enabled. A present adapter
// with a stable name is taken by that name, so that it is found again under whichever ttyUSB
// number it gets next time.
std::vector<PortEntry> portEntries(const std::vector<PortInfo> &present, const std::string &current,
    const std::string &com1Device, bool portOpen);

// Whether a right-click on the named control opens the port menu: on the port strip (the
// caption, the dump strip and its buttons) and on the window's free area (""). The keyboard
// opens it wherever the focus is.
bool portMenuAt(const std::string &controlName);

// The choice of one window's port: what the window opens at start, the entries of its menu,
// and the operator's choice, which is kept for the next start.
class PortChoice {
public:
    using ListPorts = std::function<std::vector<PortInfo>()>;

    // comm and memory must outlive this object; list gives the ports present now.
    PortChoice(TComm &comm, PortMemory &memory, ListPorts list);

    // Names the port for this run in comm.DeviceName (see startPort).
    void start(const std::optional<std::string> &portOption);
    // The entries as the menu opens: the ports present are read afresh every time.
    std::vector<PortEntry> entries(bool portOpen) const;
    // The operator chose this entry: it is the port from now on, and at the next start.
    void take(const PortEntry &entry);
    // Label1's caption for the port in use.
    std::string caption() const;

private:
    TComm &m_comm;
    PortMemory &m_memory;
    ListPorts m_list;
};
