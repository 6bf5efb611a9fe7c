// SPDX-License-Identifier: MIT
#include "BurstReader.h"

BurstReader::BurstReader(EventLoop &loop, const std::string &deviceName)
    : m_loop(loop)
{
    m_comm.DeviceName = deviceName;
    m_comm.BaudRate = cbr19200;
    // One notification a burst: what arrives while the gate is open waits in the driver's
    // queue until the tick reads it.
    m_comm.HoldRxChar = true;
    m_comm.OnRxChar = [this](int count) {
        rxChar(count);
    };
    m_comm.OnWriteDone = [this](int written) {
        if (onWriteDone)
            onWriteDone(written);
    };
    m_comm.OnDeviceLost = [this](int error) {
        if (onDeviceLost)
            onDeviceLost(error);
    };
    m_comm.setPostToUi([this](TComm::Closure closure) { m_loop.post(std::move(closure)); });
}

BurstReader::~BurstReader()
{
    close();
}

void BurstReader::open()
{
    m_comm.Open();
}

void BurstReader::close()
{
    // A notification still in hand while the port closes has nobody left to show it to.
    m_comm.OnRxChar = nullptr;
    m_comm.OnWriteDone = nullptr;
    m_comm.OnDeviceLost = nullptr;
    m_comm.Close();
    for (std::optional<EventLoop::TimerId> *timer : { &m_gateTimer, &m_watchTimer }) {
        if (*timer)
            m_loop.stopTimer(**timer);
        timer->reset();
    }
    m_watch.stop();
    onBurst = nullptr;
    onWriteDone = nullptr;
    onDeviceLost = nullptr;
    onDeviceBack = nullptr;
}

void BurstReader::awaitReturn()
{
    // A burst being gathered is still completed by its tick, with the bytes it has.
    m_comm.Close();
    m_watch.start();
    lookLater();
}

void BurstReader::lookLater()
{
    m_watchTimer
        = m_loop.startTimer(std::chrono::milliseconds(DeviceWatch::lookIntervalMs), [this] {
              m_watchTimer.reset();
              if (m_watch.look()) {
                  m_gate.FirstFrameSeen = false;
                  if (onDeviceBack)
                      onDeviceBack();
              } else if (m_watch.watching()) {
                  lookLater();
              }
          });
}

void BurstReader::write(std::uint8_t byte)
{
    m_comm.Write(&byte, 1);
}

BurstGate::ReadFn BurstReader::readPort()
{
    return [this](std::uint8_t *buffer, int n) {
        return m_comm.Read(buffer, n);
    };
}

void BurstReader::rxChar(int count)
{
    ++m_arrivals;
    m_gate.receive(count, readPort());
    // The gate runs from the first notification of a burst; later ones only append.
    if (m_gateTimer)
        return;
    m_began = { std::chrono::system_clock::now(), EventLoop::Clock::now() };
    m_gateTimer
        = m_loop.startTimer(std::chrono::milliseconds(BurstGate::intervalMs), [this] { tick(); });
}

void BurstReader::tick()
{
    m_gateTimer.reset();
    const std::optional<BurstGate::Burst> burst = m_gate.tick(m_comm.InQueCount(), readPort());
    m_comm.ResumeRxChar();
    if (burst && onBurst)
        onBurst(*burst, m_began);
}
