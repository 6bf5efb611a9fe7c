// SPDX-License-Identifier: MIT
#include "ApplicationStart.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A message Qt gave while the application object was being made, kept to be passed on once
// it is known that the start went well.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

std::mutex heldMutex;
std::vector<HeldMessage> held;

// What the libraries below Qt write straight to standard error while the application object is
// made: libxcb prints the reason an X server gives for refusing a client ("No protocol
// specified") on a line of its own. It goes to a file in memory, never a pipe that could fill
// and hold the start up, and is passed on once the start has gone well.
class StandardErrorAside {
public:
    StandardErrorAside()
    {
        m_file = ::memfd_create("relaymon-start", MFD_CLOEXEC);
        m_saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (m_file < 0 || m_saved < 0 || ::dup2(m_file, STDERR_FILENO) < 0) {
            release();
            return;
        }
        m_aside = true;
    }
    ~StandardErrorAside() { release(); }
    StandardErrorAside(const StandardErrorAside &) = delete;
    StandardErrorAside &operator=(const StandardErrorAside &) = delete;

    // Puts standard error back, and returns what was written to it meanwhile.
    std::string restore()
    {
        std::string text;
        if (!m_aside)
            return text;
        ::dup2(m_saved, STDERR_FILENO);
        m_aside = false;
        char chunk[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(m_file, chunk, sizeof chunk, at);
            if (n <= 0)
                break;
            text.append(chunk, std::size_t(n));
            at += n;
        }
        return text;
    }

private:
    void release()
    {
        restore();
        for (int *fd : { &m_file, &m_saved }) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    int m_file = -1;
    int m_saved = -1;
    bool m_aside = false;
};

StandardErrorAside *standardErrorAside = nullptr;

// The first line of text that holds something, with what is not printable left out.
std::string firstLine(const std::string &text)
{
    std::string line;
    for (const char c : text) {
        if (c == '\n' && !line.empty())
            break;
        if (static_cast<unsigned char>(c) >= ' ')
            line += c;
    }
    return QString::fromUtf8(line.c_str()).trimmed().toStdString();
}

// What the environment says of the display asked for: "DISPLAY=:99", or the platform named
// instead of it.
std::string displayAskedFor()
{
    std::string named;
    for (const char *variable : { "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY" }) {
        const QByteArray value = qgetenv(variable);
        if (value.isEmpty())
            continue;
        named += (named.empty() ? "" : ", ") + std::string(variable) + '=' + value.toStdString();
    }
    return named;
}

// The one line said when no window can be shown. Qt's own words for the cause are the first
// thing its platform said ("could not connect to display :99"), else its fatal message's
// first line; what a library below printed (the server's reason for refusing) follows them.
std::string noWindowLine(const QString &fatal, const std::string &printed)
{
    const std::string asked = displayAskedFor();
    if (asked.empty())
        return "relaymon: no display: DISPLAY and WAYLAND_DISPLAY are not set, and the window "
               "needs one (relaymon-cli needs none)\n";
    QString cause = fatal.section(QLatin1Char('\n'), 0, 0);
    for (const HeldMessage &message : held) {
        if (message.category.startsWith("qt.qpa") && !message.text.trimmed().isEmpty()) {
            cause = message.text.section(QLatin1Char('\n'), 0, 0);
            break;
        }
    }
    const std::string said = firstLine(printed);
    return "relaymon: cannot open the display (" + asked + "): " + cause.trimmed().toStdString()
        + (said.empty() ? "" : ": " + said) + '\n';
}

void holdWhileStarting(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    std::lock_guard<std::mutex> lock(heldMutex);
    if (type == QtFatalMsg) {
        // Nothing is open yet (no port, no file): the program can end here, at once.
        const std::string printed = standardErrorAside ? standardErrorAside->restore() : "";
        std::fputs(noWindowLine(text, printed).c_str(), stderr);
        std::_Exit(1);
    }
    held.push_back({ type, context.file, context.function, context.category, context.line, text });
}

} // namespace

std::unique_ptr<QApplication> startApplication(int &argc, char **argv)
{
    StandardErrorAside aside;
    standardErrorAside = &aside;
    qInstallMessageHandler(holdWhileStarting);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(nullptr);
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        standardErrorAside = nullptr;
    }
    const std::string printed = aside.restore();
    if (!printed.empty())
        (void)!::write(STDERR_FILENO, printed.data(), printed.size());

    std::vector<HeldMessage> passOn;
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        passOn.swap(held);
    }
    for (const HeldMessage &message : passOn) {
        const QMessageLogContext context(message.file.constData(), message.line,
            message.function.constData(), message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    return application;
}
