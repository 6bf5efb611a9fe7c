// SPDX-License-Identifier: MIT
#include "RecordWriter.h"

#include "RecordFile.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class RecordFileOutput : public RecordOutput {
public:
    RecordFileOutput(std::string path, bool byteOrderMark)
        : m_path(std::move(path))
        , m_byteOrderMark(byteOrderMark)
    {
    }

    // Through the one output rule: only a regular file is ever opened.
    std::string open() override { return m_file.open(m_path, true, m_byteOrderMark); }
    int append(const std::string &timestamp, const BurstGate::Burst &burst) override
    {
        return m_file.append(timestamp, burst);
    }
    void close() override { m_file.close(); }

private:
    RecordFile m_file;
    std::string m_path;
    bool m_byteOrderMark;
};

struct Row {
    std::string timestamp;
    BurstGate::Burst burst;
};

} // namespace

std::unique_ptr<RecordOutput> recordFileOutput(const std::string &path, bool byteOrderMark)
{
    return std::make_unique<RecordFileOutput>(path, byteOrderMark);
}

// What the window's thread and the writer's thread share for one record. The thread holds it
// for as long as it runs; the writer lets go of it when the record ends.
struct RecordWriter::Session {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Row> rows;
    bool stopping = false; // the window has ended the record: write what is queued, and close
    bool over = false; // the thread has ended it: the file failed
    // How the thread tells the window; cleared when the window lets go, so that a thread that
    // comes out of the file later never reaches a window that is gone.
    PostToUi post;
    Clock::time_point progress; // when the file last took a row, or was asked to open
    // On the window's thread only: the writer, while it listens.
    RecordWriter *owner = nullptr;
};

RecordWriter::RecordWriter(PostToUi post, std::size_t queueLimit)
    : m_post(std::move(post))
    , m_queueLimit(queueLimit)
{
}

RecordWriter::~RecordWriter()
{
    stop();
}

void RecordWriter::start(std::unique_ptr<RecordOutput> output, OnEnded onEnded)
{
    stop();
    auto session = std::make_shared<Session>();
    session->post = m_post;
    session->progress = Clock::now();
    // Left to itself: nothing joins it, so nothing can hang on a file that does not move.
    std::thread(&RecordWriter::write, session, std::move(output)).detach();
    session->owner = this;
    m_session = std::move(session);
    m_onEnded = std::move(onEnded);
}

std::optional<RecordWriter::Ended> RecordWriter::append(
    const std::string &timestamp, const BurstGate::Burst &burst)
{
    if (!m_session)
        return std::nullopt;
    Session &session = *m_session;
    std::unique_lock<std::mutex> lock(session.mutex);
    if (session.over)
        return std::nullopt; // the thread's word of it is on its way
    if (session.rows.size() >= m_queueLimit) {
        Ended full { Ended::Cause::queueFull, {}, 0,
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - session.progress)
                .count(),
            session.rows.size() };
        // The record ends where the file stopped: what waited is not written later.
        session.rows.clear();
        lock.unlock();
        stop();
        return full;
    }
    session.rows.push_back({ timestamp, burst });
    session.wake.notify_one();
    return std::nullopt;
}

void RecordWriter::stop()
{
    if (!m_session)
        return;
    {
        std::lock_guard<std::mutex> lock(m_session->mutex);
        m_session->stopping = true;
        m_session->post = nullptr;
        m_session->wake.notify_all();
    }
    m_session->owner = nullptr;
    m_session.reset();
}

void RecordWriter::write(std::shared_ptr<Session> session, std::unique_ptr<RecordOutput> output)
{
    prepareThread();
    Session &s = *session;
    const std::string reason = output->open();
    if (!reason.empty()) {
        report(s, session, { Ended::Cause::notOpened, reason });
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.progress = Clock::now();
    }
    for (;;) {
        Row row;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.wake.wait(lock, [&] { return !s.rows.empty() || s.stopping; });
            if (s.rows.empty())
                break; // ended, and everything queued is written
            row = std::move(s.rows.front());
            s.rows.pop_front();
        }
        if (const int error = output->append(row.timestamp, row.burst)) {
            report(s, session, { Ended::Cause::writeFailed, {}, error });
            return;
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        s.progress = Clock::now();
    }
    output->close();
}

void RecordWriter::report(Session &s, const std::shared_ptr<Session> &self, Ended ended)
{
    std::unique_lock<std::mutex> lock(s.mutex);
    s.over = true;
    s.rows.clear();
    // Posted under the lock, so that the window cannot let go (and go) meanwhile; a post never
    // waits for the window's thread.
    while (s.post) {
        Closure tell = [self, ended] {
            if (self->owner)
                self->owner->ended(self, ended);
        };
        if (s.post(std::move(tell)))
            return;
        s.wake.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void RecordWriter::ended(const std::shared_ptr<Session> &session, const Ended &ended)
{
    if (session != m_session)
        return;
    stop();
    // A copy: what it does may start the next record.
    const OnEnded onEnded = m_onEnded;
    if (onEnded)
        onEnded(ended);
}
