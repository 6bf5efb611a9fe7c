// SPDX-License-Identifier: MIT
// Start-up as a user sees it: from the exec of the real program to its window mapped on the
// display. Watches the root window of $DISPLAY for a top-level window being mapped, starts the
// program given on the command line, and prints the milliseconds from just before its exec to
// the first such map (or the Nth, with --windows N: a program that opens more than one window at
// start); then ends the program.
//
//   mapped_probe [--windows N] PROGRAM [ARGUMENTS...]
//
// Only the program should be mapping windows on that display (bench/run gives it an Xvfb of
// its own at the time).
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long monotonicNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char *argv[])
{
    int windows = 1;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--windows") {
        windows = std::atoi(argv[2]);
        first = 3;
    }
    if (argc <= first || windows < 1) {
        std::fputs("usage: mapped_probe [--windows N] PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fputs("mapped_probe: cannot open the display\n", stderr);
        return 1;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t selected
        = xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t *error = xcb_request_check(connection, selected)) {
        std::free(error);
        std::fputs("mapped_probe: cannot watch the root window\n", stderr);
        return 1;
    }

    const long long start = monotonicNs();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("mapped_probe: fork");
        return 1;
    }
    if (child == 0) {
        ::execvp(argv[first], argv + first);
        std::perror("mapped_probe: exec");
        ::_exit(127);
    }

    long long mapped = -1;
    const long long deadline = start + 30LL * 1000000000LL;
    pollfd watch { xcb_get_file_descriptor(connection), POLLIN, 0 };
    while (mapped < 0 && monotonicNs() < deadline) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (map->event == screen->root && !map->override_redirect && --windows == 0)
                    mapped = monotonicNs();
            }
            std::free(event);
        }
        if (mapped >= 0 || xcb_connection_has_error(connection))
            break;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            std::fputs("mapped_probe: the program ended before it showed a window\n", stderr);
            return 1;
        }
        ::poll(&watch, 1, 100);
    }
    ::kill(child, SIGTERM);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    xcb_disconnect(connection);
    if (mapped < 0) {
        std::fputs("mapped_probe: no window was mapped within 30 s\n", stderr);
        return 1;
    }
    std::printf("mapped_ms %.3f\n", static_cast<double>(mapped - start) / 1e6);
    return 0;
}
