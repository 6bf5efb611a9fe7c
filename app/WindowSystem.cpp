// SPDX-License-Identifier: MIT
#include "WindowSystem.h"

#include <QByteArray>

#include <sys/stat.h>

namespace {

// Whether the desktop's session bus can be found without starting one: named in
// DBUS_SESSION_BUS_ADDRESS, or at the socket a user session keeps in $XDG_RUNTIME_DIR.
bool sessionBusKnown()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info { };
    return !runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &info) == 0
        && S_ISSOCK(info.st_mode);
}

} // namespace

void prepareWindowSystem()
{
    // On X11, Qt hands repainted areas over in shared-memory images, and before it paints into
    // the image again it waits for the server to answer a round trip: the UI thread and Qt's
    // X reader thread each wake once more for every burst shown. A burst repaints a few small
    // fields, which cost less to send over the connection. A setting of the user's stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
    // At start Qt asks the session bus whether a screen reader listens. Where there is no
    // session bus to ask (a bare X server, a remote display), the bus library would start one
    // for the display: a dbus-launch and a bus daemon that outlive the program, and tens of
    // milliseconds before the window shows. No screen reader can be listening without a session
    // bus, so none is started; a desktop's bus is used as it is.
    if (!sessionBusKnown())
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArrayLiteral("disabled:"));
}
