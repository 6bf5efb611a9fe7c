// SPDX-License-Identifier: MIT
// What both platforms share of the port list: the order of names, the records made from what
// Windows says about its ports (a made-up view here, the same on Linux and Windows), and the
// list `--list-ports` prints. Under Wine, also the list Wine itself gives.
#include "doctest.h"

#include "DeviceIdentity.h"
#include "PortList.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string joined(const std::vector<PortInfo> &ports)
{
    std::string names;
    for (const PortInfo &port : ports)
        names += port.name + '\n';
    return names;
}

const PortInfo *find(const std::vector<PortInfo> &ports, const std::string &name)
{
    const auto at = std::find_if(
        ports.begin(), ports.end(), [&](const PortInfo &port) { return port.name == name; });
    return at == ports.end() ? nullptr : &*at;
}

// What Windows might say of a machine's ports.
WindowsPortView madeUpWindowsMachine()
{
    WindowsPortView view;
    view.devices = {
        // An FTDI adapter on its own bus driver, as FTDI's driver installs it.
        { "COM5", "USB Serial Port (COM5)", "USB Serial Port", "FTDI",
            "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000" },
        // A Prolific adapter without a serial number: Windows made up the last part.
        { "COM10", "Prolific USB-to-Serial Comm Port (COM10)", "Prolific USB-to-Serial Comm Port",
            "Prolific", "USB\\VID_067B&PID_2303\\5&2B3F1C5A&0&2" },
        // A CDC device with its serial number, listed by its class and again by its interface
        // (there without a friendly name).
        { "COM3", "USB Serial Device (COM3)", "USB Serial Device", "Microsoft",
            "USB\\VID_2341&PID_0043\\75833353035351A0C1E1" },
        { "COM3", "", "", "", "USB\\VID_2341&PID_0043\\75833353035351A0C1E1" },
        // The motherboard's port.
        { "COM1", "Communications Port (COM1)", "Communications Port", "(Standard port types)",
            "ACPI\\PNP0501\\0" },
        // A port with a description but no friendly name.
        { "COM7", "", "Standard Serial over Bluetooth link", "Microsoft",
            "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&1C9B8E1&0&0" },
        // Not serial lines: the printer port of the same class, a device without a port name.
        { "LPT1", "Printer Port (LPT1)", "Printer Port", "(Standard port types)",
            "ACPI\\PNP0400\\0" },
        { "", "ECP Printer Port", "ECP Printer Port", "(Standard port types)", "ACPI\\PNP0401\\1" },
        // A device that says nothing of itself; SERIALCOMM names its kernel device.
        { "COM8", "", "", "", "ROOT\\PORTS\\0000" },
    };
    view.serialComm = {
        { "\\Device\\Serial0", "COM1" },
        { "\\Device\\VCP0", "COM5" },
        // Ports of drivers that register no device of the Ports class.
        { "\\Device\\Serial1", "COM2" },
        { "\\Device\\com0com10", "CNCA0" },
        { "\\Device\\Serial7", "COM8" },
    };
    return view;
}

} // namespace

TEST_CASE("names in the order a person expects")
{
    const struct {
        const char *first;
        const char *second;
    } ordered[] = {
        { "COM2", "COM10" },
        { "COM9", "COM11" },
        { "/dev/ttyS2", "/dev/ttyS10" },
        { "/dev/ttyUSB9", "/dev/ttyUSB10" },
        { "/dev/ttyACM0", "/dev/ttyS0" },
        { "/dev/ttyS31", "/dev/ttyUSB0" },
        { "com3", "COM4" }, // letters in any case
        { "COM4", "com5" },
        { "CNCA0", "COM1" },
        { "COM1", "COM1A" }, // a name before its longer form
        { "port99999999999999999999", "port100000000000000000000" }, // beyond any integer type
        { "COM01", "COM1" }, // equal to a person: still one order, every time
        { "COM1", "com1" },
    };
    for (const auto &row : ordered) {
        INFO(row.first, " before ", row.second);
        CHECK(naturalLess(row.first, row.second));
        CHECK_FALSE(naturalLess(row.second, row.first));
        CHECK_FALSE(naturalLess(row.first, row.first));
    }

    std::vector<PortInfo> ports;
    for (const char *name : { "COM10", "COM2", "COM100", "COM1", "COM20", "COM11", "COM3" })
        ports.push_back({ name, {}, {}, {}, {} });
    sortPorts(ports);
    CHECK_EQ(joined(ports), "COM1\nCOM2\nCOM3\nCOM10\nCOM11\nCOM20\nCOM100\n");
}

