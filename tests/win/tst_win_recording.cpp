// SPDX-License-Identifier: MIT
// Recording from the Win32 window, driven with window messages: "Record to file…" and "Stop
// recording" in the port menu, the mark beside the caption and the caption's tooltip, a row for
// every burst the window shows (in the file as soon as it is shown), the ways a record ends,
// and a file that cannot be written. The Save dialog is answered by the test, through the
// recorder's chooser. Last, the window and relaymon-cli.exe record the same bursts and write
// the same rows. The window's port is COM1; the device plays on COM2.
#include "doctest.h"

#include "HangGuard.h"
#include "LostDevice.h"
#include "PortMenu.h"
#include "RecordFile.h"
#include "Recorder.h"
#include "TForm1.h"
#include "Timestamp.h"
#include "WideText.h"
#include "WinChecks.h"
#include "WinTest.h"

#include <commctrl.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace {

// A status frame with the given calibration constant; byte 15 = 0x01 sets Umax-A.
Bytes frame(std::uint8_t calibration)
{
    return { 0xA3, 0x01, 0x10, 0x00, 0x02, 0x00, 0xFA, 0x00, 0xBE, 0x00, 0x32, 0x00, 0x00, 0x00,
        0x02, 0x01, 0x00, calibration };
}

std::vector<std::string> linesOf(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(fs::u8path(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Windows refuses to remove a file that the record holds open.
bool heldOpen(const std::string &path)
{
    const std::wstring wide = fs::u8path(path).wstring();
    HANDLE file = CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
}

// A folder of the case's own, removed with what is in it.
struct CaseFolder {
    fs::path path;
    CaseFolder()
    {
        path = fs::temp_directory_path()
            / ("relaymon-recording-"
                + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path);
    }
    ~CaseFolder()
    {
        std::error_code error;
        fs::remove_all(path, error);
    }
    std::string file(const std::string &name) const { return (path / fs::u8path(name)).u8string(); }
};

// The row written for a burst, its time stamp left out.
std::string rowOf(Format format, const Bytes &bytes)
{
    BurstGate gate;
    gate.FirstFrameSeen = true;
    gate.receive(int(bytes.size()), [&](std::uint8_t *buffer, int n) {
        std::copy(bytes.begin(), bytes.begin() + n, buffer);
        return n;
    });
    return recordLine(format, "", *gate.tick(), true);
}

// A line with its time stamp (the first field) left out, and the stamp itself.
std::pair<std::string, std::string> withoutTimestamp(Format format, const std::string &line)
{
    const std::string key = format == Format::jsonl ? "{\"timestamp\":\"" : "";
    const std::size_t start = key.size();
    const std::size_t end = line.find(format == Format::jsonl ? '"' : ',', start);
    if (line.compare(0, key.size(), key) != 0 || end == std::string::npos)
        return { line, {} };
    return { line.substr(0, start) + line.substr(end), line.substr(start, end - start) };
}

// The window as relaymon.exe makes it: the port menu (no ports listed but "Com1") and the
// recorder, whose Save dialog answers `answer`.
struct Bench {
    DevicePort device; // COM2, the far end of the window's COM1
    ChoiceAside aside;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<PortMenu> menu;
    std::unique_ptr<Recorder> recorder;
    std::optional<std::string> answer;
    std::vector<std::string> proposals;

    Bench()
        : form(std::make_unique<TForm1>(GetModuleHandleW(nullptr)))
    {
        menu = std::make_unique<PortMenu>(
            *form, std::nullopt, [] { return std::vector<PortInfo>(); });
        recorder = std::make_unique<Recorder>(*form, [this](const std::string &proposed) {
            proposals.push_back(proposed);
            return answer;
        });
        menu->setRecorder(*recorder);
        ShowWindow(form->handle(), SW_SHOWNORMAL);
        SetForegroundWindow(form->handle());
        pumpUntil([&] { return GetActiveWindow() == form->handle(); }, 5000);
    }
    ~Bench()
    {
        recorder.reset();
        menu.reset();
        form.reset();
    }

    // The caption's menu as a right-click opens it: its entries, after picking the one at
    // position choose (counted without the separator; -1: none).
    std::vector<MenuWatcher::Entry> menuOfCaption(int choose = -1)
    {
        MenuWatcher watcher;
        watcher.choose = choose;
        RECT rect;
        GetWindowRect(form->Label1, &rect);
        SendMessageW(form->Label1, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(form->Label1),
            MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));
        return watcher.menus.size() == 1 ? watcher.menus.front()
                                         : std::vector<MenuWatcher::Entry> {};
    }
    // "Record to file…", the second entry after "Com1", with the Save dialog answering path.
    bool recordTo(const std::string &path)
    {
        answer = path;
        menuOfCaption(1);
        return recorder->recording();
    }
    bool openPort()
    {
        SendMessageW(form->open, BM_CLICK, 0, 0);
        return form->Comm1.Enabled();
    }
    // The first burst after start-up is discarded: its tick only empties the strip.
    bool primeGate()
    {
        setWindowText(form->Memo1, "-");
        return device.send({ 0xEE }) && pumpUntil([&] { return windowText(form->Memo1).empty(); });
    }
    bool sendBurst(const Bytes &bytes)
    {
        setWindowText(form->Memo1, "-");
        return device.send(bytes)
            && pumpUntil([&] { return windowText(form->Memo1) == dumpText(bytes); });
    }
    std::string captionTip() const
    {
        HWND tooltip = nullptr;
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND hwnd, LPARAM found) -> BOOL {
                wchar_t name[32] {};
                GetClassNameW(hwnd, name, 32);
                if (std::wstring(name) == TOOLTIPS_CLASSW) {
                    *reinterpret_cast<HWND *>(found) = hwnd;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&tooltip));
        std::vector<wchar_t> text(1024, L'\0');
        TTTOOLINFOW tool {};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.hwnd = form->handle();
        tool.uId = reinterpret_cast<UINT_PTR>(form->Label1);
        tool.lpszText = text.data();
        SendMessageW(tooltip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
        return utf8Text(text.data());
    }
};

std::vector<std::string> texts(const std::vector<MenuWatcher::Entry> &entries)
{
    std::vector<std::string> shown;
    for (const auto &entry : entries)
        shown.push_back(entry.text + (entry.grayed ? "-" : ""));
    return shown;
}

RECT rectIn(HWND parent, HWND control)
{
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

} // namespace

TEST_CASE("the menu's entries, the file proposed, the mark and the tooltip")
{
    CaseFolder folder;
    Bench bench;
    TForm1 &form = *bench.form;
    const RECT caption = rectIn(form.handle(), form.Label1);
    REQUIRE(bench.recorder->mark());
    CHECK_FALSE(IsWindowVisible(bench.recorder->mark()));
    CHECK(texts(bench.menuOfCaption())
        == std::vector<std::string> { "Com1\tCOM1", "-", "Record to file…", "Stop recording-" });

    // The Save dialog cancelled: nothing. It was offered relay-YYYY-MM-DD-HHMM.csv, in local
    // time, in the Documents folder.
    const std::string before = localTimestamp(std::chrono::system_clock::now());
    bench.menuOfCaption(1);
    const std::string after = localTimestamp(std::chrono::system_clock::now());
    CHECK_FALSE(bench.recorder->recording());
    REQUIRE_EQ(bench.proposals.size(), 1u);
    wchar_t documents[MAX_PATH] {};
    REQUIRE(SUCCEEDED(
        SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents)));
    const auto nameAt = [&](const std::string &local) {
        return utf8Text(documents) + "\\relay-" + local.substr(0, 10) + '-' + local.substr(11, 2)
            + local.substr(14, 2) + ".csv";
    };
    INFO(bench.proposals.front());
    CHECK((bench.proposals.front() == nameAt(before) || bench.proposals.front() == nameAt(after)));

    const std::string path = folder.file("relay.csv");
    REQUIRE(bench.recordTo(path));
    CHECK(IsWindowVisible(bench.recorder->mark()));
    const RECT mark = rectIn(form.handle(), bench.recorder->mark());
    CHECK_LT(mark.right, caption.left);
    CHECK_GE(mark.left, 0);
    CHECK_GE(mark.top, caption.top);
    CHECK_LE(mark.bottom, caption.bottom);
    const RECT captionAfter = rectIn(form.handle(), form.Label1);
    CHECK(EqualRect(&caption, &captionAfter));
    CHECK_EQ(bench.captionTip(), "Recording to " + path + "\n" + portMenuHint);
    CHECK(texts(bench.menuOfCaption())
        == std::vector<std::string> { "Com1\tCOM1", "-", "Record to file…-", "Stop recording" });
    // A right-click on the mark is one on the free area, which gives the menu as well.
    {
        MenuWatcher watcher;
        RECT onScreen;
        GetWindowRect(bench.recorder->mark(), &onScreen);
        SendMessageW(form.handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(form.handle()),
            MAKELPARAM((onScreen.left + onScreen.right) / 2, (onScreen.top + onScreen.bottom) / 2));
        CHECK_EQ(watcher.menus.size(), 1u);
    }
    // The byte-order mark first, so that Excel reads the file as UTF-8.
    CHECK(pumpUntil([&] {
        return linesOf(path) == std::vector<std::string> { "\xEF\xBB\xBF" + csvHeader(true) };
    }));

    bench.recorder->stopRecording();
    CHECK_FALSE(IsWindowVisible(bench.recorder->mark()));
    CHECK_EQ(bench.captionTip(), portMenuHint);
    // Closed by the recorder's thread, a moment later.
    CHECK(pumpUntil([&] { return !heldOpen(path); }));
}

TEST_CASE("every burst the window shows is a row, in the file as soon as it is shown")
{
    const struct {
        const char *name;
        Format format;
    } files[] = { { "relay.csv", Format::csv }, { "Запись реле.jsonl", Format::jsonl } };
    for (const auto &file : files) {
        INFO(file.name);
        CaseFolder folder;
        Bench bench;
        const std::string path = folder.file(file.name);
        // Started before the port opens: the first burst, which is not shown, is not written.
        REQUIRE(bench.recordTo(path));
        REQUIRE(bench.openPort());
        REQUIRE(bench.primeGate());
        const std::size_t header = file.format == Format::csv ? 1 : 0;
        CHECK(pumpUntil([&] { return linesOf(path).size() == header; }));
        std::size_t rows = 0;
        for (const Bytes &burst : { frame(1), Bytes { 0x01, 0x11, 0x13, 0xFF }, frame(2) }) {
            REQUIRE(bench.sendBurst(burst));
            // Written on the recorder's own thread, within moments of being shown.
            ++rows;
            CHECK(pumpUntil([&] { return linesOf(path).size() == header + rows; }));
            const std::vector<std::string> lines = linesOf(path);
            REQUIRE_EQ(lines.size(), header + rows);
            const auto [row, stamp] = withoutTimestamp(file.format, lines.back());
            CHECK_EQ(row, rowOf(file.format, burst));
            // Local time, with the offset of the system's zone.
            const std::string now = localTimestamp(std::chrono::system_clock::now());
            CHECK_EQ(stamp.substr(0, 13), now.substr(0, 13));
            CHECK_EQ(stamp.substr(23), now.substr(23));
        }
    }
}

TEST_CASE("each way of ending a record lets go of the file")
{
    for (const char *how : { "Stop recording", "close", "the window closed" }) {
        INFO(how);
        CaseFolder folder;
        Bench bench;
        const std::string path = folder.file("relay.csv");
        REQUIRE(bench.openPort());
        REQUIRE(bench.primeGate());
        REQUIRE(bench.recordTo(path));
        REQUIRE(bench.sendBurst(frame(1)));
        CHECK(pumpUntil([&] { return linesOf(path).size() == 2; }));
        CHECK(heldOpen(path));
        if (std::string(how) == "Stop recording") {
            // The third entry: past the grey "Com1" (the port is open) and "Record to file…".
            const auto entries = bench.menuOfCaption(2);
            REQUIRE_EQ(entries.size(), 4u);
            CHECK_EQ(entries[3].text, "Stop recording");
            CHECK_FALSE(entries[3].grayed);
        } else if (std::string(how) == "close") {
            SendMessageW(bench.form->close, BM_CLICK, 0, 0);
            CHECK_FALSE(bench.form->Comm1.Enabled());
        } else {
            SendMessageW(bench.form->handle(), WM_CLOSE, 0, 0);
        }
        CHECK_FALSE(bench.recorder->recording());
        CHECK(pumpUntil([&] { return !heldOpen(path); }));
        if (bench.form->handle()) {
            CHECK_FALSE(IsWindowVisible(bench.recorder->mark()));
            if (bench.openPort())
                CHECK(bench.sendBurst(frame(2)));
        }
        const std::vector<std::string> lines = linesOf(path);
        REQUIRE_EQ(lines.size(), 2u);
        CHECK_EQ(withoutTimestamp(Format::csv, lines[1]).first, rowOf(Format::csv, frame(1)));
    }
}

// The window closes the port of a device that goes away, but that is not the operator's
// "close": the record goes on, and takes the bursts once the device is back.
TEST_CASE("a lost device closes the port but not the record")
{
    if (!canUnplug())
        return;
    CaseFolder folder;
    Bench bench;
    LostDevice lost(*bench.form);
    const std::string path = folder.file("relay.csv");
    REQUIRE(bench.openPort());
    REQUIRE(bench.primeGate());
    REQUIRE(bench.recordTo(path));
    REQUIRE(bench.sendBurst(frame(1)));

    BoxWatcher boxes;
    REQUIRE(unplugCom1());
    REQUIRE(pumpUntil([&] { return !boxes.boxes.empty(); }));
    CHECK_FALSE(bench.form->Comm1.Enabled());
    CHECK(bench.recorder->recording());
    CHECK(IsWindowVisible(bench.recorder->mark()));
    CHECK(pumpUntil([&] { return heldOpen(path); }));

    REQUIRE(plugInCom1());
    REQUIRE(pumpUntil([&] { return bench.form->Comm1.Enabled(); }));
    REQUIRE(bench.sendBurst(frame(2)));
    CHECK(pumpUntil([&] { return linesOf(path).size() == 3; }));
    const std::vector<std::string> lines = linesOf(path);
    REQUIRE_EQ(lines.size(), 3u);
    CHECK_EQ(withoutTimestamp(Format::csv, lines[2]).first, rowOf(Format::csv, frame(2)));
}

TEST_CASE("a file that cannot be made ends nothing and says why")
{
    CaseFolder folder;
    Bench bench;
    BoxWatcher boxes;
    const std::string path = folder.file("gone\\relay.csv");
    bench.recordTo(path);
    // The file is made on the recorder's own thread, which says so a moment later.
    CHECK(pumpUntil([&] { return !boxes.boxes.empty(); }));
    CHECK_FALSE(bench.recorder->recording());
    REQUIRE_EQ(boxes.boxes.size(), 1u);
    CHECK_EQ(boxes.boxes[0].text, "Cannot record to " + path + ": No such file or directory.");
    CHECK(boxes.boxes[0].errorIcon);
    CHECK_FALSE(IsWindowVisible(bench.recorder->mark()));
}

// Only a file on a disk is ever recorded to: the port in use, any other name of a device (in
// any folder, as older Windows take COM1.csv), a folder, and under Wine a Linux device (drive Z:
// is the Linux root) are refused with the box, and not a byte reaches the line.
TEST_CASE("what is no file on a disk is refused, and the line receives nothing")
{
    CaseFolder folder;
    const struct {
        std::string path;
        const char *reason;
    } refused[] = {
        { "COM1", "it names the device COM1, not a regular file" },
        { "\\\\.\\COM1", "it names a device, not a regular file" },
        { folder.file("COM1.csv"), "it names the device COM1, not a regular file" },
        { "NUL", "it names the device NUL, not a regular file" },
        { folder.file(""), "it is a folder, not a regular file" },
        { "Z:\\dev\\full", "it is a device, not a regular file" },
    };
    Bench bench;
    REQUIRE(bench.openPort());
    REQUIRE(bench.primeGate());
    for (const auto &row : refused) {
        INFO(row.path);
        if (row.path.rfind("Z:", 0) == 0
            && GetFileAttributesW(L"Z:\\dev") == INVALID_FILE_ATTRIBUTES) {
            MESSAGE("skipped: no Z:\\dev here (only Wine has one)");
            continue;
        }
        BoxWatcher boxes;
        bench.recordTo(row.path);
        CHECK(pumpUntil([&] { return !boxes.boxes.empty(); }));
        CHECK_FALSE(bench.recorder->recording());
        REQUIRE_EQ(boxes.boxes.size(), 1u);
        CHECK_EQ(boxes.boxes[0].text, "Cannot record to " + row.path + ": " + row.reason + ".");
    }
    CHECK(bench.device.receive(500, 100).empty());
    // The window goes on.
    CHECK(bench.sendBurst(frame(3)));
    MESSAGE("not shown under Wine: a disk that is full from the start or fills in the middle of "
            "a record (the rows before kept whole, the part of a row taken back); the Linux "
            "suites show both, through the same record code");
}

// A pipe that nobody reads stands for a file that blocks, as a network share that has stalled
// does: the window never waits on it. It is refused as a record with the box naming it, or
// taken and left to the recorder's own thread; either way the bursts go on showing, "close"
// ends the port and the record at once, the window closes, and the line receives nothing.
TEST_CASE("a file that blocks never holds the window up")
{
    const std::string path
        = "\\\\.\\pipe\\relaymon-record-" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(wideText(path).c_str(), PIPE_ACCESS_INBOUND,
        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1, 1, 0, nullptr);
    REQUIRE(pipe != INVALID_HANDLE_VALUE);
    {
        Bench bench;
        BoxWatcher boxes;
        REQUIRE(bench.openPort());
        REQUIRE(bench.primeGate());
        const HangGuard guard("the window, recording to a file that blocks");
        bench.recordTo(path);
        for (std::uint8_t k = 1; k <= 3; ++k)
            CHECK_MESSAGE(bench.sendBurst(frame(k)), "the window stopped showing bursts");
        SendMessageW(bench.form->close, BM_CLICK, 0, 0);
        CHECK_FALSE(bench.form->Comm1.Enabled());
        CHECK_FALSE(bench.recorder->recording());
        for (const BoxWatcher::Box &box : boxes.boxes) {
            INFO(box.text);
            CHECK((box.text.rfind("Cannot record to " + path + ": ", 0) == 0
                || box.text.rfind("Recording stopped: cannot write to " + path + ": ", 0) == 0));
        }
        CHECK(bench.device.receive(500, 100).empty());
        SendMessageW(bench.form->handle(), WM_CLOSE, 0, 0);
        CHECK_FALSE(bench.form->handle());
    }
    // A writer that waited on the pipe comes out with an error, and ends.
    CloseHandle(pipe);
}

// The same bursts recorded by the window and by relaymon-cli.exe watch --raw --bom (the window
// records what it shows, the dump included, and its CSV starts with the byte-order mark): the
// columns are the same, and so is every row but for its time stamp. The device sends numbered
// frames; relaymon-cli.exe takes the port once the window has let it go, and shows the frames that
// come after its first.
TEST_CASE("the window and relaymon-cli.exe write the same rows")
{
    constexpr int frames = 40;
    CaseFolder folder;
    const std::string path = folder.file("relay.csv");
    {
        Bench bench;
        REQUIRE(bench.recordTo(path));
        REQUIRE(bench.openPort());
        REQUIRE(bench.primeGate());
        for (int k = 1; k <= frames; ++k)
            REQUIRE(bench.sendBurst(frame(std::uint8_t(k))));
        SendMessageW(bench.form->close, BM_CLICK, 0, 0);
    }
    CHECK(pumpUntil([&] { return linesOf(path).size() == std::size_t(frames + 1); }));
    const std::vector<std::string> window = linesOf(path);
    REQUIRE_EQ(window.size(), std::size_t(frames + 1));

    // relaymon-cli.exe of the same build: cli\ beside tests\.
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
    const fs::path cli
        = fs::path(self).parent_path().parent_path().parent_path() / "cli" / "relaymon-cli.exe";
    REQUIRE(fs::exists(cli));
    const std::string out = folder.file("cli.csv");
    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    HANDLE output = CreateFileW(fs::u8path(out).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
        &inherit, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(output != INVALID_HANDLE_VALUE);
    std::wstring commandLine
        = L"\"" + cli.wstring() + L"\" watch --raw --bom --count 5 --port COM1";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process {};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    CloseHandle(output);
    REQUIRE(started);
    DevicePort cliDevice;
    REQUIRE(cliDevice.isOpen());
    // The frames again and again, until relaymon-cli.exe has its five.
    bool ended = false;
    for (int sent = 0; sent < 600 && !ended; ++sent) {
        cliDevice.send(frame(std::uint8_t(sent % frames + 1)));
        ended = pumpUntil(
            [&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }, 150);
    }
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    REQUIRE(ended);
    CHECK_EQ(status, 0u);

    const std::vector<std::string> fromCli = linesOf(out);
    REQUIRE_EQ(fromCli.size(), 6u);
    CHECK_EQ(fromCli[0], window[0]);
    for (std::size_t row = 1; row < fromCli.size(); ++row) {
        const std::string line = withoutTimestamp(Format::csv, fromCli[row]).first;
        // The frame's number is its calibration constant, the last byte of the dump.
        const int k = std::stoi(line.substr(line.find_last_of(',') + 1));
        INFO(fromCli[row]);
        REQUIRE((k >= 1 && k <= frames));
        CHECK_EQ(line, withoutTimestamp(Format::csv, window[std::size_t(k)]).first);
    }
}
