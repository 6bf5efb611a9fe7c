// SPDX-License-Identifier: MIT
// The choice of the window's port, as both windows share it: which port a run opens, the
// caption that names it, the entries of the port menu, and the choice kept for the next start.
#include "doctest.h"

#include "PortChoice.h"
#include "TComm.h"

#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#endif

namespace {

// The environment variable RELAYMON_COM1 for the time of a test; unset (empty) after it.
class Com1Override {
public:
    explicit Com1Override(const char *device) { set(device); }
    ~Com1Override() { set(""); }

private:
    static void set(const char *device)
    {
#ifdef _WIN32
        _putenv_s("RELAYMON_COM1", device);
#else
        ::setenv("RELAYMON_COM1", device, 1);
#endif
    }
};

// A memory of the choice that lives as long as the test: what it was told to keep.
class KeptPort : public PortMemory {
public:
    std::string kept;
    int keeps = 0;
    std::string recall() const override { return kept; }
    void keep(const std::string &port) override
    {
        kept = port;
        ++keeps;
    }
};

PortInfo port(const std::string &name, const std::string &description,
    const std::string &byIdPath = {}, const std::string &devicePath = {})
{
    PortInfo info;
    info.name = name;
    info.devicePath = devicePath.empty() ? name : devicePath;
    info.description = description;
    info.byIdPath = byIdPath;
    return info;
}

const std::string adapterById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// A Linux machine with a built-in UART and two adapters, one of them with a stable name.
const std::vector<PortInfo> linuxPorts {
    port("/dev/ttyACM0", "USB serial adapter (Arduino (www.arduino.cc), USB 2341:0043)"),
    port("/dev/ttyS0", "built-in serial port (COM1, 16550A)"),
    port("/dev/ttyUSB0", "FT232R USB UART (FTDI, USB 0403:6001)", adapterById),
};

// A Windows machine: COM1 on the board, an adapter on COM5.
const std::vector<PortInfo> windowsPorts {
    port("COM1", "Communications Port (COM1)", {}, "\\\\.\\COM1"),
    port("COM5", "USB Serial Port (COM5)", {}, "\\\\.\\COM5"),
};

// The entries as "port|text|detail|marks", marks being "*" for current and "-" for disabled.
std::vector<std::string> shown(const std::vector<PortEntry> &entries)
{
    std::vector<std::string> lines;
    for (const PortEntry &entry : entries) {
        lines.push_back(entry.port + "|" + entry.text + "|" + entry.detail + "|"
            + (entry.current ? "*" : "") + (entry.enabled ? "" : "-"));
    }
    return lines;
}

} // namespace

TEST_CASE("which port a run opens: --port, then RELAYMON_COM1, then the choice kept, then Com1")
{
    const struct {
        const char *name;
        std::optional<std::string> option;
        const char *override;
        const char *remembered;
        const char *port;
    } rows[] = {
        { "nothing named", std::nullopt, nullptr, "", "Com1" },
        { "the choice kept", std::nullopt, nullptr, "COM5", "COM5" },
        { "a stable name kept", std::nullopt, nullptr, adapterById.c_str(), adapterById.c_str() },
        { "RELAYMON_COM1 over the choice kept", std::nullopt, "/dev/pts/3", "COM5", "Com1" },
        { "an empty RELAYMON_COM1 names nothing", std::nullopt, "", "COM5", "COM5" },
        { "--port over everything", std::string("COM7"), "/dev/pts/3", "COM5", "COM7" },
        { "--port alone", std::string("/dev/ttyUSB1"), nullptr, "", "/dev/ttyUSB1" },
        { "--port COM1 is no RELAYMON_COM1", std::string("COM1"), nullptr, "COM5", "COM1" },
    };
    for (const auto &row : rows) {
        INFO(row.name);
        CHECK_EQ(startPort(row.option, row.override, row.remembered), row.port);
    }
}

