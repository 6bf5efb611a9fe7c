// SPDX-License-Identifier: MIT
// The one rule for every file the programs write: only a regular file, judged before anything
// is opened, so that no byte and no open ever reaches a device (the relay takes every byte as
// a calibration constant). Every writer goes through it: the rule itself, a window's record,
// and a page written whole in place of another (relaymon-cli report -o), which never replaces
// the file it reads.
#include "doctest.h"

#include "OutputFile.h"
#include "RecordFile.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include "PtyPair.h"
#include "TComm.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// A folder of the case's own, removed with what is in it.
struct Folder {
    fs::path path;
    Folder()
    {
        static int serial = 0;
        path = fs::temp_directory_path()
            / ("relaymon-outputfile-"
                + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + '-'
                + std::to_string(++serial));
        fs::create_directories(path);
    }
    ~Folder()
    {
        std::error_code error;
        fs::remove_all(path, error);
    }
    std::string file(const std::string &name) const { return (path / fs::u8path(name)).u8string(); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(path))
            found.push_back(entry.path().filename().u8string());
        return found;
    }
};

std::string contents(const std::string &path)
{
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const std::string &path, const std::string &text)
{
    std::ofstream(fs::u8path(path), std::ios::binary) << text;
}

// Every writer the programs have, given the same path: each must refuse it with the same words
// and write nothing.
struct Writer {
    const char *name;
    std::function<std::string(const std::string &path)> write;
};

const Writer writers[] = {
    { "the rule itself",
        [](const std::string &path) {
            output::Handle handle = output::noHandle;
            const std::string why = output::open(path, output::Create::replace, handle);
            CHECK_EQ(handle, output::noHandle);
            return why;
        } },
    { "a fresh file",
        [](const std::string &path) {
            output::Handle handle = output::noHandle;
            const std::string why = output::open(path, output::Create::fresh, handle);
            CHECK_EQ(handle, output::noHandle);
            return why;
        } },
    { "a window's record",
        [](const std::string &path) {
            RecordFile record;
            const std::string why = record.open(path, true, true);
            CHECK_FALSE(record.isOpen());
            return why;
        } },
    { "a page in place of another",
        [](const std::string &path) {
            return output::writeWhole(path, "<html></html>\n");
        } },
};

void checkEveryWriterRefuses(const std::string &path, const std::string &reason)
{
    CHECK_EQ(output::refusal(path), reason);
    for (const Writer &writer : writers) {
        INFO(writer.name, ": ", path);
        CHECK_EQ(writer.write(path), reason);
    }
}

} // namespace

TEST_CASE("a regular file is written: made when it is not there, emptied when it is")
{
    Folder folder;
    const std::string path = folder.file("relay.csv");
    CHECK_EQ(output::refusal(path), "");

    output::Handle handle = output::noHandle;
    REQUIRE_EQ(output::open(path, output::Create::replace, handle), "");
    CHECK(output::identityOf(handle) == output::identityOf(path));
#ifdef _WIN32
    _close(handle);
#else
    ::close(handle);
#endif

    put(path, "an older record\n");
    RecordFile record;
    REQUIRE_EQ(record.open(path, false), "");
    record.close();
    CHECK_EQ(contents(path), csvHeader(false) + '\n');

    // A fresh file is never one that is there.
    output::Handle fresh = output::noHandle;
    CHECK_EQ(output::open(path, output::Create::fresh, fresh), output::errorText(EEXIST));
    CHECK_EQ(fresh, output::noHandle);
    CHECK_EQ(contents(path), csvHeader(false) + '\n');
}

TEST_CASE("a page written whole replaces the file there, and never the file being read")
{
    Folder folder;
    const std::string log = folder.file("relay.csv");
    const std::string page = folder.file("relay.html");
    put(log, "the log\n");
    put(page, "an older page\n");
    const std::optional<output::FileIdentity> input = output::identityOf(log);
    REQUIRE(input);

    CHECK_EQ(output::writeWhole(page, "the page\n", input), "");
    CHECK_EQ(contents(page), "the page\n");

    // The log, however it is spelt: its own name, through another folder, another name of
    // the same file.
    std::vector<std::string> spellings { log, (folder.path / "." / "relay.csv").u8string() };
#ifndef _WIN32
    const std::string hardLink = folder.file("hard.csv");
    fs::create_hard_link(log, hardLink);
    const std::string softLink = folder.file("soft.html");
    fs::create_symlink(log, softLink);
    spellings.push_back(hardLink);
    spellings.push_back(softLink);
#endif
    for (const std::string &path : spellings) {
        INFO(path);
        CHECK_EQ(output::writeWhole(path, "the page\n", input), output::isTheInput);
    }
    CHECK_EQ(contents(log), "the log\n");

    // Nothing is left beside them: no temporary file of a page.
    for (const std::string &name : folder.names())
        CHECK_NE(name.rfind(".relay", 0), 0);
}

