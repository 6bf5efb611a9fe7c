// SPDX-License-Identifier: MIT
// The serial ports of a Windows machine: the devices of the Ports class (what Device Manager
// shows under "Ports (COM & LPT)") and of the COM port interface through SetupAPI, and the
// kernel's own list in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM. Here they are only gathered;
// PortList.cpp makes the records.
#include "PortList.h"

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <iterator>

namespace {

// The COM port interface, as <ntddser.h> defines it (that header wants the driver kit's types).
DEFINE_GUID(
    comPortInterface, 0x86e0d1e0, 0x8089, 0x11d0, 0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73);

std::string utf8(const wchar_t *text, int length = -1)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string result(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    if (length < 0)
        result.pop_back(); // the terminating null
    return result;
}

// A text property of a device (SPDRP_FRIENDLYNAME and the like), empty when it has none.
std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
{
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
            reinterpret_cast<BYTE *>(buffer), sizeof buffer - sizeof *buffer, nullptr)
        || type != REG_SZ)
        return {};
    return utf8(buffer);
}

// A REG_SZ value of an open key, empty when it is missing or of another type.
std::string stringValue(HKEY key, const wchar_t *name)
{
    wchar_t buffer[256] = {};
    DWORD type = 0;
    DWORD size = sizeof buffer - sizeof *buffer;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size)
            != ERROR_SUCCESS
        || type != REG_SZ)
        return {};
    return utf8(buffer);
}

void gatherDevices(const GUID &guid, DWORD flags, std::vector<WindowsPortDevice> &devices)
{
    const HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device {};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        WindowsPortDevice port;
        // The port's name is in the device's hardware key, where its driver keeps it.
        const HKEY key
            = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key != INVALID_HANDLE_VALUE) {
            port.portName = stringValue(key, L"PortName");
            RegCloseKey(key);
        }
        port.friendlyName = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
        port.deviceDescription = deviceProperty(set, device, SPDRP_DEVICEDESC);
        port.manufacturer = deviceProperty(set, device, SPDRP_MFG);
        wchar_t instanceId[512] = {};
        if (SetupDiGetDeviceInstanceIdW(
                set, &device, instanceId, DWORD(std::size(instanceId)), nullptr))
            port.instanceId = utf8(instanceId);
        devices.push_back(std::move(port));
    }
    SetupDiDestroyDeviceInfoList(set);
}

std::vector<std::pair<std::string, std::string>> gatherSerialComm()
{
    std::vector<std::pair<std::string, std::string>> entries;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return entries;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        wchar_t value[256] = {};
        DWORD nameLength = DWORD(std::size(name));
        DWORD valueSize = sizeof value - sizeof *value;
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
            reinterpret_cast<BYTE *>(value), &valueSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS && type == REG_SZ)
            entries.emplace_back(utf8(name, int(nameLength)), utf8(value));
    }
    RegCloseKey(key);
    return entries;
}

} // namespace

WindowsPortView windowsPortView()
{
    WindowsPortView view;
    gatherDevices(GUID_DEVCLASS_PORTS, 0, view.devices);
    // Some modems and virtual ports offer a COM port without being of the Ports class.
    gatherDevices(comPortInterface, DIGCF_DEVICEINTERFACE, view.devices);
    view.serialComm = gatherSerialComm();
    return view;
}

std::vector<PortInfo> listPorts()
{
    return portsFromWindowsView(windowsPortView());
}