TEST_CASE("Windows: the records made from what the system says")
{
    const WindowsPortView view = madeUpWindowsMachine();
    const std::vector<PortInfo> ports = portsFromWindowsView(view);
    REQUIRE_EQ(joined(ports), "CNCA0\nCOM1\nCOM2\nCOM3\nCOM5\nCOM7\nCOM8\nCOM10\n");

    const struct {
        const char *name;
        const char *description;
    } described[] = {
        { "CNCA0", "serial port (\\Device\\com0com10)" },
        { "COM1", "Communications Port (COM1)" },
        { "COM2", "serial port (\\Device\\Serial1)" },
        { "COM3", "USB Serial Device (COM3)" },
        { "COM5", "USB Serial Port (COM5)" },
        { "COM7", "Standard Serial over Bluetooth link (COM7)" },
        { "COM8", "serial port (\\Device\\Serial7)" },
        { "COM10", "Prolific USB-to-Serial Comm Port (COM10)" },
    };
    for (const auto &row : described) {
        INFO(row.name);
        const PortInfo *port = find(ports, row.name);
        REQUIRE(port);
        CHECK_EQ(port->description, row.description);
        CHECK_EQ(port->devicePath, std::string("\\\\.\\") + row.name);
        CHECK(port->byIdPath.empty());
    }

    // USB details from the instance id, for the USB devices only.
    for (const char *name : { "CNCA0", "COM1", "COM2", "COM7", "COM8" }) {
        INFO(name);
        CHECK_FALSE(find(ports, name)->usb);
    }
    const UsbDetails &ftdi = *find(ports, "COM5")->usb;
    CHECK_EQ(ftdi.vendorId, 0x0403);
    CHECK_EQ(ftdi.productId, 0x6001);
    CHECK_EQ(ftdi.manufacturer, "FTDI");
    CHECK_EQ(ftdi.product, "USB Serial Port");
    const UsbDetails &prolific = *find(ports, "COM10")->usb;
    CHECK_EQ(prolific.vendorId, 0x067B);
    CHECK_EQ(prolific.productId, 0x2303);
    CHECK_EQ(prolific.serialNumber, "");
    const UsbDetails &cdc = *find(ports, "COM3")->usb;
    CHECK_EQ(cdc.vendorId, 0x2341);
    CHECK_EQ(cdc.productId, 0x0043);
    CHECK_EQ(cdc.serialNumber, "75833353035351A0C1E1");

    // Nothing at all: no ports.
    CHECK(portsFromWindowsView({}).empty());
}

