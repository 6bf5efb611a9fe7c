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
    m_identity = m_comm.OpenedIdentity();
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
    const std::string path = commDevicePath(m_deviceName);
    if (!commDevicePresent(path)) {
        m_nextTry = {}; // away: the next device there is tried at once
        return false;
    }
    if (now < m_nextTry)
        return false;
    // Another adapter where ours was (given the same ttyUSB number, say) is not ours.
    if (!m_identity.empty() && m_comm.identityAt(path) != m_identity) {
        m_nextTry = now + std::chrono::milliseconds(refusedRetryMs);
        return false;
    }
    // The open itself takes only the device of that identity: one put in its place since the
    // look above is refused before it is opened.
    struct Required {
        TComm &comm;
        ~Required() { comm.RequiredIdentity.clear(); }
    } required { m_comm };
    m_comm.RequiredIdentity = m_identity;
    try {
        m_reopen();
    } catch (const ECommError &) {
        // A device node that lingers while its device goes away refuses the open, and so does
        // a port that another program holds or has locked meanwhile: neither is back yet.
        m_nextTry = now + std::chrono::milliseconds(refusedRetryMs);
        return false;
    }
    if (!m_comm.Enabled())
        return false;
    stop();
    return true;
}
