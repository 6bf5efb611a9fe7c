// SPDX-License-Identifier: MIT
#include "DeviceWatch.h"

#include "TComm.h"

DeviceWatch::DeviceWatch(TComm &comm, Reopen reopen)
    : m_comm(comm)
    , m_reopen(reopen ? std::move(reopen) : Reopen([&comm] { comm.Open(); }))
{
}

void DeviceWatch::start()
{
    m_watching = true;
    m_deviceName = m_comm.DeviceName;
    m_nextTry = {};
}

void DeviceWatch::stop()
{
    m_watching = false;
}

bool DeviceWatch::look(Clock::time_point now)
{
    if (!m_watching)
        return false;
    if (m_comm.Enabled() || m_comm.DeviceName != m_deviceName) {
        stop();
        return false;
    }
    // Looked up afresh each time: RELAYMON_COM1 may name another device for "Com1" by now.
    if (!commDevicePresent(commDevicePath(m_deviceName))) {
        m_nextTry = {}; // away: the next device there is tried at once
        return false;
    }
    if (now < m_nextTry)
        return false;
    try {
        m_reopen();
    } catch (const ECommError &) {
        // A device node that lingers while its device goes away refuses the open, and so does
        // a port that another program took meanwhile: neither is back yet.
        m_nextTry = now + std::chrono::milliseconds(refusedRetryMs);
        return false;
    }
    if (!m_comm.Enabled())
        return false;
    stop();
    return true;
}