TEST_CASE("Windows: which adapter stands at a port")
{
    const WindowsPortView view = madeUpWindowsMachine();
    const struct {
        const char *port;
        const char *identity;
    } rows[] = {
        // The adapter's serial number is in its instance ID, on FTDI's bus and on the USB bus.
        { "COM5", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000" },
        { "COM3", "USB\\VID_2341&PID_0043\\75833353035351A0C1E1" },
        // Without a serial number, Windows names it by where it is plugged in.
        { "COM10", "USB\\VID_067B&PID_2303\\5&2B3F1C5A&0&2" },
        { "com10", "USB\\VID_067B&PID_2303\\5&2B3F1C5A&0&2" }, // names in any case
        // No USB device: the motherboard's port, Bluetooth, a port SetupAPI does not know.
        { "COM1", "" },
        { "COM7", "" },
        { "COM8", "" },
        { "COM2", "" },
        { "COM99", "" },
        { "", "" },
    };
    for (const auto &row : rows) {
        INFO(row.port);
        CHECK_EQ(usbIdentity(view, row.port), row.identity);
    }

    // Another adapter of the same kind is another device; the same one, in capitals or not,
    // with blanks around its name, is the same.
    WindowsPortView other = view;
    other.devices[0].instanceId = "FTDIBUS\\VID_0403+PID_6001+A9K3LQ2XA\\0000";
    CHECK_NE(usbIdentity(other, "COM5"), usbIdentity(view, "COM5"));
    other.devices[0].instanceId = "ftdibus\\vid_0403+pid_6001+a50285bia\\0000";
    other.devices[0].portName = " COM5 ";
    CHECK_EQ(usbIdentity(other, "COM5"), usbIdentity(view, "COM5"));
}

TEST_CASE("the printed list")
{
    CHECK_EQ(portListText({}), "no serial ports found\n");

    std::vector<PortInfo> ports(3);
    ports[0].name = "COM1";
    ports[0].description = "Communications Port (COM1)";
    ports[1].name = "COM10";
    ports[1].description = "USB Serial Port (COM10)";
    ports[2].name = "CNCA0"; // nothing said of it: no trailing blanks
    CHECK_EQ(portListText(ports),
        "COM1   Communications Port (COM1)\n"
        "COM10  USB Serial Port (COM10)\n"
        "CNCA0\n");
}

#ifdef _WIN32
TEST_CASE("Windows: the system's own list")
{
    const std::vector<PortInfo> ports = listPorts();
    for (const PortInfo &port : ports) {
        INFO(port.name);
        CHECK_FALSE(port.name.empty());
        CHECK_EQ(port.devicePath, "\\\\.\\" + port.name);
        CHECK_FALSE(port.description.empty());
    }
    CHECK(std::is_sorted(ports.begin(), ports.end(),
        [](const PortInfo &a, const PortInfo &b) { return naturalLess(a.name, b.name); }));

    // The test session maps COM1 and COM2 to links in its folder (HKLM\Software\Wine\Ports).
    if (!std::getenv("RELAYMON_WINE_STATE")) {
        MESSAGE("skipped: which ports this machine has is unknown outside the Wine session");
        return;
    }
    // Wine starts a kernel device for each mapped port and names it in SERIALCOMM.
    for (const char *name : { "COM1", "COM2" }) {
        INFO(name);
        const PortInfo *port = find(ports, name);
        REQUIRE(port);
        CHECK_EQ(port->description.rfind("serial port (\\Device\\Serial", 0), 0u);
        CHECK_FALSE(port->usb);
    }
    // Every USB adapter listed has an identity by which the lost-device watch knows it again,
    // and no other port has one.
    for (const PortInfo &port : ports) {
        INFO(port.name);
        CHECK_EQ(deviceIdentity(port.devicePath).empty(), !port.usb);
    }
    if (std::all_of(ports.begin(), ports.end(), [](const PortInfo &port) {
            return !port.usb && port.description.rfind("serial port (", 0) == 0;
        }))
        MESSAGE("skipped: friendly names (\"USB Serial Port (COM5)\") and USB details from "
                "SetupAPI: Wine lists no device of the Ports class and none with a COM port "
                "interface, so every port here comes from SERIALCOMM");
    if (deviceIdentity("\\\\.\\COM1").empty())
        MESSAGE("skipped: a USB adapter's identity from its device instance ID (Wine lists no "
                "device of the Ports class: COM1 has none, and the lost-device watch takes "
                "whatever stands at its name; the rule is shown with made-up views above)");
}
#endif
