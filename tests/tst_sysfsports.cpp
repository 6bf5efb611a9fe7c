// SPDX-License-Identifier: MIT
// The ports of a Linux machine as sysfs shows them, and which adapter stands at each: a made-up
// sysfs tree in a temporary folder, laid out as the kernel lays out its own, with USB adapters,
// built-in UARTs with and without a UART behind them, a multiport card, pseudo-terminals and
// consoles. Then the real /sys.
#include "doctest.h"

#include "DeviceIdentity.h"
#include "ForkedChild.h"
#include "PortList.h"
#include "SysfsTree.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

const fs::perms rootOnly = fs::perms::owner_read | fs::perms::group_read; // 0440
const std::string usb1 = "devices/pci0000:00/0000:00:14.0/usb1";

// The machine every case here lists.
void buildMachine(SysfsTree &tree)
{
    // An FTDI adapter: usb-serial puts a port device between the interface and the tty.
    tree.usbDevice(usb1 + "/1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
    tree.device(usb1 + "/1-1/1-1:1.0", "usb", "ftdi_sio");
    tree.attribute(usb1 + "/1-1/1-1:1.0/bInterfaceNumber", "00");
    tree.device(usb1 + "/1-1/1-1:1.0/ttyUSB9", "usb-serial", "ftdi_sio");
    tree.attribute(usb1 + "/1-1/1-1:1.0/ttyUSB9/port_number", "0");
    tree.tty(usb1 + "/1-1/1-1:1.0/ttyUSB9/tty/ttyUSB9", usb1 + "/1-1/1-1:1.0/ttyUSB9", "188:9");
    tree.byId("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB9");

    // A Prolific adapter behind a hub, with no serial number and no by-id name.
    tree.usbDevice(usb1 + "/1-4/1-4.2", "067b", "2303", "Prolific Technology Inc.",
        "USB-Serial Controller", "");
    tree.device(usb1 + "/1-4/1-4.2/1-4.2:1.0", "usb", "pl2303");
    tree.device(usb1 + "/1-4/1-4.2/1-4.2:1.0/ttyUSB10", "usb-serial", "pl2303");
    tree.tty(usb1 + "/1-4/1-4.2/1-4.2:1.0/ttyUSB10/tty/ttyUSB10",
        usb1 + "/1-4/1-4.2/1-4.2:1.0/ttyUSB10", "188:10");

    // A CDC ACM device (an Arduino): the tty hangs on the interface itself. No product text.
    tree.usbDevice(
        usb1 + "/1-2", "2341", "0043", "Arduino (www.arduino.cc)", "", "75833353035351A0C1E1");
    tree.device(usb1 + "/1-2/1-2:1.0", "usb", "cdc_acm");
    tree.tty(usb1 + "/1-2/1-2:1.0/tty/ttyACM0", usb1 + "/1-2/1-2:1.0", "166:0");
    tree.byId("usb-Arduino__www.arduino.cc__0043_75833353035351A0C1E1-if00", "ttyACM0");

    // Built-in UARTs as kernels before the serial-base bus show them, their type readable by
    // root only as it was then: COM1 found by the firmware (PnP) with a 16550A behind it, and
    // one of the ports the 8250 driver reserves at the legacy addresses, with nothing there.
    tree.device("devices/pnp0/00:01", "pnp", "serial");
    tree.sysLink("devices/pnp0/00:01/firmware_node", "devices/LNXSYSTM:00/PNP0501:00");
    fs::create_directories(tree.sys() / "devices/LNXSYSTM:00/PNP0501:00");
    tree.tty("devices/pnp0/00:01/tty/ttyS0", "devices/pnp0/00:01", "4:64");
    tree.attribute("devices/pnp0/00:01/tty/ttyS0/type", "4", rootOnly);
    tree.device("devices/platform/serial8250", "platform", "serial8250");
    tree.tty("devices/platform/serial8250/tty/ttyS1", "devices/platform/serial8250");
    tree.attribute("devices/platform/serial8250/tty/ttyS1/type", "0", rootOnly);

    // The same as newer kernels show them: a port device on the serial-base bus between the
    // controller and the tty, and a type everyone may read.
    tree.device("devices/pnp0/00:02", "pnp", "serial");
    tree.device("devices/pnp0/00:02/00:02:0", "serial-base", "ctrl");
    tree.device("devices/pnp0/00:02/00:02:0/00:02:0.0", "serial-base", "port");
    tree.tty(
        "devices/pnp0/00:02/00:02:0/00:02:0.0/tty/ttyS2", "devices/pnp0/00:02/00:02:0/00:02:0.0");
    tree.attribute("devices/pnp0/00:02/00:02:0/00:02:0.0/tty/ttyS2/type", "2");
    const std::string reserved = "devices/platform/serial8250/serial8250:0/serial8250:0.3";
    tree.device("devices/platform/serial8250/serial8250:0", "serial-base", "ctrl");
    tree.device(reserved, "serial-base", "port");
    tree.tty(reserved + "/tty/ttyS3", reserved);
    tree.attribute(reserved + "/tty/ttyS3/type", "0");

    // A multiport card whose driver is not a UART driver of the serial core: no type.
    tree.device("devices/pci0000:00/0000:00:1c.0/0000:03:00.0", "pci", "mxser");
    tree.tty("devices/pci0000:00/0000:00:1c.0/0000:03:00.0/tty/ttyMI0",
        "devices/pci0000:00/0000:00:1c.0/0000:03:00.0", "174:0");

    // Never serial lines: virtual consoles, the console, the terminal itself, the pty master
    // and a legacy pseudo-terminal pair.
    for (const char *name : { "tty", "tty0", "tty1", "tty63", "console", "ptmx", "ptyp0", "ttyp0" })
        tree.tty(std::string("devices/virtual/tty/") + name);
}

// The names one a line, so that a failure shows them.
std::string namesOf(const std::vector<PortInfo> &ports)
{
    std::string names;
    for (const PortInfo &port : ports)
        names += port.name + '\n';
    return names;
}

// What listPorts gives as an unprivileged user (nobody): one line a port, the name, the
// description and the by-id name between tabs. The suite runs on one thread, so the forked
// child may allocate.
std::string listedAsNobody(const std::string &sysRoot, const std::string &devRoot)
{
    int pipeEnds[2];
    REQUIRE_EQ(::pipe(pipeEnds), 0);
    ForkedChild child([&] {
        ::close(pipeEnds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            return 3;
        std::string text;
        for (const PortInfo &port : listPorts(sysRoot, devRoot))
            text += port.name + '\t' + port.description + '\t' + port.byIdPath + '\n';
        return ::write(pipeEnds[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 4;
    });
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(pipeEnds[0]);
    REQUIRE_EQ(child.wait(10000), 0);
    return text;
}

} // namespace

TEST_CASE("a made-up machine: what is listed, how it is described, in which order")
{
    SysfsTree tree;
    buildMachine(tree);
    const std::string dev = tree.dev().string();

    const std::vector<PortInfo> ports = listPorts(tree.sys().string(), dev);
    // ttyUSB10 after ttyUSB9 by number; the reserved UARTs, consoles and ptys left out.
    REQUIRE_EQ(namesOf(ports),
        dev + "/ttyACM0\n" + dev + "/ttyMI0\n" + dev + "/ttyS0\n" + dev + "/ttyS2\n" + dev
            + "/ttyUSB9\n" + dev + "/ttyUSB10\n");

    const struct {
        const char *description;
        const char *byId; // below dev/serial/by-id/
    } expected[] = {
        { "USB serial adapter (Arduino (www.arduino.cc), USB 2341:0043)",
            "usb-Arduino__www.arduino.cc__0043_75833353035351A0C1E1-if00" },
        { "serial port (mxser)", "" },
        { "built-in serial port (COM1, 16550A)", "" },
        { "built-in serial port (COM3, 16450)", "" },
        { "FT232R USB UART (FTDI, USB 0403:6001)", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" },
        { "USB-Serial Controller (Prolific Technology Inc., USB 067b:2303)", "" },
    };
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortInfo &port = ports[i];
        INFO(port.name);
        CHECK_EQ(port.devicePath, port.name);
        CHECK_EQ(port.description, expected[i].description);
        CHECK_EQ(port.byIdPath,
            *expected[i].byId ? dev + "/serial/by-id/" + expected[i].byId : std::string());
        // USB details for the adapters, and for nothing else.
        CHECK_EQ(port.usb.has_value(),
            port.name.find("ttyUSB") != std::string::npos
                || port.name.find("ttyACM") != std::string::npos);
    }

    const UsbDetails &ftdi = *ports[4].usb;
    CHECK_EQ(ftdi.vendorId, 0x0403);
    CHECK_EQ(ftdi.productId, 0x6001);
    CHECK_EQ(ftdi.manufacturer, "FTDI");
    CHECK_EQ(ftdi.product, "FT232R USB UART");
    CHECK_EQ(ftdi.serialNumber, "A50285BI");
    const UsbDetails &acm = *ports[0].usb;
    CHECK_EQ(acm.vendorId, 0x2341);
    CHECK_EQ(acm.productId, 0x0043);
    CHECK_EQ(acm.product, "");
    CHECK_EQ(acm.serialNumber, "75833353035351A0C1E1");
    // The adapter behind a hub: the USB device is the interface's parent, not the hub.
    const UsbDetails &prolific = *ports[5].usb;
    CHECK_EQ(prolific.vendorId, 0x067b);
    CHECK_EQ(prolific.productId, 0x2303);
    CHECK_EQ(prolific.serialNumber, "");
}

// Which adapter a tty belongs to, by the tty's device number: what the lost-device watch knows
// an adapter by again.
TEST_CASE("a made-up machine: which adapter stands at each tty")
{
    SysfsTree tree;
    buildMachine(tree);
    // More adapters: the FTDI adapter above, as if moved to another socket; another of its kind;
    // the Prolific adapter without a serial number in another socket; an adapter with two ports.
    tree.usbDevice(usb1 + "/1-3", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
    tree.device(usb1 + "/1-3/1-3:1.0", "usb", "ftdi_sio");
    tree.device(usb1 + "/1-3/1-3:1.0/ttyUSB11", "usb-serial", "ftdi_sio");
    tree.attribute(usb1 + "/1-3/1-3:1.0/ttyUSB11/port_number", "0");
    tree.tty(usb1 + "/1-3/1-3:1.0/ttyUSB11/tty/ttyUSB11", usb1 + "/1-3/1-3:1.0/ttyUSB11", "188:11");
    tree.usbDevice(usb1 + "/1-5", "0403", "6001", "FTDI", "FT232R USB UART", "A9K3LQ2X");
    tree.device(usb1 + "/1-5/1-5:1.0", "usb", "ftdi_sio");
    tree.device(usb1 + "/1-5/1-5:1.0/ttyUSB12", "usb-serial", "ftdi_sio");
    tree.attribute(usb1 + "/1-5/1-5:1.0/ttyUSB12/port_number", "0");
    tree.tty(usb1 + "/1-5/1-5:1.0/ttyUSB12/tty/ttyUSB12", usb1 + "/1-5/1-5:1.0/ttyUSB12", "188:12");
    tree.usbDevice(
        usb1 + "/1-6", "067b", "2303", "Prolific Technology Inc.", "USB-Serial Controller", "");
    tree.device(usb1 + "/1-6/1-6:1.0", "usb", "pl2303");
    tree.device(usb1 + "/1-6/1-6:1.0/ttyUSB13", "usb-serial", "pl2303");
    tree.tty(usb1 + "/1-6/1-6:1.0/ttyUSB13/tty/ttyUSB13", usb1 + "/1-6/1-6:1.0/ttyUSB13", "188:13");
    tree.usbDevice(usb1 + "/1-7", "0403", "6010", "FTDI", "Dual RS232", "FT2XYZ");
    const struct {
        const char *interface;
        const char *name;
        const char *number;
    } dualPorts[] = { { "1-7:1.0", "ttyUSB14", "188:14" }, { "1-7:1.1", "ttyUSB15", "188:15" } };
    for (const auto &port : dualPorts) {
        const std::string folder = usb1 + "/1-7/" + port.interface + "/" + port.name;
        tree.device(usb1 + "/1-7/" + port.interface, "usb", "ftdi_sio");
        tree.device(folder, "usb-serial", "ftdi_sio");
        tree.attribute(folder + "/port_number", "0");
        tree.tty(folder + "/tty/" + port.name, folder, port.number);
    }
    const std::string sys = tree.sys().string();
    const auto identity = [&](unsigned major, unsigned minor) {
        return usbIdentity(sys, makedev(major, minor));
    };

    const struct {
        unsigned major;
        unsigned minor;
        const char *identity;
    } rows[] = {
        // usb-serial, with a port device between the tty and the interface.
        { 188, 9, "usb 0403:6001 serial A50285BI interface 1.0 port 0" },
        // No serial number: where it is plugged in, behind a hub.
        { 188, 10, "usb 067b:2303 at 1-4.2 interface 1.0" },
        // cdc-acm, the tty on the interface itself.
        { 166, 0, "usb 2341:0043 serial 75833353035351A0C1E1 interface 1.0" },
        { 188, 14, "usb 0403:6010 serial FT2XYZ interface 1.0 port 0" },
        { 188, 15, "usb 0403:6010 serial FT2XYZ interface 1.1 port 0" },
        // No USB device: a built-in UART, a multiport card; numbers sysfs does not list (a
        // pseudo-terminal, an adapter gone).
        { 4, 64, "" },
        { 174, 0, "" },
        { 136, 3, "" },
        { 188, 99, "" },
    };
    for (const auto &row : rows) {
        INFO(row.major, ":", row.minor);
        CHECK_EQ(identity(row.major, row.minor), row.identity);
    }
    // The same adapter in another socket is the same; another of its kind is not, nor is one
    // without a serial number in another socket, nor the other port of the same adapter.
    CHECK_EQ(identity(188, 11), identity(188, 9));
    CHECK_NE(identity(188, 12), identity(188, 9));
    CHECK_NE(identity(188, 13), identity(188, 10));
    CHECK_NE(identity(188, 14), identity(188, 15));

    // No sysfs at all: nothing is known of any device.
    CHECK_EQ(usbIdentity((tree.sys() / "missing").string(), makedev(188, 9)), "");
}

TEST_CASE("a machine without ttys, and no sysfs at all")
{
    SysfsTree tree;
    CHECK(listPorts(tree.sys().string(), tree.dev().string()).empty());
    CHECK(listPorts((tree.sys() / "missing").string(), (tree.dev() / "missing").string()).empty());

    // Only consoles and pseudo-terminals: still none.
    for (const char *name : { "tty0", "tty1", "console", "ptmx" })
        tree.tty(std::string("devices/virtual/tty/") + name);
    CHECK(listPorts(tree.sys().string(), tree.dev().string()).empty());
}

TEST_CASE("an unprivileged user sees the same ports")
{
    if (::geteuid() != 0) {
        MESSAGE("skipped: listing as another user needs root to drop to nobody (this run is "
                "already unprivileged, and the cases above ran as it)");
        return;
    }
    SysfsTree tree;
    buildMachine(tree);
    const std::string sys = tree.sys().string();
    const std::string dev = tree.dev().string();

    // The reserved UART's type is unreadable too: it stays out, because no firmware describes
    // it; COM1, which the firmware describes, stays in, without the UART's name.
    std::string expected;
    for (const PortInfo &port : listPorts(sys, dev)) {
        const std::string description = port.name == dev + "/ttyS0"
            ? std::string("built-in serial port (COM1)")
            : port.description;
        expected += port.name + '\t' + description + '\t' + port.byIdPath + '\n';
    }
    CHECK_EQ(listedAsNobody(sys, dev), expected);

    // The real machine: the same ports for nobody as for root.
    const std::string names = namesOf(listPorts());
    std::string nobodysNames;
    const std::string listed = listedAsNobody("/sys", "/dev");
    for (std::size_t at = 0; at < listed.size();) {
        const std::size_t end = listed.find('\n', at);
        nobodysNames += listed.substr(at, listed.find('\t', at) - at) + '\n';
        at = end + 1;
    }
    CHECK_EQ(nobodysNames, names);
}

TEST_CASE("the real machine")
{
    // Whatever this machine has: device nodes under /dev, in order, each with a description.
    const std::vector<PortInfo> ports = listPorts();
    for (const PortInfo &port : ports) {
        INFO(port.name);
        CHECK_EQ(port.name.rfind("/dev/", 0), 0u);
        CHECK_EQ(port.devicePath, port.name);
        CHECK_FALSE(port.description.empty());
        CHECK(fs::exists(port.devicePath));
        // A USB adapter has an identity by which it is known again, and no other port has one.
        CHECK_EQ(deviceIdentity(port.devicePath).empty(), !port.usb);
    }
    if (std::none_of(ports.begin(), ports.end(), [](const PortInfo &port) { return port.usb; }))
        MESSAGE("skipped: a real USB adapter's identity (this machine has none plugged in)");
    CHECK(std::is_sorted(ports.begin(), ports.end(),
        [](const PortInfo &a, const PortInfo &b) { return naturalLess(a.name, b.name); }));
}
