// SPDX-License-Identifier: MIT
#include "BurstReader.h"

BurstReader::BurstReader(EventLoop &loop, const std::string &deviceName)
    : m_loop(loop)
{
    m_comm.DeviceName = deviceName;
    m_comm.BaudRate = cbr19200;
    m_comm.OnRxChar = [this](int count) {
        rxChar(count);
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
    m_presence.emplace(devicePath());
}

void BurstReader::close()
{
    // A notification still in hand while the port closes has nobody left to show it to.
    m_comm.OnRxChar = nullptr;
    m_comm.Close();
    if (m_gateTimer)
        m_loop.stopTimer(*m_gateTimer);
    m_gateTimer.reset();
    onBurst = nullptr;
}

void BurstReader::write(std::uint8_t byte)
{
    m_comm.Write(&byte, 1);
}

void BurstReader::rxChar(int count)
{
    m_gate.receive(count, [this](std::uint8_t *buffer, int n) { return m_comm.Read(buffer, n); });
    // The gate runs from the first notification of a burst; later ones only append.
    if (m_gateTimer)
        return;
    m_began = std::chrono::system_clock::now();
    m_gateTimer
        = m_loop.startTimer(std::chrono::milliseconds(BurstGate::intervalMs), [this] { tick(); });
}

void BurstReader::tick()
{
    m_gateTimer.reset();
    const std::optional<BurstGate::Burst> burst = m_gate.tick();
    if (burst && onBurst)
        onBurst(*burst, m_began);
}