TEST_CASE("the caption names the port in use")
{
    const struct {
        const char *port;
        const char *caption;
    } rows[] = {
        { "Com1", "RS232-COM1-19200" }, // exactly as designed
        { "COM1", "RS232-COM1-19200" },
        { "com5", "RS232-COM5-19200" },
        { "COM05", "RS232-COM5-19200" },
        { "COM12", "RS232-COM12-19200" },
        { "\\\\.\\COM5", "RS232-COM5-19200" },
        { "\\\\.\\COM12", "RS232-COM12-19200" },
        { "COM5:", "RS232-COM5-19200" }, // as people type it
        { "\\\\.\\CNCA0", "RS232-CNCA0-19200" },
        { "CNCB0", "RS232-CNCB0-19200" },
    };
    for (const auto &row : rows) {
        INFO(row.port);
        CHECK_EQ(portCaption(row.port), row.caption);
    }
}

#ifndef _WIN32
TEST_CASE("a device path is named by the kernel's name of the device it leads to")
{
    namespace fs = std::filesystem;
    char folder[] = "/tmp/relaymon-byid-XXXXXX";
    REQUIRE(::mkdtemp(folder));
    const fs::path byId = fs::path(folder) / "by-id";
    fs::create_directories(byId);
    // As udev makes them: the adapter's stable name leads to its tty; one leads nowhere now.
    fs::create_symlink("/dev/null", byId / "usb-Maker_Cable_1234-if00-port0");
    fs::create_symlink("../../ttyUSB7", byId / "usb-Gone_Cable_99-if00-port0");

    const struct {
        std::string port;
        const char *caption;
    } rows[] = {
        { (byId / "usb-Maker_Cable_1234-if00-port0").string(), "RS232-null-19200" },
        { (byId / "usb-Gone_Cable_99-if00-port0").string(),
            "RS232-usb-Gone_Cable_99-if00-port0-19200" },
        { "/dev/ttyUSB97", "RS232-ttyUSB97-19200" }, // not there: its own name
        { "/dev/null", "RS232-null-19200" },
    };
    for (const auto &row : rows) {
        INFO(row.port);
        CHECK_EQ(portCaption(row.port), row.caption);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);

    // A pseudo-terminal keeps its folder: "pts/3".
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    REQUIRE(master >= 0);
    REQUIRE_EQ(::grantpt(master), 0);
    REQUIRE_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    REQUIRE_EQ(slave.rfind("/dev/pts/", 0), 0u);
    CHECK_EQ(portCaption(slave), "RS232-" + slave.substr(5) + "-19200");
    ::close(master);
}
#endif

TEST_CASE("the menu: Com1 first, then the ports present, the one in use marked")
{
    SUBCASE("Linux, the design's port in use")
    {
        CHECK(shown(portEntries(linuxPorts, "Com1", "/dev/ttyS0", false))
            == std::vector<std::string> {
                "Com1|Com1|/dev/ttyS0|*",
                "/dev/ttyACM0|/dev/ttyACM0|USB serial adapter (Arduino (www.arduino.cc), USB "
                "2341:0043)|",
                "/dev/ttyS0|/dev/ttyS0|built-in serial port (COM1, 16550A)|",
                // An adapter with a stable name is taken by it.
                adapterById + "|/dev/ttyUSB0|FT232R USB UART (FTDI, USB 0403:6001)|",
            });
    }
    SUBCASE("Windows, the port in use typed with a colon")
    {
        CHECK(shown(portEntries(windowsPorts, "COM5:", "\\\\.\\COM1", false))
            == std::vector<std::string> {
                "Com1|Com1|COM1|",
                "COM1|COM1|Communications Port (COM1)|",
                "COM5|COM5|USB Serial Port (COM5)|*",
            });
    }
    SUBCASE("Windows, while the port is open: nothing can be chosen")
    {
        CHECK(shown(portEntries(windowsPorts, "COM5", "\\\\.\\COM1", true))
            == std::vector<std::string> {
                "Com1|Com1|COM1|-",
                "COM1|COM1|Communications Port (COM1)|-",
                "COM5|COM5|USB Serial Port (COM5)|*-",
            });
    }
    SUBCASE("the port in use is shown when it is none of those found")
    {
        CHECK(shown(portEntries(windowsPorts, "COM9", "\\\\.\\COM1", false))
            == std::vector<std::string> {
                "Com1|Com1|COM1|",
                "COM9|COM9|not among the ports found|*",
                "COM1|COM1|Communications Port (COM1)|",
                "COM5|COM5|USB Serial Port (COM5)|",
            });
        CHECK(shown(portEntries({}, adapterById, "/dev/pts/4", false))
            == std::vector<std::string> {
                "Com1|Com1|/dev/pts/4|",
                adapterById + "|" + adapterById + "|not among the ports found|*",
            });
    }

    // Whichever name the port in use goes by, one entry is marked: the first that names it.
    const struct {
        const std::vector<PortInfo> &ports;
        const char *current;
        const char *marked; // the text of the entry marked
    } rows[] = {
        { linuxPorts, "Com1", "Com1" },
        { linuxPorts, "COM1", "Com1" },
        { linuxPorts, "/dev/ttyUSB0", "/dev/ttyUSB0" }, // by its tty
        { linuxPorts, adapterById.c_str(), "/dev/ttyUSB0" }, // by its stable name
        { linuxPorts, "/dev/ttyS0", "/dev/ttyS0" },
        { linuxPorts, "/dev/ttyS1", "/dev/ttyS1" }, // none of those found
        { windowsPorts, "Com1", "Com1" }, // before the COM1 of the list
        { windowsPorts, "COM1", "Com1" },
        { windowsPorts, "com5", "COM5" },
        { windowsPorts, "\\\\.\\COM5", "COM5" },
        { windowsPorts, "COM05", "COM5" },
    };
    for (const auto &row : rows) {
        INFO(row.current);
        int marks = 0;
        for (const PortEntry &entry : portEntries(row.ports, row.current, "COM1", false)) {
            if (entry.current) {
                ++marks;
                CHECK_EQ(entry.text, row.marked);
            }
        }
        CHECK_EQ(marks, 1);
    }
}

