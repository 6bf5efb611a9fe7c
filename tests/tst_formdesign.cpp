// SPDX-License-Identifier: MIT
// The window's design as both windows read it, the application title, the error box's full
// stop and the command line.
#include "doctest.h"

#include "FormDesign.h"
#include "StartOptions.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

TEST_CASE("the control table")
{
    REQUIRE_EQ(formControlCount, 48u);
    std::set<std::string> names;
    std::vector<int> tabs;
    for (std::size_t i = 0; i < formControlCount; ++i) {
        const ControlDesign &control = formControls[i];
        const std::string name = control.name;
        INFO(name);
        CHECK(names.insert(control.name).second);
        CHECK(findControl(control.name) == &control);
        // Labels take no focus; every other control has its own place.
        CHECK_EQ(control.tab < 0, control.kind == ControlKind::Label);
        if (control.tab >= 0)
            tabs.push_back(control.tab);
        // Everything fits the extent the window scrolls to.
        CHECK_LE(control.geometry.left + control.geometry.width, formDesign.width);
        CHECK_LE(control.geometry.top + control.geometry.height, formDesign.height);
    }
    std::sort(tabs.begin(), tabs.end());
    for (std::size_t i = 0; i < tabs.size(); ++i)
        CHECK_EQ(tabs[i], int(i));
    CHECK(findControl("Edit12") == nullptr);

    // The member list the windows expand names the table's controls, in its order.
#define NAME(name) #name,
    const char *const members[] = { RELAYMON_FORM_CONTROLS(NAME) };
#undef NAME
    REQUIRE_EQ(std::size(members), formControlCount);
    for (std::size_t i = 0; i < formControlCount; ++i)
        CHECK_EQ(std::string(members[i]), formControls[i].name);
}

TEST_CASE("start state the design gives")
{
    // Only "open", "clear", "Запись", "вкл", Edit11 and the check boxes start enabled.
    for (const char *name : { "Memo1", "close", "Edit1", "Edit10", "Button3" })
        CHECK_FALSE(findControl(name)->enabled);
    for (const char *name : { "open", "clear", "Edit11", "Button1", "Button2", "CheckBox16" })
        CHECK(findControl(name)->enabled);
    CHECK_EQ(std::string(findControl("Memo1")->text), "\n"); // two empty lines
    CHECK_EQ(std::string(findControl("Edit11")->text), "151");
    CHECK_EQ(findControl("open")->tab, 1); // the first that can take focus: Memo1 is disabled
    CHECK_EQ(std::string(findControl("Label12")->text), "Новое значение ");
    // The А of "mА" and "Перекос- А" is Cyrillic (U+0410, D0 90 in UTF-8); B and C are Latin.
    CHECK_EQ(std::string(findControl("Label14")->text), "m\xD0\x90");
    CHECK_EQ(std::string(findControl("CheckBox7")->text), "Перекос- \xD0\x90");
    CHECK_EQ(std::string(findControl("CheckBox8")->text), "Перекос- B");
    const struct {
        const char *name;
        int pixels;
    } headings[] = { { "Label1", 16 }, { "Label11", 13 }, { "Label13", 19 } };
    int headingCount = 0;
    for (std::size_t i = 0; i < formControlCount; ++i)
        headingCount += formControls[i].headingPixels > 0;
    CHECK_EQ(headingCount, 3);
    for (const auto &heading : headings)
        CHECK_EQ(findControl(heading.name)->headingPixels, heading.pixels);
}

// The focus that comes back to the window by itself (a box or a dialog closed, the window
// activated again) never lands on a button that sends: a keystroke meant for the box would
// recalibrate the relay.
TEST_CASE("the focus that comes back never lands on a button that sends")
{
    // Of all the controls only "Запись" sends.
    for (std::size_t i = 0; i < formControlCount; ++i)
        CHECK_EQ(
            sendsToDevice(formControls[i].name), std::string(formControls[i].name) == "Button1");

    const struct {
        const char *focused;
        bool openEnabled, closeEnabled;
        const char *focus;
    } cases[] = {
        { "Button1", true, false, "open" }, // the port closed (a lost device)
        { "Button1", false, true, "close" }, // the port open (the device back)
        { "Button1", false, false, "clear" },
        { "Edit11", true, false, "Edit11" },
        { "Button2", false, true, "Button2" },
        { "close", false, true, "close" },
        { "", true, false, "" },
    };
    for (const auto &c : cases) {
        INFO(c.focused << (c.openEnabled ? ", open enabled" : "")
                       << (c.closeEnabled ? ", close enabled" : ""));
        const auto enabled = [&](const std::string &name) {
            return name == "open" ? c.openEnabled : name == "close" ? c.closeEnabled : true;
        };
        CHECK_EQ(focusOnReturn(c.focused, enabled), c.focus);
    }
}

