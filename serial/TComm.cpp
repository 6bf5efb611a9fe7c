// SPDX-License-Identifier: MIT
// What the serial-port component does the same way on every platform: the error messages, the
// port names, and the hand-over of notifications from the background thread to the UI thread.
// The platform files open the device, run the thread and move the bytes.
#include "TComm.h"

#include "DeviceIdentity.h"

#include <cctype>
#include <cstdio>
#include <exception>

namespace {

std::string formatCommError(const char *what, int code)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s (Error: %d) ", what, code);
    return text;
}

} // namespace

ECommError::ECommError(const char *what, int code)
    : std::runtime_error(formatCommError(what, code))
    , m_code(code)
{
}

unsigned long comPortNumber(const std::string &name)
{
    // "COM5:" as people type it, from the days of DOS device names.
    const std::string deviceName
        = !name.empty() && name.back() == ':' ? name.substr(0, name.size() - 1) : name;
    const bool comPrefix = deviceName.size() > 3
        && std::tolower(static_cast<unsigned char>(deviceName[0])) == 'c'
        && std::tolower(static_cast<unsigned char>(deviceName[1])) == 'o'
        && std::tolower(static_cast<unsigned char>(deviceName[2])) == 'm';
    if (!comPrefix)
        return 0;
    unsigned long number = 0;
    for (std::size_t i = 3; i < deviceName.size(); ++i) {
        const char c = deviceName[i];
        if (c < '0' || c > '9' || number > 1000000)
            return 0;
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    return number;
}

// A fresh one is made at every open, so a closure posted for an earlier open finds nothing to
// do.
struct TComm::HandOver {
    std::mutex mutex;
    bool pending = false; // a notification was handed over and not yet taken up
    bool lost = false; // the device's going away was handed over
    std::deque<PendingWrite> writes; // handed over by Write, not yet taken by the thread
    TComm *owner = nullptr; // touched on the UI thread only
};

std::function<void(const char *step)> &TComm::testHookBetweenOpenSteps()
{
    static std::function<void(const char *step)> hook;
    return hook;
}

TComm::TComm() = default;

TComm::~TComm()
{
    try {
        Close();
    } catch (...) {
        // A handler that failed while the port was closing has nobody left to tell.
    }
}

std::string TComm::identityAt(const std::string &devicePath) const
{
    return IdentifyDevice ? IdentifyDevice(devicePath) : deviceIdentity(devicePath);
}

std::string TComm::identityToOpen(const std::string &path, int notRequiredError) const
{
    std::string identity = identityAt(path);
    if (!RequiredIdentity.empty() && identity != RequiredIdentity)
        throw ECommError("Error accessing specified device", notRequiredError);
    return identity;
}

bool TComm::Enabled() const
{
    return m_platform != nullptr;
}

void TComm::Open()
{
    Close();
    openDevice(commDevicePath(DeviceName));
    if (const auto &hook = testHookBetweenOpenSteps())
        hook("device opened");
    // A port whose settings were refused is closed again before the failure is reported, so
    // no burst arrives from a port that the window shows as closed.
    try {
        applySettings();
    } catch (...) {
        Close();
        throw;
    }
}

void TComm::Close()
{
    // A handler taken up below may close the port itself; the outer close finishes the work.
    if (!m_platform || m_closing)
        return;
    m_closing = true;
    // The thread never waits for the UI thread, so it can be joined at once.
    stopThread();
    // A notification handed over before the close is still handled, here: its bytes are read
    // before the unread input is discarded.
    std::exception_ptr handlerFailure;
    try {
        takeUp(m_handOver);
    } catch (...) {
        handlerFailure = std::current_exception();
    }
    releaseDevice();
    m_handOver->owner = nullptr;
    m_handOver.reset();
    m_platform.reset();
    m_closing = false;
    if (handlerFailure)
        std::rethrow_exception(handlerFailure);
}

int TComm::Write(const void *buffer, int n)
{
    if (!m_platform || m_closing || n < 0 || (n > 0 && !buffer))
        return -1;
    if (n == 0)
        return 0;
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    {
        std::lock_guard<std::mutex> lock(m_handOver->mutex);
        m_handOver->writes.push_back({ std::vector<std::uint8_t>(bytes, bytes + n),
            std::chrono::steady_clock::now() + std::chrono::milliseconds(writeTimeoutMs) });
    }
    wakeWriter();
    return -1; // in progress: OnWriteDone tells how it ends
}

bool TComm::takeWrite(HandOver &handOver, PendingWrite &write)
{
    std::lock_guard<std::mutex> lock(handOver.mutex);
    if (handOver.writes.empty())
        return false;
    write = std::move(handOver.writes.front());
    handOver.writes.pop_front();
    return true;
}

std::deque<TComm::PendingWrite> TComm::takeAllWrites()
{
    std::deque<PendingWrite> writes;
    if (m_handOver) {
        std::lock_guard<std::mutex> lock(m_handOver->mutex);
        writes.swap(m_handOver->writes);
    }
    return writes;
}

void TComm::postToOwner(
    const std::shared_ptr<HandOver> &handOver, std::function<void(TComm &)> call)
{
    if (!m_post)
        return;
    std::weak_ptr<HandOver> weak = handOver;
    m_post([weak, call = std::move(call)] {
        const std::shared_ptr<HandOver> alive = weak.lock();
        if (alive && alive->owner)
            call(*alive->owner);
    });
}

void TComm::writeDone(const std::shared_ptr<HandOver> &handOver, int written)
{
    postToOwner(handOver, [written](TComm &owner) {
        if (owner.OnWriteDone)
            owner.OnWriteDone(written);
    });
}

void TComm::deviceLost(const std::shared_ptr<HandOver> &handOver, int error)
{
    {
        std::lock_guard<std::mutex> lock(handOver->mutex);
        if (handOver->lost)
            return;
        handOver->lost = true;
    }
    // Handed over like received characters, and after any that came before it: their bytes are
    // read before the owner learns that the device has gone.
    postToOwner(handOver, [error](TComm &owner) {
        if (owner.OnDeviceLost)
            owner.OnDeviceLost(error);
    });
}

void TComm::ResumeRxChar()
{
    if (m_platform && !m_closing)
        watchLine();
}

std::shared_ptr<TComm::HandOver> TComm::newHandOver()
{
    m_handOver = std::make_shared<HandOver>();
    m_handOver->owner = this;
    return m_handOver;
}

bool TComm::handOver(const std::shared_ptr<HandOver> &handOver)
{
    {
        // Bytes that arrive while a notification waits to be taken up are counted by it.
        std::lock_guard<std::mutex> lock(handOver->mutex);
        if (handOver->pending)
            return true;
        handOver->pending = true;
    }
    if (!m_post)
        return true;
    std::weak_ptr<HandOver> weak = handOver;
    const bool posted = m_post([weak] {
        const std::shared_ptr<HandOver> alive = weak.lock();
        if (alive && alive->owner)
            alive->owner->takeUp(alive);
    });
    if (!posted) {
        // Not pending, so that the next hand-over is not taken for a duplicate of this one.
        std::lock_guard<std::mutex> lock(handOver->mutex);
        handOver->pending = false;
    }
    return posted;
}

void TComm::takeUp(const std::shared_ptr<HandOver> &handOver)
{
    // A closure posted for an earlier opening of the port finds nothing to do.
    if (!handOver || handOver != m_handOver)
        return;
    {
        std::lock_guard<std::mutex> lock(handOver->mutex);
        if (!handOver->pending)
            return;
        handOver->pending = false;
    }
    const int count = InQueCount();
    if (OnRxChar)
        OnRxChar(count);
}
