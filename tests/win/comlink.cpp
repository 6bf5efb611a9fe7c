// SPDX-License-Identifier: MIT
// A null-modem cable between two pseudo-terminals, for the Windows suites under Wine: what one
// side writes, the other side reads. Wine maps COM1 and COM2 to the two links, so a suite opens
// COM1 as the port under test and plays the device on COM2.
//
//   comlink LINK1 LINK2 COMMAND...
//
// Makes both pseudo-terminals, points the symbolic links LINK1 and LINK2 at them, runs COMMAND,
// and exits with its status once it has ended, removing the links. The lines start at the
// driver's defaults: the programs at both ends set them up.
//
// A stopped line on request: while COMMAND runs, a file LINKn-flow holding "off" stops what
// that side sends, as a device holding its handshake line low would (tcflow TCOOFF on the
// terminal, so a write there waits); "on" lets it go again. comlink deletes the file once the
// line is as asked, so whoever wrote it (atomically, by renaming it into place) knows when.
//
// A device pulled out and plugged in again, the same way: a file LINKn-plug holding "out"
// closes that side's pseudo-terminal (the line of the program that has it open hangs up, its
// device node goes) and removes LINKn, as an unplugged USB adapter goes; "in" makes a new
// pseudo-terminal and points LINKn at it. What the other side sends meanwhile is lost.
//
// A file LINKn-overcount is read by the suite's stand-in for a driver that over-reports its
// queue (overcount, preloaded into Wine); comlink only removes one left over from a run cut
// short, so that a new run starts with a line that tells the truth.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Pty {
    int master = -1;
    int slave = -1; // held open, so the master never reports a hang-up between two users
    std::string path;
};

void closePty(Pty &pty)
{
    for (int *fd : { &pty.slave, &pty.master }) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool openPty(Pty &pty)
{
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0
        || ::ptsname_r(pty.master, name, sizeof name) != 0)
        return false;
    pty.path = name;
    pty.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    return pty.slave >= 0;
}

// Moves what is waiting at one master to the other (dropped when the other is pulled out);
// false once nothing more can move.
bool relay(int from, int to)
{
    unsigned char buffer[4096];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0)
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    if (to < 0)
        return true;
    ssize_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
        if (w > 0) {
            done += w;
        } else if (w < 0 && errno == EAGAIN) {
            pollfd out { to, POLLOUT, 0 };
            ::poll(&out, 1, 100);
        } else if (!(w < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// Carries out a request waiting in flowFile for the terminal whose slave is held as slave.
void applyFlowRequest(const std::string &flowFile, int slave)
{
    const int fd = ::open(flowFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char request[8] {};
    const ssize_t n = ::read(fd, request, sizeof request - 1);
    ::close(fd);
    const bool off = n >= 3 && std::strncmp(request, "off", 3) == 0;
    const bool on = n >= 2 && std::strncmp(request, "on", 2) == 0;
    if (!off && !on) {
        std::fprintf(stderr, "comlink: %s: expected \"off\" or \"on\"\n", flowFile.c_str());
    } else if (::tcflow(slave, off ? TCOOFF : TCOON) != 0) {
        std::perror("comlink: tcflow");
        return; // the file stays: the writer sees the request was not carried out
    }
    ::unlink(flowFile.c_str());
}

// Reads a request file: its text, or empty when there is none.
std::string takeRequest(const std::string &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char request[8] {};
    const ssize_t n = ::read(fd, request, sizeof request - 1);
    ::close(fd);
    return n > 0 ? std::string(request, std::size_t(n)) : std::string();
}

// Carries out a request waiting in plugFile for the pseudo-terminal behind link.
void applyPlugRequest(const std::string &plugFile, Pty &pty, const std::string &link)
{
    const std::string request = takeRequest(plugFile);
    if (request.empty())
        return;
    if (request.rfind("out", 0) == 0) {
        // The link goes first: it must never name a pseudo-terminal whose number was given
        // back, which the next process to ask for one gets at once.
        ::unlink(link.c_str());
        closePty(pty);
    } else if (request.rfind("in", 0) == 0) {
        if (pty.master < 0) {
            if (!openPty(pty) || ::symlink(pty.path.c_str(), link.c_str()) != 0) {
                std::perror("comlink: plugging in again");
                closePty(pty);
                return; // the file stays: the writer sees the request was not carried out
            }
        }
    } else {
        std::fprintf(stderr, "comlink: %s: expected \"out\" or \"in\"\n", plugFile.c_str());
    }
    ::unlink(plugFile.c_str());
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: comlink LINK1 LINK2 COMMAND...\n");
        return 2;
    }
    const std::string links[] = { argv[1], argv[2] };
    const std::string flowFiles[] = { links[0] + "-flow", links[1] + "-flow" };
    const std::string plugFiles[] = { links[0] + "-plug", links[1] + "-plug" };
    Pty ptys[2];
    for (int i = 0; i < 2; ++i) {
        if (!openPty(ptys[i])) {
            std::perror("comlink: pseudo-terminal");
            return 1;
        }
        ::unlink(links[i].c_str());
        ::unlink(flowFiles[i].c_str());
        ::unlink(plugFiles[i].c_str());
        ::unlink((links[i] + "-overcount").c_str());
        if (::symlink(ptys[i].path.c_str(), links[i].c_str()) != 0) {
            std::perror("comlink: link");
            return 1;
        }
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[3], argv + 3);
        std::perror("comlink: command");
        ::_exit(127);
    }
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            break;
        for (int i = 0; i < 2; ++i) {
            applyPlugRequest(plugFiles[i], ptys[i], links[i]);
            if (ptys[i].slave >= 0)
                applyFlowRequest(flowFiles[i], ptys[i].slave);
        }
        pollfd in[2] = { { ptys[0].master, POLLIN, 0 }, { ptys[1].master, POLLIN, 0 } };
        // The timeout bounds how late the end of the command, or a flow request, is noticed.
        if (::poll(in, 2, 50) <= 0)
            continue;
        if (in[0].revents & POLLIN)
            relay(ptys[0].master, ptys[1].master);
        if (in[1].revents & POLLIN)
            relay(ptys[1].master, ptys[0].master);
    }
    for (int i = 0; i < 2; ++i) {
        ::unlink(links[i].c_str());
        ::unlink(flowFiles[i].c_str());
        ::unlink(plugFiles[i].c_str());
        ::unlink((links[i] + "-overcount").c_str());
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