TEST_CASE("the application title")
{
    const struct {
        const char *name, *path, *title;
    } rows[] = {
        { "plain", "/usr/bin/relaymon", "relaymon" },
        { "upper case", "/opt/RELAYMON.EXE", "Relaymon" },
        { "first letter kept", "Relay.Mon.exe", "Relay" },
        { "mixed", "./relayMON", "relaymon" },
        { "Windows program", "relaymon.exe", "relaymon" },
        { "Cyrillic", "/opt/РЕЛЕ.exe", "Реле" },
        // The first and last capitals of both alphabets, and Ё, which stands apart from them.
        { "capitals at the ends of both alphabets", "/opt/ZАЯЁAZ.exe", "Zаяёaz" },
        { "small letters at the ends stay", "/opt/Яаяёaz.exe", "Яаяёaz" },
        { "nothing before the full stop", "/opt/.hidden", "" },
    };
    for (const auto &row : rows) {
        const std::string name = row.name;
        INFO(name);
        CHECK_EQ(applicationTitleOf(row.path), std::string(row.title));
    }
#ifdef _WIN32
    // Windows paths may use either separator.
    CHECK_EQ(applicationTitleOf("C:\\Program Files\\Relay\\RELAYMON.EXE"), "Relaymon");
#else
    CHECK_EQ(applicationTitleOf("dir\\RELAYMON.EXE"), "dir\\relaymon");
#endif
}

TEST_CASE("the error box adds a full stop after a letter or digit")
{
    const struct {
        const char *name, *message, *text;
    } rows[] = {
        { "ends with a blank", "Error accessing specified device (Error: 2) ",
            "Error accessing specified device (Error: 2) " },
        { "ends with a letter", "'abc' is not a valid integer value",
            "'abc' is not a valid integer value." },
        { "ends with a digit", "code 7", "code 7." },
        { "ends with a full stop", "Done.", "Done." },
        { "ends with a bracket", "(x)", "(x)" },
        { "ends with a Cyrillic letter", "Ошибка", "Ошибка." },
        { "ends with a slash", "a/", "a/." },
        { "empty", "", "" },
    };
    for (const auto &row : rows) {
        const std::string name = row.name;
        INFO(name);
        CHECK_EQ(errorBoxText(row.message), std::string(row.text));
    }
}

TEST_CASE("the command line")
{
    using Args = std::vector<std::string>;
    std::string problem;
    const auto parsed = [&problem](const Args &arguments) {
        return parseStartOptions(arguments, problem);
    };
    CHECK_FALSE(parsed({})->port);
    CHECK_EQ(*parsed({ "--port", "COM5" })->port, "COM5");
    CHECK_EQ(*parsed({ "--port", "\\\\.\\COM12" })->port, "\\\\.\\COM12");
    CHECK_EQ(*parsed({ "--port=/dev/ttyUSB0" })->port, "/dev/ttyUSB0");
    CHECK_FALSE(parsed({ "--port", "COM5" })->listPorts);
    CHECK(parsed({ "--list-ports" })->listPorts);
    CHECK(parsed({ "--version" })->version);
    CHECK_FALSE(parsed({ "--version" })->help);
    // --help is what a user adds to a line that did not work: it wins over anything else.
    for (const Args &arguments : { Args { "--help" }, Args { "-h" },
             Args { "--baud", "9600", "--help" }, Args { "--port", "--help" },
             Args { "--version", "--help" }, Args { "--list-ports", "-h" } }) {
        INFO(arguments.front());
        const auto options = parsed(arguments);
        REQUIRE(options);
        CHECK(options->help);
    }

    const struct {
        const char *name;
        Args arguments;
        const char *problem;
    } refused[] = {
        { "unknown option", { "--baud", "9600" }, "unknown option '--baud'" },
        { "single dash", { "-port", "COM5" }, "unknown option '-port'" },
        { "port without a name", { "--port" }, "--port needs a port name" },
        { "empty name", { "--port=" }, "--port needs a port name" },
        { "two ports", { "--port", "COM1", "--port", "COM2" }, "--port is given twice" },
        { "stray argument", { "COM5" }, "unexpected 'COM5' (a port is named with --port COM5)" },
        { "ports listed while a port is named", { "--list-ports", "--port", "COM5" },
            "--list-ports takes no --port" },
        { "ports listed twice", { "--list-ports", "--list-ports" }, "--list-ports is given twice" },
        { "version with a port", { "--version", "--port", "COM5" },
            "--version takes no other option" },
    };
    for (const auto &row : refused) {
        const std::string name = row.name;
        INFO(name);
        problem.clear();
        CHECK_FALSE(parsed(row.arguments));
        CHECK_EQ(problem, row.problem);
    }

    // --help prints the whole usage; a bad command line gets one line, not the usage.
    const std::string usage = startUsage("relaymon");
    for (const char *line : { "usage: relaymon [--port NAME]\n", "relaymon --list-ports\n",
             "relaymon --help | --version\n", "  --version     print the version and exit\n" })
        CHECK_NE(usage.find(line), std::string::npos);
    CHECK_EQ(startUsageError("relaymon", "unknown option '--baud'"),
        "relaymon: unknown option '--baud' (see relaymon --help)\n");
}
