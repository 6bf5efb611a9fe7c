// SPDX-License-Identifier: MIT
// relaymon-cli's Windows part: the console's stop events reach the program's own code, and
// what a handler still uses outlives the handler; text reaches a console as characters; logs
// are found by their UTF-16 names; a stop ends a watch whose output is stalled. The suite runs
// under comlink, which gives it COM1 to watch.
#include "Cli.h"
#include "CliOptions.h"
#include "FrameRecord.h"
#include "PortMessages.h"
#include "StatusFrame.h"
#include "System.h"
#include "WinTest.h"

#include "doctest.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits up to timeoutMs for the condition; returns it.
template<typename Done>
bool waitFor(Done done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A console of its own, so that Ctrl-C can be raised in it; the handlers of the test's
// process group get it.
bool haveConsole()
{
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        return true;
    FreeConsole();
    return AllocConsole();
}

bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

// Windows runs the console's handler on a thread of its own. The program's end may come
// while a handler is still at work (a Ctrl-C just as a watch ends): StopSignals must not free
// what the handler uses until it has returned.
TEST_CASE("StopSignals goes only once a handler at work has returned")
{
    if (!haveConsole()) {
        MESSAGE("skipped: no console to raise Ctrl-C in");
        return;
    }
    std::atomic<bool> entered { false };
    std::atomic<bool> finished { false };
    auto signals = std::make_unique<StopSignals>([&] {
        entered = true;
        // Still at work when the program goes on to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
    });
    REQUIRE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    if (!waitFor([&] { return entered.load(); })) {
        MESSAGE("skipped: the console's Ctrl-C did not reach the handler");
        return;
    }
    signals.reset();
    CHECK_MESSAGE(finished.load(), "StopSignals was gone while its handler still ran");
    // Wine's SetConsoleCtrlHandler, removing a handler, itself waits for one that runs, so
    // there the check holds even without StopSignals' own wait.
    if (underWine())
        MESSAGE("not shown under Wine: StopSignals' own wait for a running handler (Wine waits "
                "for it when the handler is removed)");
}

// The name Windows gives a USB adapter's port on a Russian system, as `ports` lists it.
const char russianPort[] = "COM5  Последовательный порт USB (COM5)\n";
const wchar_t russianPortWide[] = L"COM5  Последовательный порт USB (COM5)";

// A console shows what it is given as characters in its code page: UTF-8 bytes in a console
// whose code page is not UTF-8 come out as other letters. The list of ports reaches it as the
// characters it holds, whatever the code page; a pipe gets the UTF-8 bytes as they are.
TEST_CASE("text reaches a console as characters, a pipe as UTF-8")
{
    if (!haveConsole()) {
        MESSAGE("skipped: no console to write to");
        return;
    }
    const UINT codePage = GetConsoleOutputCP();
    SetConsoleOutputCP(866); // Cyrillic DOS, a console's code page on a Russian system
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(screen != INVALID_HANDLE_VALUE);
    CONSOLE_SCREEN_BUFFER_INFO info {};
    REQUIRE(GetConsoleScreenBufferInfo(screen, &info));
    // On a line of its own.
    if (info.dwCursorPosition.X != 0) {
        DWORD written = 0;
        WriteConsoleW(screen, L"\n", 1, &written, nullptr);
    }
    GetConsoleScreenBufferInfo(screen, &info);
    const COORD line { 0, info.dwCursorPosition.Y };

    HANDLE duplicate = nullptr;
    REQUIRE(DuplicateHandle(GetCurrentProcess(), screen, GetCurrentProcess(), &duplicate, 0, FALSE,
        DUPLICATE_SAME_ACCESS));
    std::FILE *console = _fdopen(_open_osfhandle(intptr_t(duplicate), _O_WRONLY), "w");
    REQUIRE(console);
    CHECK_EQ(writeText(console, russianPort), 0);
    std::fclose(console);
    std::wstring shown(std::wcslen(russianPortWide), L'\0');
    DWORD read = 0;
    REQUIRE(ReadConsoleOutputCharacterW(screen, shown.data(), DWORD(shown.size()), line, &read));
    CHECK(shown == russianPortWide);
    SetConsoleOutputCP(codePage);
    CloseHandle(screen);

    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    REQUIRE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
    std::FILE *pipe = _fdopen(_open_osfhandle(intptr_t(writeEnd), _O_WRONLY | _O_BINARY), "wb");
    REQUIRE(pipe);
    CHECK_EQ(writeText(pipe, russianPort), 0);
    std::fclose(pipe);
    std::string bytes(256, '\0');
    DWORD got = 0;
    REQUIRE(ReadFile(readEnd, bytes.data(), DWORD(bytes.size()), &got, nullptr));
    bytes.resize(got);
    CHECK_EQ(bytes, std::string(russianPort));
    CloseHandle(readEnd);
}

namespace {

// A console screen of its own, wide and tall enough for the whole usage, written through a
// C stream as relaymon-cli's standard output is, and read back as the characters it shows.
class Screen {
public:
    Screen()
    {
        m_buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
        if (m_buffer == INVALID_HANDLE_VALUE)
            return;
        SetConsoleScreenBufferSize(m_buffer, m_size);
        CONSOLE_SCREEN_BUFFER_INFO info {};
        GetConsoleScreenBufferInfo(m_buffer, &info);
        m_size = info.dwSize;
        HANDLE duplicate = nullptr;
        DuplicateHandle(GetCurrentProcess(), m_buffer, GetCurrentProcess(), &duplicate, 0, FALSE,
            DUPLICATE_SAME_ACCESS);
        m_file = _fdopen(_open_osfhandle(intptr_t(duplicate), _O_WRONLY), "w");
    }
    ~Screen()
    {
        if (m_file)
            std::fclose(m_file);
        if (m_buffer != INVALID_HANDLE_VALUE)
            CloseHandle(m_buffer);
    }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    std::FILE *file() const { return m_file; }

    // The lines shown, trailing blanks and empty lines at the end left out.
    std::vector<std::wstring> lines() const
    {
        std::vector<std::wstring> shown;
        for (SHORT y = 0; y < m_size.Y; ++y) {
            std::wstring line(std::size_t(m_size.X), L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(m_buffer, line.data(), DWORD(line.size()), { 0, y }, &read);
            line.resize(line.find_last_not_of(L' ') + 1);
            shown.push_back(line);
        }
        while (!shown.empty() && shown.back().empty())
            shown.pop_back();
        return shown;
    }

private:
    HANDLE m_buffer = INVALID_HANDLE_VALUE;
    COORD m_size { 120, 200 };
    std::FILE *m_file = nullptr;
};

bool shows(const std::vector<std::wstring> &lines, const std::wstring &text)
{
    for (const std::wstring &line : lines) {
        if (line.find(text) != std::wstring::npos)
            return true;
    }
    return false;
}

// A pipe as relaymon-cli's output: what went in, as bytes, once the stream is closed.
class PipeOutput {
public:
    PipeOutput()
    {
        HANDLE writeEnd = nullptr;
        if (CreatePipe(&m_readEnd, &writeEnd, nullptr, 1 << 16))
            m_file = _fdopen(_open_osfhandle(intptr_t(writeEnd), _O_WRONLY | _O_BINARY), "wb");
    }
    ~PipeOutput()
    {
        if (m_file)
            std::fclose(m_file);
        if (m_readEnd)
            CloseHandle(m_readEnd);
    }
    PipeOutput(const PipeOutput &) = delete;
    PipeOutput &operator=(const PipeOutput &) = delete;

    std::FILE *file() const { return m_file; }

    std::string bytes()
    {
        std::fclose(m_file);
        m_file = nullptr;
        std::string all;
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(m_readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
            all.append(chunk, got);
        return all;
    }

private:
    HANDLE m_readEnd = nullptr;
    std::FILE *m_file = nullptr;
};

} // namespace

// The usage ("Перекос- C", "Запись") and the complaints, which name what was typed (a log in a
// folder named "Отчёты"), reach a console as characters in a console whose code page is not
// UTF-8; the same run into a pipe writes the UTF-8 bytes as they are.
TEST_CASE("relaymon-cli's usage and complaints reach a console as characters, a pipe as UTF-8")
{
    if (!haveConsole()) {
        MESSAGE("skipped: no console to write to");
        return;
    }
    const UINT codePage = GetConsoleOutputCP();
    SetConsoleOutputCP(866);
    struct Case {
        std::vector<std::string> args;
        std::wstring shown;
        std::string written; // into a pipe
    };
    const std::string badOption
        = "relaymon-cli: unknown option '--формат' (see relaymon-cli --help)\n";
    const std::string noLog
        = "relaymon-cli: cannot read Отчёты\\нет.csv: No such file or directory\n";
    const Case cases[] = {
        { { "events", "--from", "Отчёты\\нет.csv" },
            L"relaymon-cli: cannot read Отчёты\\нет.csv: No such file or directory", noLog },
        { { "report", "Отчёты\\нет.csv" },
            L"relaymon-cli: cannot read Отчёты\\нет.csv: No such file or directory", noLog },
        { { "--help" }, L"(Umax-A ... Перекос- C, then", usageText() },
        { { "watch", "--формат", "csv" }, L"relaymon-cli: unknown option '--формат'", badOption },
        { { "calibrate", "сто" }, L"'сто' is not a valid integer value",
            "'сто' is not a valid integer value\n" },
    };
    for (const Case &c : cases) {
        CAPTURE(c.args.front());
        Screen screen;
        REQUIRE(screen.file());
        runCli(c.args, screen.file(), screen.file());
        CHECK(shows(screen.lines(), c.shown));

        PipeOutput out;
        PipeOutput err;
        REQUIRE(out.file());
        REQUIRE(err.file());
        runCli(c.args, out.file(), err.file());
        CHECK_EQ(out.bytes() + err.bytes(), c.written);
    }
    SetConsoleOutputCP(codePage);
    if (underWine())
        MESSAGE("not shown under Wine: how cmd's and PowerShell's own windows draw the "
                "characters (Wine's console is not conhost), nor PowerShell re-reading a "
                "program's pipe by its OutputEncoding");
}

// relaymon-cli.exe started with a Cyrillic word on its command line sees that word, not what
// the C library's ANSI argv makes of it (question marks, where the ANSI code page has no
// Cyrillic), and says it back in its complaint as UTF-8 into a pipe.
TEST_CASE("relaymon-cli.exe takes its command line as characters")
{
    const char *program = std::getenv("RELAYMON_CLI_EXE");
    REQUIRE_MESSAGE(program, "RELAYMON_CLI_EXE names relaymon-cli.exe");
    // A path of the build folder on Linux is on Wine's drive Z:.
    std::string path = program;
    if (!path.empty() && path[0] == '/') {
        for (char &c : path)
            c = c == '/' ? '\\' : c;
        path = "Z:" + path;
    }
    const std::wstring commandLine
        = L"\"" + std::wstring(path.begin(), path.end()) + L"\" calibrate \"сто двадцать\"";

    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    REQUIRE(CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION child {};
    std::wstring mutableLine = commandLine;
    const BOOL started = CreateProcessW(
        nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    CloseHandle(writeEnd);
    REQUIRE_MESSAGE(started, "CreateProcessW failed: ", GetLastError());
    std::string printed;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
        printed.append(chunk, got);
    CloseHandle(readEnd);
    REQUIRE_EQ(WaitForSingleObject(child.hProcess, 20000), WAIT_OBJECT_0);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CHECK_EQ(status, 2u);
    CHECK_EQ(printed, "'сто двадцать' is not a valid integer value\r\n");
}

namespace {

std::wstring wide(const std::string &utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring text(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), length);
    return text;
}

std::string utf8(const std::wstring &text)
{
    const int length = WideCharToMultiByte(
        CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(
            CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), length, nullptr, nullptr);
    return bytes;
}

// relaymon-cli.exe of the build, as Windows names it (a path of the build folder on Linux is on
// Wine's drive Z:).
std::wstring cliExe()
{
    const char *program = std::getenv("RELAYMON_CLI_EXE");
    std::string path = program ? program : "";
    if (!path.empty() && path[0] == '/') {
        for (char &c : path)
            c = c == '/' ? '\\' : c;
        path = "Z:" + path;
    }
    return wide(path);
}

// Reads a pipe to its end on a thread of its own, so that a child writing to two pipes never
// waits on the one the test is not reading.
class PipeReader {
public:
    explicit PipeReader(HANDLE readEnd)
        : m_readEnd(readEnd)
        , m_thread([this] {
            char chunk[4096];
            DWORD got = 0;
            while (ReadFile(m_readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
                m_text.append(chunk, got);
        })
    {
    }
    ~PipeReader()
    {
        if (m_thread.joinable())
            m_thread.join();
        CloseHandle(m_readEnd);
    }
    PipeReader(const PipeReader &) = delete;
    PipeReader &operator=(const PipeReader &) = delete;

    // Once the writers have gone.
    std::string text()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_text;
    }

private:
    HANDLE m_readEnd;
    std::string m_text;
    std::thread m_thread;
};

// A pipe whose write end a child inherits.
struct ChildPipe {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    explicit ChildPipe(DWORD size = 1 << 16)
    {
        SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
        if (CreatePipe(&readEnd, &writeEnd, &inherit, size))
            SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    }
};

// relaymon-cli.exe started in this console with the arguments (UTF-8), its standard output
// and error into pipes.
struct CliChild {
    PROCESS_INFORMATION process {};
    bool started = false;

    CliChild(const std::vector<std::string> &args, HANDLE out, HANDLE err)
    {
        std::wstring commandLine = L"\"" + cliExe() + L"\"";
        for (const std::string &arg : args)
            commandLine += L" \"" + wide(arg) + L"\"";
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
            nullptr, &startup, &process);
    }
    ~CliChild()
    {
        if (!started)
            return;
        if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 124);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CliChild(const CliChild &) = delete;
    CliChild &operator=(const CliChild &) = delete;

    // The exit status once it has ended within timeoutMs, or none.
    std::optional<DWORD> status(DWORD timeoutMs = 20000) const
    {
        if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }
};

struct Ran {
    std::optional<DWORD> status;
    std::string out;
    std::string err;
};

Ran runCliExe(const std::vector<std::string> &args)
{
    ChildPipe out;
    ChildPipe err;
    Ran ran;
    {
        CliChild child(args, out.writeEnd, err.writeEnd);
        CloseHandle(out.writeEnd);
        CloseHandle(err.writeEnd);
        PipeReader outText(out.readEnd);
        PipeReader errText(err.readEnd);
        if (!child.started)
            return ran;
        ran.status = child.status();
        if (ran.status) {
            ran.out = outText.text();
            ran.err = errText.text();
        }
    }
    return ran;
}

// A folder named "Отчёты" in the temporary folder, as in a Documents folder under a Cyrillic
// user name, with a log that watch wrote in it: Umax-A set in the second frame and cleared in
// the third. Removed afterwards.
class ReportsFolder {
public:
    ReportsFolder()
    {
        wchar_t temporary[MAX_PATH + 1] {};
        GetTempPathW(MAX_PATH, temporary);
        m_base = std::wstring(temporary) + L"relaymon-tst_win_cli";
        m_folder = m_base + L"\\Отчёты";
        CreateDirectoryW(m_base.c_str(), nullptr);
        CreateDirectoryW(m_folder.c_str(), nullptr);
        std::string log = csvHeader(false) + "\n";
        const char *times[] = { "2026-12-15T13:00:15.707+03:00", "2026-12-15T13:00:16.207+03:00",
            "2026-12-15T13:00:16.707+03:00" };
        for (int i = 0; i < 3; ++i) {
            const std::uint8_t flags = i == 1 ? 0x01 : 0x00;
            const std::uint8_t frame[18] = { 0xA3, 0x01, 0x10, 0x00, 0x02, 0x00, 0xFA, 0x00, 0xBE,
                0x00, 0x32, 0x00, 0x00, 0x00, 0x02, flags, 0x00, 151 };
            BurstGate::Burst burst;
            burst.status = decodeStatusFrame(frame, 18);
            log += recordLine(Format::csv, times[i], burst, false) + "\n";
        }
        m_written
            = write(L"журнал.csv", log) && write(L"испорчен.csv", csvHeader(false) + "\n1,2,3\n");
    }
    ~ReportsFolder()
    {
        for (const wchar_t *name :
            { L"журнал.csv", L"испорчен.csv", L"журнал.html", L"отчёт.html" })
            DeleteFileW((m_folder + L"\\" + name).c_str());
        RemoveDirectoryW(m_folder.c_str());
        RemoveDirectoryW(m_base.c_str());
    }
    ReportsFolder(const ReportsFolder &) = delete;
    ReportsFolder &operator=(const ReportsFolder &) = delete;

    bool written() const { return m_written; }
    // A file's path in the folder, UTF-8.
    std::string path(const wchar_t *name) const { return utf8(m_folder + L"\\" + name); }
    // The bytes of a file in the folder, or none.
    std::optional<std::string> read(const wchar_t *name) const
    {
        const HANDLE file = CreateFileW((m_folder + L"\\" + name).c_str(), GENERIC_READ,
            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return std::nullopt;
        std::string bytes;
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
            bytes.append(chunk, got);
        CloseHandle(file);
        return bytes;
    }

private:
    bool write(const wchar_t *name, const std::string &bytes) const
    {
        const HANDLE file = CreateFileW((m_folder + L"\\" + name).c_str(), GENERIC_WRITE, 0,
            nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD done = 0;
        const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr)
            && done == bytes.size();
        CloseHandle(file);
        return ok;
    }

    std::wstring m_base;
    std::wstring m_folder;
    bool m_written = false;
};

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// relaymon-cli.exe given a log in a folder named "Отчёты" (its name comes as characters from
// the command line) opens it by that name: the C library's narrow fopen would take the UTF-8
// bytes for the ANSI code page and find no such file.
TEST_CASE("relaymon-cli.exe reads a log in a folder named Отчёты")
{
    ReportsFolder folder;
    REQUIRE(folder.written());
    const std::string log = folder.path(L"журнал.csv");

    const Ran events = runCliExe({ "events", "--from", log });
    REQUIRE(events.status);
    CHECK_EQ(*events.status, 0u);
    CHECK_MESSAGE(events.err.empty(), events.err);
    CHECK_MESSAGE(contains(events.out,
                      "2026-12-15T13:00:16.207+03:00,Umax-A,set,230,380,2,,230,,,380,\r\n"
                      "2026-12-15T13:00:16.707+03:00,Umax-A,cleared,230,380,2,,230,,,380,\r\n"),
        events.out);

    // The page to standard output, titled with the log's name.
    const Ran page = runCliExe({ "report", log, "-o", "-", "--lang", "en" });
    REQUIRE(page.status);
    CHECK_EQ(*page.status, 0u);
    CHECK_MESSAGE(page.err.empty(), page.err);
    CHECK_MESSAGE(
        contains(page.out, "<title>Relay record: журнал.csv</title>"), page.out.substr(0, 600));

    // By default the page goes beside the log, and its name is said; -o names a file of its
    // own, here in the same folder.
    const Ran beside = runCliExe({ "report", log, "--lang", "en" });
    REQUIRE(beside.status);
    CHECK_EQ(*beside.status, 0u);
    CHECK_MESSAGE(beside.err.empty(), beside.err);
    CHECK_EQ(beside.out, folder.path(L"журнал.html") + "\r\n");
    const Ran named
        = runCliExe({ "report", log, "-o", folder.path(L"отчёт.html"), "--lang", "en" });
    REQUIRE(named.status);
    CHECK_EQ(*named.status, 0u);
    CHECK_MESSAGE(named.err.empty(), named.err);
    CHECK_MESSAGE(named.out.empty(), named.out);
    // The page as standard output had it, where the C library's text mode ended lines with
    // CR LF.
    std::string pageLines = page.out;
    pageLines.erase(std::remove(pageLines.begin(), pageLines.end(), '\r'), pageLines.end());
    for (const wchar_t *written : { L"журнал.html", L"отчёт.html" }) {
        const std::optional<std::string> html = folder.read(written);
        REQUIRE_MESSAGE(html, utf8(written), " was not written");
        CHECK_EQ(*html, pageLines);
    }

    // A log with no row that can be read is named with the line at fault, its name as typed.
    const Ran spoilt = runCliExe({ "events", "--from", folder.path(L"испорчен.csv") });
    REQUIRE(spoilt.status);
    CHECK_EQ(*spoilt.status, 1u);
    CHECK_EQ(spoilt.err,
        "relaymon-cli: " + folder.path(L"испорчен.csv")
            + ":2: no row could be read: 3 fields where the header has 27\r\n");
}

// The page goes only into a file on a disk: COM1 (the port, here a line whose far end is
// COM2), any other name of a device, in any folder as older Windows take COM1.csv, and a folder
// are refused with the reason, and not a byte reaches the line.
TEST_CASE("relaymon-cli.exe report -o refuses what is no file on a disk")
{
    ReportsFolder folder;
    REQUIRE(folder.written());
    const std::string log = folder.path(L"журнал.csv");
    std::string itself = folder.path(L"");
    itself.pop_back(); // the folder by its name, with no separator after it
    DevicePort device;
    REQUIRE(device.isOpen());
    const struct {
        std::string target;
        const char *reason;
    } refused[] = {
        { "COM1", "it names the device COM1, not a regular file" },
        { "\\\\.\\COM1", "it names a device, not a regular file" },
        { "NUL", "it names the device NUL, not a regular file" },
        { folder.path(L"COM1.html"), "it names the device COM1, not a regular file" },
        { itself, "it is a folder, not a regular file" },
    };
    for (const auto &row : refused) {
        INFO(row.target);
        const Ran run = runCliExe({ "report", log, "-o", row.target });
        REQUIRE(run.status);
        CHECK_EQ(*run.status, 1u);
        CHECK_EQ(run.err, "relaymon-cli: cannot write " + row.target + ": " + row.reason + "\r\n");
        CHECK(run.out.empty());
    }
    CHECK(device.receive(500, 100).empty());
}

// relaymon-cli.exe's usage speaks of what a Windows user has: COM ports, the console's Ctrl-C
// and Ctrl-Break, cmd and PowerShell; not of device paths, signals or nohup.
TEST_CASE("relaymon-cli.exe's usage speaks of COM ports and the console")
{
    PipeOutput out;
    PipeOutput err;
    REQUIRE(out.file());
    REQUIRE(err.file());
    CHECK_EQ(runCli({ "--help" }, out.file(), err.file()), 0);
    const std::string usage = out.bytes();
    CHECK_EQ(usage, usageText(UsageSystem::windows));
    for (const char *word :
        { "COM5", "\\\\.\\COM5", "Ctrl-C", "Ctrl-Break", "console window", "PowerShell",
            "an integer from -128 to 255", "sent, not confirmed: the device ... has gone" })
        CHECK_MESSAGE(contains(usage, word), word);
    for (const char *word : { "/dev/", "SIGTERM", "SIGHUP", "nohup", "$97 unquoted sends 7" })
        CHECK_MESSAGE(!contains(usage, word), word);
    // The same commands and options as elsewhere.
    const std::string posix = usageText(UsageSystem::posix);
    CHECK_EQ(
        usage.substr(0, usage.find("\ncalibrate ")), posix.substr(0, posix.find("\ncalibrate ")));
}

// A port that cannot be opened: one line that names the port as typed and the cause in words,
// status 1. Windows answers "access denied" both for a port another program has open and for
// one this user may not open, and tells no program who holds a port: the line says both.
TEST_CASE("relaymon-cli.exe names the port and the cause when it cannot open it")
{
    struct Case {
        const char *name;
        int code;
        const char *cause;
    };
    for (const Case &c : {
             Case { "COM9", ERROR_FILE_NOT_FOUND, "there is no such port" },
             Case { "COM5", ERROR_ACCESS_DENIED,
                 "it is in use by another program, or this user may not open it" },
             Case { "com5", ERROR_SHARING_VIOLATION, "it is in use by another program" },
         }) {
        CAPTURE(c.code);
        const ECommError failure("Error accessing specified device", c.code);
        CHECK_EQ(openFailureText(c.name, commDevicePath(c.name), failure),
            "relaymon-cli: cannot open " + std::string(c.name) + ": " + c.cause
                + " (Error: " + std::to_string(c.code) + ")");
    }
    // The colon typed after a COM name does not stand before the message's own.
    CHECK_EQ(openFailureText("COM5:", commDevicePath("COM5:"),
                 ECommError("Error accessing specified device", ERROR_FILE_NOT_FOUND)),
        "relaymon-cli: cannot open COM5: there is no such port (Error: 2)");

    // COM9 is none of the ports comlink gives.
    const Ran absent = runCliExe({ "watch", "--port", "COM9", "--seconds", "1" });
    REQUIRE(absent.status);
    CHECK_EQ(*absent.status, 1u);
    CHECK_EQ(absent.err, "relaymon-cli: cannot open COM9: there is no such port (Error: 2)\r\n");
    CHECK_EQ(absent.out, "");
}

// A port where nothing arrives (COM1, whose other end nobody writes to): a note on standard
// error after five seconds, once; the watch goes on and ends as asked. A second watch of the
// same port meanwhile is refused on Windows, which keeps a port to the program that opened it;
// Wine lets it open.
TEST_CASE("relaymon-cli.exe says when nothing has come from the port, and that a port is held")
{
    ChildPipe out;
    ChildPipe err;
    REQUIRE(out.readEnd);
    REQUIRE(err.readEnd);
    std::optional<Ran> second;
    std::optional<DWORD> status;
    {
        CliChild watch(
            { "watch", "--port", "COM1", "--seconds", "12" }, out.writeEnd, err.writeEnd);
        CloseHandle(out.writeEnd);
        CloseHandle(err.writeEnd);
        REQUIRE(watch.started);
        // The header is written once the port is open.
        const bool opened = waitFor(
            [&] {
                DWORD waiting = 0;
                PeekNamedPipe(out.readEnd, nullptr, 0, nullptr, &waiting, nullptr);
                return waiting > 0 || watch.status(0);
            },
            20000);
        REQUIRE_MESSAGE(opened, "the watch wrote nothing");
        second = runCliExe({ "watch", "--port", "COM1", "--seconds", "1" });
        PipeReader outText(out.readEnd);
        PipeReader errText(err.readEnd);
        status = watch.status(30000);
        REQUIRE_MESSAGE(status, "the watch did not end");
        CHECK_EQ(*status, 0u);
        CHECK_EQ(errText.text(),
            "relaymon-cli: nothing has come from COM1 for 5 s: is the relay connected and "
            "powered?\r\n");
        const std::string printed = outText.text();
        CHECK_EQ(std::count(printed.begin(), printed.end(), '\n'), 1); // the header
    }

    REQUIRE(second->status);
    if (underWine() && *second->status == 0) {
        MESSAGE("not shown under Wine: a port that another program holds (Wine lets a second "
                "program open it)");
    } else {
        CHECK_EQ(*second->status, 1u);
        CHECK_EQ(second->err,
            "relaymon-cli: cannot open COM1: it is in use by another program, or this user may "
            "not open it (Error: 5)\r\n");
    }
}

namespace {

BOOL WINAPI keepRunning(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

} // namespace

// watch with its output into a pipe that nobody reads: its first line (the header) finds the
// pipe all but full and waits. Ctrl-C (or Ctrl-Break) in the console still ends it: the port is
// closed and the status is 0. The event goes to every process of the console; the suite lets it
// pass itself.
TEST_CASE("Ctrl-C and Ctrl-Break end relaymon-cli.exe watch while its output pipe is full")
{
    if (!haveConsole()) {
        MESSAGE("skipped: no console to raise Ctrl-C in");
        return;
    }
    REQUIRE(SetConsoleCtrlHandler(keepRunning, TRUE));
    struct Stop {
        DWORD event;
        const char *name;
    };
    for (const Stop stop :
        { Stop { CTRL_C_EVENT, "Ctrl-C" }, Stop { CTRL_BREAK_EVENT, "Ctrl-Break" } }) {
        const std::string name = stop.name;
        CAPTURE(name);
        ChildPipe out(4096);
        ChildPipe err;
        REQUIRE(out.readEnd);
        REQUIRE(err.readEnd);
        // Filled all but a few bytes: the header, some 300 bytes, does not fit.
        DWORD capacity = 0;
        REQUIRE(GetNamedPipeInfo(out.writeEnd, nullptr, &capacity, nullptr, nullptr));
        const std::string filler(capacity - 64, 'x');
        DWORD filled = 0;
        REQUIRE(WriteFile(out.writeEnd, filler.data(), DWORD(filler.size()), &filled, nullptr));

        CliChild watch({ "watch", "--raw", "--port", "COM1" }, out.writeEnd, err.writeEnd);
        CloseHandle(out.writeEnd);
        CloseHandle(err.writeEnd);
        PipeReader errText(err.readEnd);
        REQUIRE(watch.started);
        // The port is open once the header is being written: the pipe holds more than the filler.
        const bool stalled = waitFor(
            [&] {
                DWORD waiting = 0;
                PeekNamedPipe(out.readEnd, nullptr, 0, nullptr, &waiting, nullptr);
                return waiting > filled || watch.status(0);
            },
            20000);
        REQUIRE_MESSAGE(stalled, "the watch wrote nothing");
        REQUIRE_MESSAGE(!watch.status(0), "the watch ended by itself: ", errText.text());

        if (!GenerateConsoleCtrlEvent(stop.event, 0)) {
            const DWORD error = GetLastError();
            REQUIRE_MESSAGE(underWine(), "GenerateConsoleCtrlEvent failed: ", error);
            MESSAGE("not shown under Wine: ", name,
                " (Wine cannot raise it: GenerateConsoleCtrlEvent fails with error ", error, ")");
            CloseHandle(out.readEnd);
            continue;
        }
        const std::optional<DWORD> status = watch.status();
        CloseHandle(out.readEnd);
        REQUIRE_MESSAGE(status, "the watch went on after ", name, " with its output stalled");
        CHECK_EQ(*status, 0u);
        CHECK_MESSAGE(errText.text().empty(), errText.text());
    }
    SetConsoleCtrlHandler(keepRunning, FALSE);
    MESSAGE("not shown under Wine: closing the console window (CTRL_CLOSE_EVENT), which no "
            "program can raise for another; the handler takes it as Ctrl-C and waits for the port "
            "to be closed before Windows ends the process");
}

// report on Windows: a log as a Windows editor leaves it (the byte-order mark, CR LF, a run
// appended), read by its path, the page written through the output rule, in the display
// language of Windows unless --lang says which.
TEST_CASE("report's page is in the display language of Windows, or the one asked for")
{
    wchar_t folder[MAX_PATH + 1] {};
    REQUIRE(GetTempPathW(MAX_PATH, folder) > 0);
    const std::string base = std::to_string(GetCurrentProcessId());
    char narrow[MAX_PATH * 3] {};
    WideCharToMultiByte(CP_UTF8, 0, folder, -1, narrow, sizeof narrow, nullptr, nullptr);
    const std::string log = std::string(narrow) + "relaymon-report-" + base + ".csv";
    const std::string page = std::string(narrow) + "relaymon-report-" + base + ".html";
    const std::wstring wideBase(base.begin(), base.end());
    const std::wstring wideLog = std::wstring(folder) + L"relaymon-report-" + wideBase + L".csv";
    const std::wstring widePage = std::wstring(folder) + L"relaymon-report-" + wideBase + L".html";
    {
        const std::string header
            = "\xEF\xBB\xBFtimestamp,voltage_v,current_ma,phase,umax,umin,time,"
              "calibration,voltage_raw,current_raw,phase_byte,Umax-A,Umax-B,"
              "Umax-C,Umin-A,Umin-B,Umin-C,Перекос- А,Перекос- B,Перекос- C,"
              "flag10,flag11,flag12,flag13,flag14,flag15,flag16\r\n";
        const std::string row = ",230,309,01,250,190,50,151,419,13,01,0,0,0,0,0,0,0,0,0,0,0,0,0,"
                                "0,0,0\r\n";
        std::FILE *file = _wfopen(wideLog.c_str(), L"wb");
        REQUIRE(file);
        const std::string text = header + "2026-12-15T13:00:15.707+03:00" + row + header
            + "2026-12-15T14:00:15.707+03:00" + row;
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    const auto pageLanguage = [&](std::vector<std::string> extra) {
        std::vector<std::string> args { "report", log, "-o", page };
        args.insert(args.end(), extra.begin(), extra.end());
        PipeOutput out;
        PipeOutput err;
        const int status = runCli(args, out.file(), err.file());
        CHECK_EQ(status, 0);
        CHECK_EQ(err.bytes(), "");
        std::string html(1 << 20, '\0');
        std::FILE *file = _wfopen(widePage.c_str(), L"rb");
        if (!file)
            return std::string("no page");
        html.resize(std::fread(html.data(), 1, html.size(), file));
        std::fclose(file);
        CHECK(html.find("<tr><th>") != std::string::npos);
        const std::size_t at = html.find("<html lang=\"");
        return at == std::string::npos ? std::string("none") : html.substr(at + 12, 2);
    };
    const bool russian = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN;
    CHECK_EQ(pageLanguage({}), russian ? "ru" : "en");
    CHECK_EQ(pageLanguage({ "--lang", russian ? "en" : "ru" }), russian ? "en" : "ru");
    if (underWine())
        MESSAGE("shown under Wine only for the display language of this session ("
            << std::string(russian ? "Russian" : "not Russian")
            << "): Wine takes it from the locale the session started in");
    DeleteFileW(wideLog.c_str());
    DeleteFileW(widePage.c_str());
}
