// SPDX-License-Identifier: MIT
#include "LostDevice.h"

#include "ErrorBox.h"
#include "TForm1.h"

#include <QMessageBox>
#include <QPushButton>

#include <exception>

LostDevice::LostDevice(TForm1 &form)
    : QObject(&form)
    , m_form(form)
    , m_watch(form.Comm1, [this] { m_form.openClick(); })
{
    m_looks.setInterval(DeviceWatch::lookIntervalMs);
    connect(&m_looks, &QTimer::timeout, this, &LostDevice::look);
    form.Comm1.OnDeviceLost = [this](int error) {
        deviceLost(error);
    };
    // Pressed before its click is handled: the operator's own "open" ends the watch, whether
    // it opens the port or fails.
    connect(form.open, &QPushButton::pressed, this, [this] {
        const bool watched = m_watch.watching();
        m_watch.stop();
        m_looks.stop();
        if (watched && onWatchEnded)
            onWatchEnded();
    });
}

void LostDevice::deviceLost(int error)
{
    m_form.closeClick();
    m_watch.start();
    m_looks.start();
    if (onLost)
        onLost();
    const QString message
        = QString::fromUtf8(ECommError("Error accessing specified device", error).what());
    // A loss while the box of an earlier one is still up (the device came back and went again
    // before the box was closed) needs no second box.
    if (m_box && m_box->isVisible()) {
        m_box->setText(errorBoxText(message));
        return;
    }
    showErrorBox(&m_form, applicationTitle(), message, &m_box);
}

void LostDevice::look()
{
    // Qt's widget libraries are built without exception support: nothing may leave here.
    bool back = false;
    try {
        back = m_watch.look();
        if (back && m_box)
            m_box->done(QMessageBox::Ok);
    } catch (const std::exception &failure) {
        showErrorBox(&m_form, applicationTitle(), QString::fromUtf8(failure.what()));
    }
    if (!m_watch.watching()) {
        m_looks.stop();
        // Ended by itself without the device: the port was opened or chosen otherwise.
        if (!back && onWatchEnded)
            onWatchEnded();
    }
}
