// SPDX-License-Identifier: MIT
#pragma once

#include "BurstGate.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Where a record's rows go, as the writer's thread uses it. Every call may block for as long as
// the file does: a network share that stalls, a pipe that nobody reads.
class RecordOutput {
public:
    virtual ~RecordOutput() = default;
    // Makes the file ready for rows: "" or why it cannot be, in words.
    virtual std::string open() = 0;
    // Appends the burst's row stamped with timestamp: 0, or the error number (errno) of a write
    // that failed; the output is then closed, and the file keeps every whole row.
    virtual int append(const std::string &timestamp, const BurstGate::Burst &burst) = 0;
    // Ends it; the file keeps what was written.
    virtual void close() = 0;
};

// The record file of a window (RecordFile): CSV or JSON lines by its name, with the byte dump.
std::unique_ptr<RecordOutput> recordFileOutput(const std::string &path, bool byteOrderMark = false);

// Writes a record on a thread of its own, so that the window never waits on the file: the file
// is opened there and every row is written there, while the window queues its rows and goes on.
// The thread hands what becomes of the record back to the window's thread through the owner's
// "post to the UI thread" function, as the serial port's thread does, and never waits for it.
//
// The queue is bounded: a file that takes no row for long (a stalled share, a reader that has
// stopped reading) ends the record once the rows waiting for it fill the queue. Nothing ever
// waits for the thread: ending a record, or the writer, lets go of it; a thread stuck in the
// file holds only what it shares with nobody, and ends when the file moves again or the
// process ends.
class RecordWriter {
public:
    using Closure = std::function<void()>;
    // Runs a closure on the UI thread, later, from its event loop; called from the writer's
    // thread. It returns false when the UI thread could not be told (a full message queue): the
    // closure is then handed over again a moment later.
    using PostToUi = std::function<bool(Closure)>;

    // Why a record ended by itself.
    struct Ended {
        enum class Cause {
            notOpened, // the file could not be made: reason says why
            writeFailed, // a row could not be written: error is the errno
            queueFull, // the file took no row for stalledSeconds, and the rows waiting filled the
                       // queue
        };
        Cause cause;
        std::string reason;
        int error = 0;
        long long stalledSeconds = 0;
        std::size_t queued = 0; // the rows that were waiting
    };
    // Called on the UI thread when the record ends by itself; never after stop().
    using OnEnded = std::function<void(const Ended &)>;

    // The rows that may wait for a file that takes none: at the relay's pace of a few bursts a
    // second, minutes of a stalled file, and no more than a few hundred kilobytes.
    static constexpr std::size_t defaultQueueLimit = 600;

    explicit RecordWriter(PostToUi post, std::size_t queueLimit = defaultQueueLimit);
    // Ends the record as stop() does.
    ~RecordWriter();
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    // Starts a record to output on a thread of its own, which opens it; a record going ends
    // first. onEnded tells when the record ends by itself.
    void start(std::unique_ptr<RecordOutput> output, OnEnded onEnded);
    // Queues the row of a burst, stamped with timestamp. When the queue is full, the record ends
    // here and the reason comes back (the rows waiting are dropped; a row being written is
    // finished, or left to the file); onEnded is not called for it.
    std::optional<Ended> append(const std::string &timestamp, const BurstGate::Burst &burst);
    // Ends the record: the rows queued go to the file, and it is closed, on the writer's thread.
    // Returns at once.
    void stop();

    bool active() const { return m_session != nullptr; }

private:
    struct Session;
    static void write(std::shared_ptr<Session> session, std::unique_ptr<RecordOutput> output);
    static void report(Session &session, const std::shared_ptr<Session> &self, Ended ended);
    // The writer's thread is its own: on POSIX it takes no SIGPIPE, so that a reader that goes
    // away is an error of the write (EPIPE), never the end of the program.
    static void prepareThread();
    void ended(const std::shared_ptr<Session> &session, const Ended &ended);

    PostToUi m_post;
    std::size_t m_queueLimit;
    std::shared_ptr<Session> m_session;
    OnEnded m_onEnded;
};
