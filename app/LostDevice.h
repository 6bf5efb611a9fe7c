// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceWatch.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QMessageBox;
class TForm1;

// What the window does when its device goes away while the port is open (an adapter unplugged,
// a cable pulled): it closes the port, as "close" does, so that no reading is taken for live,
// and shows the error box with the system's code. Then it watches for the same device and,
// when it is back, opens the port again as "open" does and closes the box if it is still up;
// the next burst shows as usual. The watch ends when the operator presses "open" or chooses
// another port. The work is DeviceWatch's; this adds the timer, the box and the buttons.
class LostDevice : public QObject {
    Q_OBJECT

public:
    // Owned by the form.
    explicit LostDevice(TForm1 &form);

    bool watching() const { return m_watch.watching(); }
    // Called when the device has gone and the watch for it begins (the port already closed),
    // and when the watch ends without it: the operator pressed "open" or chose another port.
    // The trend takes them from here.
    std::function<void()> onLost, onWatchEnded;

private:
    void deviceLost(int error);
    void look();

    TForm1 &m_form;
    DeviceWatch m_watch;
    QTimer m_looks;
    QPointer<QMessageBox> m_box; // the box of the loss, while it is up
};
