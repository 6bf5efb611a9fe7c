// SPDX-License-Identifier: MIT
#include "PortChoice.h"

#include "TComm.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Windows' device namespace, as in \\.\COM5.
const std::string devicePrefix = "\\\\.\\";

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Two names of one port as a person types them: the same text, or COM names of one number in
// any case ("Com1", "COM1", "com01").
bool sameName(const std::string &a, const std::string &b)
{
    const unsigned long number = comPortNumber(a);
    return a == b || (number != 0 && number == comPortNumber(b));
}

bool names(const PortInfo &port, const std::string &name)
{
    return sameName(name, port.name) || name == port.devicePath
        || (!port.byIdPath.empty() && name == port.byIdPath);
}

// The name of the device a path leads to, as the kernel names it below /dev: "ttyUSB0",
// "pts/3". A path that leads nowhere now (an adapter that is not plugged in) keeps its own
// last part.
std::string kernelName(const std::string &path)
{
    std::error_code error;
    const fs::path device = fs::canonical(path, error);
    const std::string devices = "/dev/";
    if (!error && startsWith(device.string(), devices))
        return device.string().substr(devices.size());
    return (error ? fs::path(path) : device).filename().string();
}

} // namespace

std::string startPort(const std::optional<std::string> &portOption, const char *com1Override,
    const std::string &remembered)
{
    if (portOption && !portOption->empty())
        return *portOption;
    if (com1Override && *com1Override)
        return designPort;
    return remembered.empty() ? designPort : remembered;
}

std::string portCaption(const std::string &port)
{
    std::string name = startsWith(port, devicePrefix) ? port.substr(devicePrefix.size()) : port;
    if (const unsigned long number = comPortNumber(name))
        name = "COM" + std::to_string(number);
    else if (startsWith(name, "/"))
        name = kernelName(name);
    return "RS232-" + name + "-19200";
}

std::vector<PortEntry> portEntries(const std::vector<PortInfo> &present, const std::string &current,
    const std::string &com1Device, bool portOpen)
{
    const bool enabled = !portOpen;
    const std::string com1 = startsWith(com1Device, devicePrefix)
        ? com1Device.substr(devicePrefix.size())
        : com1Device;
    std::vector<PortEntry> entries { { designPort, designPort, com1, sameName(current, designPort),
        enabled } };
    // The first entry that names the port in use is marked: "Com1" before a COM1 of the list.
    bool marked = entries.front().current;
    std::vector<PortEntry> listed;
    for (const PortInfo &port : present) {
        const bool isCurrent = !marked && names(port, current);
        marked = marked || isCurrent;
        listed.push_back({ port.byIdPath.empty() ? port.name : port.byIdPath, port.name,
            port.description, isCurrent, enabled });
    }
    // The port in use is always there to see: also an adapter that is not plugged in now, or a
    // device that is no serial port of the machine (a pseudo-terminal named by --port).
    if (!marked)
        entries.push_back({ current, current, "not among the ports found", true, enabled });
    entries.insert(entries.end(), listed.begin(), listed.end());
    return entries;
}

bool portMenuAt(const std::string &controlName)
{
    for (const char *name : { "", "Label1", "Memo1", "open", "close", "clear" }) {
        if (controlName == name)
            return true;
    }
    return false;
}

PortChoice::PortChoice(TComm &comm, PortMemory &memory, ListPorts list)
    : m_comm(comm)
    , m_memory(memory)
    , m_list(std::move(list))
{
}

void PortChoice::start(const std::optional<std::string> &portOption)
{
    m_comm.DeviceName = startPort(portOption, std::getenv("RELAYMON_COM1"), m_memory.recall());
}

std::vector<PortEntry> PortChoice::entries(bool portOpen) const
{
    return portEntries(m_list(), m_comm.DeviceName, commDevicePath(designPort), portOpen);
}

void PortChoice::take(const PortEntry &entry)
{
    m_comm.DeviceName = entry.port;
    m_memory.keep(entry.port);
}

std::string PortChoice::caption() const
{
    return portCaption(m_comm.DeviceName);
}
