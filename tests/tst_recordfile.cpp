// SPDX-License-Identifier: MIT
// The file a window records to: the format its name asks for, the header and one line a burst,
// each in the file as soon as it is written, and a write that fails (a full disk, a file
// removed meanwhile) ending the record with every whole row kept.
#include "doctest.h"

#include "RecordFile.h"
#include "Timestamp.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string frameDump = ",163,01,16,00,02,00,250,00,190,00,50,00,00,00,02,00,00,151";

BurstGate::Burst frameBurst(const std::string &calibration)
{
    StatusFrame frame { "230", "380", "02", "250", "190", "50", calibration, "419", "16", "02",
        {} };
    frame.flags[0] = true;
    return { frameDump, frame };
}

const BurstGate::Burst shortBurst { ",01,17,19,255", std::nullopt };
const BurstGate::Burst emptyBurst { "", std::nullopt };

// A folder of the case's own, removed with what is in it.
struct Folder {
    fs::path path;
    Folder()
    {
        static int serial = 0;
        path = fs::temp_directory_path()
            / ("relaymon-recordfile-"
                + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + '-'
                + std::to_string(++serial));
        fs::create_directories(path);
    }
    ~Folder()
    {
        std::error_code error;
        fs::remove_all(path, error);
    }
    std::string file(const std::string &name) const { return (path / name).u8string(); }
};

std::string contents(const std::string &path)
{
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST_CASE("the format a file's name asks for")
{
    const struct {
        const char *path;
        Format format;
    } rows[] = {
        { "relay-2026-12-15-1300.csv", Format::csv },
        { "relay.jsonl", Format::jsonl },
        { "relay.json", Format::jsonl },
        { "RELAY.JSONL", Format::jsonl },
        { "relay.Json", Format::jsonl },
        { "relay", Format::csv },
        { "relay.txt", Format::csv },
        { "relay.jsonl.csv", Format::csv },
        { "/home/me/logs.jsonl/relay", Format::csv },
        { "C:\\logs.json\\relay", Format::csv },
        { ".jsonl", Format::jsonl },
    };
    for (const auto &row : rows) {
        INFO(row.path);
        CHECK(recordFormatFor(row.path) == row.format);
    }
}

TEST_CASE("the name proposed for a record: local date, hour and minute")
{
    const auto now = std::chrono::system_clock::now();
    const std::string local = localTimestamp(now);
    const std::string name = proposedRecordName(now);
    INFO(local);
    CHECK_EQ(name,
        "relay-" + local.substr(0, 4) + '-' + local.substr(5, 2) + '-' + local.substr(8, 2) + '-'
            + local.substr(11, 2) + local.substr(14, 2) + ".csv");
}

TEST_CASE("rows as CSV and as JSON lines, each in the file once written")
{
    Folder folder;
    const std::string stamp = "2026-12-15T13:00:15.707+03:00";
    SUBCASE("CSV with the dump")
    {
        RecordFile record;
        const std::string path = folder.file("relay.csv");
        REQUIRE_EQ(record.open(path, true), "");
        CHECK_EQ(contents(path), csvHeader(true) + '\n');
        REQUIRE_EQ(record.append(stamp, frameBurst("151")), 0);
        REQUIRE_EQ(record.append(stamp, emptyBurst), 0); // a tick with no bytes makes no row
        REQUIRE_EQ(record.append(stamp, shortBurst), 0);
        CHECK_EQ(contents(path),
            csvHeader(true) + '\n' + recordLine(Format::csv, stamp, frameBurst("151"), true) + '\n'
                + recordLine(Format::csv, stamp, shortBurst, true) + '\n');
        record.close();
        CHECK_FALSE(record.isOpen());
    }
    SUBCASE("JSON lines without the dump: no header, short bursts left out")
    {
        RecordFile record;
        const std::string path = folder.file("relay.JSONL");
        REQUIRE_EQ(record.open(path, false), "");
        CHECK(record.format() == Format::jsonl);
        CHECK_EQ(contents(path), "");
        REQUIRE_EQ(record.append(stamp, shortBurst), 0);
        REQUIRE_EQ(record.append(stamp, frameBurst("07")), 0);
        CHECK_EQ(contents(path), recordLine(Format::jsonl, stamp, frameBurst("07"), false) + '\n');
    }
    SUBCASE("the byte-order mark once, before the CSV header; never in JSON lines")
    {
        RecordFile csv;
        const std::string csvPath = folder.file("relay.csv");
        REQUIRE_EQ(csv.open(csvPath, true, true), "");
        REQUIRE_EQ(csv.append(stamp, frameBurst("151")), 0);
        CHECK_EQ(contents(csvPath),
            "\xEF\xBB\xBF" + csvHeader(true) + '\n'
                + recordLine(Format::csv, stamp, frameBurst("151"), true) + '\n');
        RecordFile jsonl;
        const std::string jsonlPath = folder.file("relay.jsonl");
        REQUIRE_EQ(jsonl.open(jsonlPath, true, true), "");
        CHECK_EQ(contents(jsonlPath), "");
    }
    SUBCASE("a file that was there is replaced")
    {
        const std::string path = folder.file("Запись реле.csv");
        std::ofstream(fs::u8path(path)) << "an older record, longer than the header of the new one"
                                        << std::string(500, 'x') << '\n';
        RecordFile record;
        REQUIRE_EQ(record.open(path, true), "");
        CHECK_EQ(contents(path), csvHeader(true) + '\n');
    }
}

TEST_CASE("a file that cannot be made is an error and leaves nothing open")
{
    Folder folder;
    RecordFile record;
    CHECK_EQ(record.open(folder.file("no such folder/relay.csv"), true), output::errorText(ENOENT));
    CHECK_FALSE(record.isOpen());
    CHECK_EQ(record.append("t", frameBurst("151")), 0);
}

#ifndef _WIN32
// A disk with no room at all (here the file size limit at nothing): the header cannot be
// written, and no record is open.
TEST_CASE("a full disk: the header cannot be written")
{
    Folder folder;
    struct rlimit before { };
    REQUIRE_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = before;
    limit.rlim_cur = 0;
    REQUIRE_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    RecordFile record;
    const std::string opened = record.open(folder.file("relay.csv"), true);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousSignal);
    CHECK_EQ(opened, output::errorText(EFBIG));
    CHECK_FALSE(record.isOpen());
}

