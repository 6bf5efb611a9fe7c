// SPDX-License-Identifier: MIT
// The window's record writer alone, with real files and pipes: rows written on a thread of its
// own while the caller goes on, a file that takes no rows (a pipe nobody reads: the caller never
// waits, and the queue's bound ends the record with the reason), a reader that goes away (the
// record ends, the program lives), a full disk, and what becomes of a record reaching the
// caller's thread only through its post. The UI thread is played by the test's thread.
#include "doctest.h"

#include "HangGuard.h"
#include "RecordWriter.h"
#include "UiQueue.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int waitMs = 10000;

const BurstGate::Burst shortBurst { ",01,17,19,255", std::nullopt };

// A burst whose row is larger than any pipe holds: its write waits for a reader.
BurstGate::Burst hugeBurst()
{
    return { std::string(4 << 20, '7'), std::nullopt };
}

// A folder of the case's own, removed with what is in it.
struct Folder {
    fs::path path;
    Folder()
    {
        static int serial = 0;
        path = fs::temp_directory_path()
            / ("relaymon-recordwriter-"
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

std::vector<std::string> linesOf(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(fs::u8path(path), std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int pipeEnds(int ends[2])
{
#ifdef _WIN32
    return _pipe(ends, 4096, _O_BINARY);
#else
    return ::pipe(ends);
#endif
}

void closeEnd(int end)
{
#ifdef _WIN32
    _close(end);
#else
    ::close(end);
#endif
}

int writeEnd(int end, const std::string &data)
{
#ifdef _WIN32
    return _write(end, data.data(), unsigned(data.size()));
#else
    return int(::write(end, data.data(), data.size()));
#endif
}

// The write end of a pipe as a record's output: each row a line, written whole or failing,
// as the record file writes its rows.
class PipeOutput : public RecordOutput {
public:
    explicit PipeOutput(int end)
        : m_end(end)
    {
    }
    ~PipeOutput() override { close(); }
    std::string open() override { return {}; }
    int append(const std::string &timestamp, const BurstGate::Burst &burst) override
    {
        std::string line = timestamp + burst.dump + '\n';
        while (!line.empty()) {
            const int written = writeEnd(m_end, line);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return written < 0 ? errno : ENOSPC;
            line.erase(0, std::size_t(written));
        }
        return 0;
    }
    void close() override
    {
        if (m_end >= 0)
            closeEnd(m_end);
        m_end = -1;
    }

private:
    int m_end;
};

// An output whose open blocks until the test releases it, as the open of a file on a network
// share that has stalled does (and the look at the path before it); no file here can be made to
// do that. It notes the rows it takes and when it is closed.
class StalledOpen : public RecordOutput {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int rows = 0;
        bool closed = false;
    };

    explicit StalledOpen(std::shared_ptr<Gate> gate)
        : m_gate(std::move(gate))
    {
    }
    std::string open() override
    {
        std::unique_lock<std::mutex> lock(m_gate->mutex);
        m_gate->changed.wait(lock, [&] { return m_gate->released; });
        return {};
    }
    int append(const std::string &, const BurstGate::Burst &) override
    {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        ++m_gate->rows;
        return 0;
    }
    void close() override
    {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        m_gate->closed = true;
        m_gate->changed.notify_all();
    }

private:
    std::shared_ptr<Gate> m_gate;
};

// A writer whose word comes through the test's stand-in for the UI thread, and what it said.
struct Bench {
    explicit Bench(std::size_t queueLimit = RecordWriter::defaultQueueLimit)
        : writer(
            [this](RecordWriter::Closure closure) {
                ui.post(std::move(closure));
                return true;
            },
            queueLimit)
    {
    }
    void start(std::unique_ptr<RecordOutput> output)
    {
        writer.start(std::move(output), [this](const RecordWriter::Ended &ended) {
            endings.push_back(ended);
            onUiThread = onUiThread && std::this_thread::get_id() == uiThread;
        });
    }
    bool ended()
    {
        return ui.runUntil([&] { return !endings.empty(); }, waitMs);
    }
    // Runs what is posted meanwhile, looking every few milliseconds.
    template<typename Done>
    bool waitFor(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            ui.runFor(10);
        return done();
    }

    UiQueue ui;
    const std::thread::id uiThread = std::this_thread::get_id();
    std::vector<RecordWriter::Ended> endings;
    bool onUiThread = true;
    RecordWriter writer;
};

} // namespace

TEST_CASE("rows reach the file on the writer's thread, in order; stop writes what is queued")
{
    Folder folder;
    const std::string path = folder.file("relay.jsonl");
    Bench bench;
    bench.start(recordFileOutput(path));
    CHECK(bench.writer.active());
    for (int row = 0; row < 50; ++row)
        CHECK_FALSE(
            bench.writer.append("2026-12-15T13:00:" + std::to_string(10 + row), shortBurst));
    bench.writer.stop();
    CHECK_FALSE(bench.writer.active());
    // Closed by the writer's thread once the queue is written; nothing ends by itself.
    std::vector<std::string> lines;
    CHECK(bench.waitFor([&] {
        lines = linesOf(path);
        return lines.size() == 50;
    }));
    REQUIRE_EQ(lines.size(), 50u);
    CHECK_NE(lines.front().find("13:00:10"), std::string::npos);
    CHECK_NE(lines.back().find("13:00:59"), std::string::npos);
    bench.ui.runFor(100);
    CHECK(bench.endings.empty());
}

TEST_CASE("a file that cannot be made ends the record, said on the caller's thread")
{
    Folder folder;
    Bench bench;
    bench.start(recordFileOutput(folder.file("gone/relay.csv")));
    REQUIRE(bench.ended());
    CHECK_EQ(bench.endings.size(), 1u);
    CHECK(bench.endings[0].cause == RecordWriter::Ended::Cause::notOpened);
    CHECK_EQ(bench.endings[0].reason, std::string(std::strerror(ENOENT)));
    CHECK(bench.onUiThread);
    CHECK_FALSE(bench.writer.active());
}

// A pipe that nobody reads stands for a file that takes no rows: a share that has stalled, a
// reader that has stopped reading. The writer's thread is stuck in the write; the caller never
// waits, and once the rows waiting fill the queue the record ends, saying how long the file
// has taken none. Ending the writer then returns at once too.
TEST_CASE("a file that takes no rows: the caller never waits, and the queue's bound ends it")
{
    constexpr std::size_t limit = 20;
    int ends[2];
    REQUIRE_EQ(pipeEnds(ends), 0);
    {
        auto bench = std::make_unique<Bench>(limit);
        bench->start(std::make_unique<PipeOutput>(ends[1]));
        std::optional<RecordWriter::Ended> full;
        {
            const HangGuard guard("queueing rows for a file that takes none");
            // The first row is more than the pipe holds: the thread stays in its write.
            CHECK_FALSE(bench->writer.append("stuck", hugeBurst()));
            for (std::size_t row = 0; row <= limit && !full; ++row)
                full = bench->writer.append("row", shortBurst);
        }
        REQUIRE_MESSAGE(full, "the queue took every row");
        CHECK(full->cause == RecordWriter::Ended::Cause::queueFull);
        CHECK_EQ(full->queued, limit);
        CHECK_GE(full->stalledSeconds, 0);
        CHECK_FALSE(bench->writer.active());
        bench->ui.runFor(100);
        CHECK(bench->endings.empty());

        // A new record, stuck again, and the writer let go of: neither waits for the thread.
        int again[2];
        REQUIRE_EQ(pipeEnds(again), 0);
        const HangGuard guard("letting go of a writer stuck in the file");
        bench->start(std::make_unique<PipeOutput>(again[1]));
        CHECK_FALSE(bench->writer.append("stuck", hugeBurst()));
        bench->writer.stop();
        bench.reset();
        // The stuck threads come out of their writes with the readers gone, and end.
        closeEnd(again[0]);
    }
    closeEnd(ends[0]);
}

// The open of the file blocks (a stalled share): starting the record, queueing rows and ending
// it all return at once. Once the file opens, the rows queued before the end are written and the
// file is closed.
TEST_CASE("a file whose open blocks: nothing waits for it")
{
    auto gate = std::make_shared<StalledOpen::Gate>();
    Bench bench;
    {
        const HangGuard guard("a record whose file does not open");
        bench.start(std::make_unique<StalledOpen>(gate));
        for (int row = 0; row < 5; ++row)
            CHECK_FALSE(bench.writer.append("row", shortBurst));
        bench.writer.stop();
    }
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
        CHECK(gate->changed.wait_for(
            lock, std::chrono::milliseconds(waitMs), [&] { return gate->closed; }));
        CHECK_EQ(gate->rows, 5);
    }
    bench.ui.runFor(100);
    CHECK(bench.endings.empty());
}

// On POSIX a write to a pipe whose reader has gone raises SIGPIPE, whose default ends the
// program; the writer's thread takes none, and the record ends with the error instead.
TEST_CASE("a reader that goes away ends the record; the program lives on")
{
    int ends[2];
    REQUIRE_EQ(pipeEnds(ends), 0);
    closeEnd(ends[0]);
    Bench bench;
    bench.start(std::make_unique<PipeOutput>(ends[1]));
    CHECK_FALSE(bench.writer.append("row", shortBurst));
    REQUIRE(bench.ended());
    CHECK(bench.endings[0].cause == RecordWriter::Ended::Cause::writeFailed);
#ifdef _WIN32
    // The C runtime maps Windows' "the pipe is being closed" to EINVAL, not EPIPE.
    CHECK_NE(bench.endings[0].error, 0);
#else
    CHECK_EQ(bench.endings[0].error, EPIPE);
#endif
    CHECK(bench.onUiThread);
    CHECK_FALSE(bench.writer.active());
    // Rows after it go nowhere, and nothing more is said.
    CHECK_FALSE(bench.writer.append("row", shortBurst));
    bench.ui.runFor(100);
    CHECK_EQ(bench.endings.size(), 1u);
}

// The file's size limit plays a full disk on POSIX: the write that meets it fails, the row cut
// short is taken back, and the rows before stay whole.
TEST_CASE("a full disk ends the record with every whole row kept")
{
#ifdef _WIN32
    MESSAGE("skipped: a full disk (Windows has no limit of a file's size to play one with; the "
            "Linux suite shows it, through the same writer)");
#else
    Folder folder;
    const std::string path = folder.file("relay.csv");
    Bench bench;
    bench.start(recordFileOutput(path));
    CHECK_FALSE(bench.writer.append("2026-12-15T13:00:00.000+03:00", shortBurst));
    REQUIRE(bench.waitFor([&] { return linesOf(path).size() == 2; }));
    const std::vector<std::string> kept = linesOf(path);

    struct rlimit before { };
    REQUIRE_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = before;
    limit.rlim_cur = rlim_t(fs::file_size(path) + 20);
    REQUIRE_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    CHECK_FALSE(bench.writer.append("2026-12-15T13:00:01.000+03:00", shortBurst));
    const bool ended = bench.ended();
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousSignal);
    REQUIRE(ended);
    CHECK(bench.endings[0].cause == RecordWriter::Ended::Cause::writeFailed);
    CHECK_EQ(bench.endings[0].error, EFBIG);
    CHECK(linesOf(path) == kept);
#endif
}