#ifndef _WIN32

namespace {

// Whether anything opened the file at path while `what` ran: the kernel tells every open of
// a watched file, a device node's included.
bool openedDuring(const std::string &path, const std::function<void()> &what)
{
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    REQUIRE_GE(watch, 0);
    REQUIRE_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    what();
    alignas(inotify_event) char events[4096];
    bool opened = false;
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            opened = opened || (event->mask & IN_OPEN);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    return opened;
}

// What the device side of a line received, without waiting for more than is already there.
std::string receivedAtOnce(int master)
{
    std::string bytes;
    char buffer[256];
    pollfd ready { master, POLLIN, 0 };
    while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, std::size_t(n));
    }
    return bytes;
}

constexpr const char *device = "it is a device, not a regular file";
constexpr const char *fifo = "it is a FIFO, not a regular file";

} // namespace

// A terminal (a serial port at its driver's defaults, or the port the program has open), a
// FIFO with or without a reader: each refused by every writer, never opened, nothing arriving
// at its other end.
TEST_CASE("a terminal, the port in use and a FIFO are refused without being opened")
{
    Folder folder;

    SUBCASE("a terminal, by its own name and through a link")
    {
        PtyPair line;
        const std::string link = folder.file("relay-link");
        fs::create_symlink(line.devicePath(), link);
        for (const std::string &path : { line.devicePath(), link }) {
            CHECK_FALSE(
                openedDuring(line.devicePath(), [&] { checkEveryWriterRefuses(path, device); }));
        }
        CHECK_EQ(receivedAtOnce(line.masterFd()), "");
    }

    SUBCASE("the port in use")
    {
        PtyPair line;
        const std::string link = folder.file("port");
        fs::create_symlink(line.devicePath(), link);
        TComm port;
        port.DeviceName = link;
        port.BaudRate = cbr19200;
        port.setPostToUi([](TComm::Closure) {});
        port.Open();
        for (const std::string &path : { link, line.devicePath() }) {
            CHECK_FALSE(
                openedDuring(line.devicePath(), [&] { checkEveryWriterRefuses(path, device); }));
        }
        CHECK_EQ(receivedAtOnce(line.masterFd()), "");
        port.Close();
    }

    SUBCASE("a FIFO that nobody reads: refused at once, not waited on")
    {
        const std::string path = folder.file("relay.csv");
        REQUIRE_EQ(::mkfifo(path.c_str(), 0600), 0);
        CHECK_FALSE(openedDuring(path, [&] { checkEveryWriterRefuses(path, fifo); }));
    }

    SUBCASE("a FIFO with a reader: it reads nothing")
    {
        const std::string path = folder.file("relay.csv");
        REQUIRE_EQ(::mkfifo(path.c_str(), 0600), 0);
        const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        REQUIRE_GE(reader, 0);
        checkEveryWriterRefuses(path, fifo);
        char byte = 0;
        CHECK_LE(::read(reader, &byte, 1), 0); // nothing, and no writer ever came
        ::close(reader);
    }
}