// The disk fills in the middle of a row: the part of it that went in is taken back, the record
// ends, and the rows before stay whole. The process's limit on the size of a file plays the
// full disk (a write past it fails with EFBIG, one that reaches it is cut short).
TEST_CASE("the disk fills in the middle of a row")
{
    Folder folder;
    const std::string path = folder.file("relay.csv");
    const std::string stamp = "2026-12-15T13:00:15.707+03:00";
    const std::string header = csvHeader(true) + '\n';
    const std::string row = recordLine(Format::csv, stamp, frameBurst("151"), true) + '\n';

    struct rlimit before { };
    REQUIRE_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = before;
    limit.rlim_cur = rlim_t(header.size() + 2 * row.size() + row.size() / 2);
    REQUIRE_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    RecordFile record;
    const std::string opened = record.open(path, true);
    const int first = record.append(stamp, frameBurst("151"));
    const int second = record.append(stamp, frameBurst("151"));
    const int third = record.append(stamp, frameBurst("151"));
    const bool openAfter = record.isOpen();
    const int fourth = record.append(stamp, frameBurst("151"));
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousSignal);

    CHECK_EQ(opened, "");
    CHECK_EQ(first, 0);
    CHECK_EQ(second, 0);
    CHECK_EQ(third, EFBIG);
    CHECK_FALSE(openAfter);
    CHECK_EQ(fourth, 0); // nothing open: nothing written
    CHECK_EQ(contents(path), header + row + row);
}

TEST_CASE("a file removed while it is written ends the record")
{
    Folder folder;
    const std::string path = folder.file("relay.csv");
    RecordFile record;
    REQUIRE_EQ(record.open(path, true), "");
    REQUIRE_EQ(record.append("t", frameBurst("151")), 0);
    fs::remove(path);
    CHECK_EQ(record.append("t", frameBurst("151")), ENOENT);
    CHECK_FALSE(record.isOpen());
}
#else
// Windows refuses to remove a file that is open for writing unless its opener allowed it: a
// record cannot be removed while it is written.
TEST_CASE("a file cannot be removed while it is written")
{
    Folder folder;
    const std::string path = folder.file("relay.csv");
    RecordFile record;
    REQUIRE_EQ(record.open(path, true), "");
    CHECK_FALSE(DeleteFileW(fs::u8path(path).wstring().c_str()));
    CHECK_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    REQUIRE_EQ(record.append("t", frameBurst("151")), 0);
    record.close();
    CHECK(DeleteFileW(fs::u8path(path).wstring().c_str()));
}
#endif
