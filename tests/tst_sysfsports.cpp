// SPDX-License-Identifier: MIT
// The ports of a Linux machine as sysfs shows them: a made-up sysfs tree in a temporary folder,
// laid out as the kernel lays out its own, with USB adapters, built-in UARTs with and without
// a UART behind them, a multiport card, pseudo-terminals and consoles. Then the real /sys.
#include "doctest.h"

#include "ForkedChild.h"
#include "PortList.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

// A folder laid out as /sys and /dev are. Removed with everything in it when the test ends.
class SysfsTree {
public:
    SysfsTree()
    {
        char folder[] = "/tmp/relaymon-sysfs-XXXXXX";
        REQUIRE(::mkdtemp(folder));
        m_root = folder;
        // Others must pass through it, for the listing as an unprivileged user.
        fs::permissions(m_root,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                | fs::perms::others_read | fs::perms::others_exec);
        for (const char *bus : { "usb", "usb-serial", "pnp", "platform", "pci", "serial-base" })
            fs::create_directories(sys() / "bus" / bus / "drivers");
        fs::create_directories(sys() / "class" / "tty");
        fs::create_directories(dev() / "serial" / "by-id");
    }
    ~SysfsTree()
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    SysfsTree(const SysfsTree &) = delete;
    SysfsTree &operator=(const SysfsTree &) = delete;

    fs::path sys() const { return m_root / "sys"; }
    fs::path dev() const { return m_root / "dev"; }

    // A file below sys/ with its text and mode.
    void attribute(const std::string &path, const std::string &text,
        fs::perms mode = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read)
    {
        const fs::path file = sys() / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << '\n';
        fs::permissions(file, mode);
    }
    // A relative link, as sysfs has them: from below sys/ to a path below sys/.
    void sysLink(const std::string &from, const std::string &to)
    {
        const fs::path link = sys() / from;
        fs::create_directories(link.parent_path());
        fs::create_symlink(fs::relative(sys() / to, link.parent_path()), link);
    }
    // A device folder of a bus, bound to a driver when one is named.
    void device(const std::string &path, const std::string &bus, const std::string &driver = {})
    {
        fs::create_directories(sys() / path);
        sysLink(path + "/subsystem", "bus/" + bus);
        if (!driver.empty()) {
            fs::create_directories(sys() / "bus" / bus / "drivers" / driver);
            sysLink(path + "/driver", "bus/" + bus + "/drivers/" + driver);
        }
    }
    // A tty in /sys/class/tty, at ttyFolder (which ends in /tty/NAME); with hardware behind it
    // when a device is named. Its device node is a plain file in dev/.
    void tty(const std::string &ttyFolder, const std::string &device = {})
    {
        const std::string name = fs::path(ttyFolder).filename().string();
        fs::create_directories(sys() / ttyFolder);
        attribute(ttyFolder + "/dev", "4:64");
        sysLink("class/tty/" + name, ttyFolder);
        sysLink(ttyFolder + "/subsystem", "class/tty");
        if (!device.empty())
            sysLink(ttyFolder + "/device", device);
        std::ofstream(dev() / name).put('\0');
    }
    // A stable name under dev/serial/by-id, a relative link to the tty as udev makes it.
    void byId(const std::string &name, const std::string &tty)
    {
        fs::create_symlink(fs::path("../..") / tty, dev() / "serial" / "by-id" / name);
    }

private:
    fs::path m_root;
};

// A USB device with its ids and strings (those given), as the USB core shows it.
void usbDevice(SysfsTree &tree, const std::string &path, const std::string &vendor,
    const std::string &product, const std::string &manufacturerText, const std::string &productText,
    const std::string &serial)
{
    tree.device(path, "usb", "usb");
    tree.attribute(path + "/idVendor", vendor);
    tree.attribute(path + "/idProduct", product);
    const std::pair<const char *, std::string> strings[] = { { "manufacturer", manufacturerText },
        { "product", productText }, { "serial", serial } };
    for (const auto &[name, text] : strings) {
        if (!text.empty())
            tree.attribute(path + "/" + name, text);
    }
}

const fs::perms rootOnly = fs::perms::owner_read | fs::perms::group_read; // 0440
const std::string usb1 = "devices/pci0000:00/0000:00:14.0/usb1";

// The machine every case here lists.
void buildMachine(SysfsTree &tree)
{
    // An FTDI adapter: usb-serial puts a port device between the interface and the tty.
    usbDevice(tree, usb1 + "/1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
    tree.device(usb1 + "/1-1/1-1:1.0", "usb", "ftdi_sio");
    tree.attribute(usb1 + "/1-1/1-1:1.0/bInterfaceNumber", "00");
    tree.device(usb1 + "/1-1/1-1:1.0/ttyUSB9", "usb-serial", "ftdi_sio");
    tree.tty(usb1 + "/1-1/1-1:1.0/ttyUSB9/tty/ttyUSB9", usb1 + "/1-1/1-1:1.0/ttyUSB9");
    tree.byId("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB9");

    // A Prolific adapter behind a hub, with no serial number and no by-id name.
    usbDevice(tree, usb1 + "/1-4/1-4.2", "067b", "2303", "Prolific Technology Inc.",
        "USB-Serial Controller", "");
    tree.device(usb1 + "/1-4/1-4.2/1-4.2:1.0", "usb", "pl2303");
    tree.device(usb1 + "/1-4/1-4.2/1-4.2:1.0/ttyUSB10", "usb-serial", "pl2303");
    tree.tty(usb1 + "/1-4/1-4.2/1-4.2:1.0/ttyUSB10/tty/ttyUSB10",
        usb1 + "/1-4/1-4.2/1-4.2:1.0/ttyUSB10");

    // A CDC ACM device (an Arduino): the tty hangs on the interface itself. No product text.
    usbDevice(tree, usb1 + "/1-2", "2341", "0043", "Arduino (www.arduino.cc)", "",
        "75833353035351A0C1E1");
    tree.device(usb1 + "/1-2/1-2:1.0", "usb", "cdc_acm");
    tree.tty(usb1 + "/1-2/1-2:1.0/tty/ttyACM0", usb1 + "/1-2/1-2:1.0");
    tree.byId("usb-Arduino__www.arduino.cc__0043_75833353035351A0C1E1-if00", "ttyACM0");

    // Built-in UARTs as kernels before the serial-base bus show them, their type readable by
    // root only as it was then: COM1 found by the firmware (PnP) with a 16550A behind it, and
    // one of the ports the 8250 driver reserves at the legacy addresses, with nothing there.
    tree.device("devices/pnp0/00:01", "pnp", "serial");
    tree.sysLink("devices/pnp0/00:01/firmware_node", "devices/LNXSYSTM:00/PNP0501:00");
    fs::create_directories(tree.sys() / "devices/LNXSYSTM:00/PNP0501:00");
    tree.tty("devices/pnp0/00:01/tty/ttyS0", "devices/pnp0/00:01");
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
        "devices/pci0000:00/0000:00:1c.0/0000:03:00.0");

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
    }
    CHECK(std::is_sorted(ports.begin(), ports.end(),
        [](const PortInfo &a, const PortInfo &b) { return naturalLess(a.name, b.name); }));
}