TEST_CASE("anything else that is not a regular file is refused too")
{
    Folder folder;

    SUBCASE("a folder")
    {
        checkEveryWriterRefuses(folder.path.u8string(), "it is a folder, not a regular file");
    }
    SUBCASE("a socket")
    {
        const std::string path = folder.file("socket");
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        REQUIRE_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        REQUIRE_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        checkEveryWriterRefuses(path, "it is a socket, not a regular file");
        ::close(listener);
    }
    SUBCASE("a device that swallows every byte")
    {
        // A node of the case's own (the system's /dev/null is not put at risk should the rule
        // ever fail: a page renamed over it would replace it, as root). Only root may make one.
        const std::string path = folder.file("null");
        if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            MESSAGE("not shown: only root may make a device node");
            return;
        }
        checkEveryWriterRefuses(path, device);
        struct stat status { };
        CHECK((::lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode)));
    }
    SUBCASE("a link that leads nowhere: whatever comes to stand there later is not made here")
    {
        const std::string link = folder.file("relay.csv");
        fs::create_symlink(folder.file("ttyUSB0"), link);
        checkEveryWriterRefuses(link, "it is a link that leads nowhere");
        CHECK_FALSE(fs::exists(folder.file("ttyUSB0")));
    }
}

TEST_CASE("a link to a regular file is written through, and stays a link")
{
    Folder folder;
    const std::string file = folder.file("relay.html");
    const std::string link = folder.file("latest.html");
    put(file, "an older page\n");
    fs::create_symlink(file, link);

    CHECK_EQ(output::writeWhole(link, "the page\n"), "");
    CHECK(fs::is_symlink(link));
    CHECK_EQ(contents(file), "the page\n");
}

// A disk that fills while the page is written: the page that was there stays as it was, and
// nothing half-written is left beside it. The process's file size limit plays the full disk.
TEST_CASE("a page that cannot be written whole leaves the old one as it was")
{
    Folder folder;
    const std::string page = folder.file("relay.html");
    put(page, "an older page\n");

    struct rlimit before { };
    REQUIRE_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = before;
    limit.rlim_cur = 100;
    REQUIRE_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::string why = output::writeWhole(page, std::string(1000, 'x'));
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousSignal);

    CHECK_EQ(why, output::errorText(EFBIG));
    CHECK_EQ(contents(page), "an older page\n");
    CHECK_EQ(folder.names(), std::vector<std::string> { "relay.html" });
}

#else

// Windows keeps names for devices, in any folder and with any extension on older systems, and
// a namespace of its own for them: none of it is ever opened.
TEST_CASE("Windows: every name of a device is refused, and nothing is made")
{
    Folder folder;
    const struct {
        std::string path;
        const char *reason;
    } devices[] = {
        { "COM1", "it names the device COM1, not a regular file" },
        { "com5", "it names the device com5, not a regular file" },
        { "\\\\.\\COM5", "it names a device, not a regular file" },
        { "//./COM5", "it names a device, not a regular file" },
        { "\\\\?\\GLOBALROOT\\Device\\Serial0", "it names a device, not a regular file" },
        { "\\\\.\\pipe\\relaymon", "it names a device, not a regular file" },
        { "NUL", "it names the device NUL, not a regular file" },
        { "CON", "it names the device CON, not a regular file" },
        { "CONOUT$", "it names the device CONOUT$, not a regular file" },
        { "C:COM2", "it names the device COM2, not a regular file" },
        { folder.file("COM1.csv"), "it names the device COM1, not a regular file" },
        { folder.file("lpt1 .txt"), "it names the device lpt1, not a regular file" },
        { folder.file("aux.report.html"), "it names the device aux, not a regular file" },
        { folder.file("COM\u00B9"), "it names the device COM\u00B9, not a regular file" },
        { folder.path.u8string(), "it is a folder, not a regular file" },
    };
    for (const auto &row : devices)
        checkEveryWriterRefuses(row.path, row.reason);
    CHECK(folder.names().empty());

    // Names that only look like them are files.
    for (const char *name :
        { "COM10.csv", "COMPORT.csv", "console.csv", "NULL.csv", "relay-COM1.csv" }) {
        INFO(name);
        CHECK_EQ(output::writeWhole(folder.file(name), "x"), "");
    }
    // A path to a drive in the device namespace is a file.
    const std::string namespaced = "\\\\?\\" + folder.file("relay.csv");
    CHECK_EQ(output::writeWhole(namespaced, "x"), "");
}

TEST_CASE("Windows: a file whose name is not in the ANSI code page")
{
    Folder folder;
    const std::string page = folder.file("отчёт.html");
    CHECK_EQ(output::writeWhole(page, "страница\n"), "");
    CHECK_EQ(contents(page), "страница\n");
    CHECK_EQ(output::writeWhole(page, "страница\n", output::identityOf(page)), output::isTheInput);
}

#endif