TEST_CASE("where a right-click opens the port menu")
{
    for (const char *control : { "", "Label1", "Memo1", "open", "close", "clear" }) {
        INFO(control);
        CHECK(portMenuAt(control));
    }
    // Controls that are no part of the port strip, and the edit box with its own menu.
    for (const char *control : { "Edit1", "Edit11", "Button1", "CheckBox1", "Label13", "label1" }) {
        INFO(control);
        CHECK_FALSE(portMenuAt(control));
    }
}

TEST_CASE("the choice: taken while the port is closed, kept for the next start")
{
    TComm comm;
    KeptPort memory;
    int listings = 0;
    std::vector<PortInfo> present = windowsPorts;
    PortChoice choice(comm, memory, [&] {
        ++listings;
        return present;
    });

    choice.start(std::nullopt);
    CHECK_EQ(comm.DeviceName, "Com1");
    CHECK_EQ(choice.caption(), "RS232-COM1-19200");
    CHECK_EQ(listings, 0); // nothing is listed until the menu opens

    // The ports are read afresh each time the menu opens.
    CHECK_EQ(choice.entries(false).size(), 3u);
    present.push_back(port("COM10", "USB Serial Port (COM10)", {}, "\\\\.\\COM10"));
    const std::vector<PortEntry> entries = choice.entries(false);
    CHECK_EQ(listings, 2);
    REQUIRE_EQ(entries.size(), 4u);
    CHECK_EQ(entries.back().text, "COM10");

    choice.take(entries.back());
    CHECK_EQ(comm.DeviceName, "COM10");
    CHECK_EQ(memory.kept, "COM10");
    CHECK_EQ(choice.caption(), "RS232-COM10-19200");
    CHECK(choice.entries(false).back().current);

    // The next start opens the port chosen; --port and RELAYMON_COM1 win for their run and
    // leave the choice as it was.
    TComm next;
    PortChoice restarted(next, memory, [&] { return present; });
    restarted.start(std::nullopt);
    CHECK_EQ(next.DeviceName, "COM10");
    restarted.start(std::string("COM5"));
    CHECK_EQ(next.DeviceName, "COM5");
    {
        Com1Override override("COM2");
        restarted.start(std::nullopt);
        CHECK_EQ(next.DeviceName, "Com1");
        // The menu says what Com1 stands for.
        CHECK_EQ(restarted.entries(false).front().detail, "COM2");
    }
    CHECK_EQ(memory.keeps, 1);
    CHECK_EQ(memory.kept, "COM10");
}
