// SPDX-License-Identifier: MIT
#include "WindowSystem.h"

#include <QByteArray>

void prepareWindowSystem()
{
    // On X11, Qt hands repainted areas over in shared-memory images, and before it paints into
    // the image again it waits for the server to answer a round trip: the UI thread and Qt's
    // X reader thread each wake once more for every burst shown. A burst repaints a few small
    // fields, which cost less to send over the connection. A setting of the user's stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
}
