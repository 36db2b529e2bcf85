// A program in a process of its own, for the tests of who is the screen
// locker. It quits, closing its X connections, when its standard input closes.
//
// `X11MenuProgram DISPLAY`: a full-screen launcher or power menu: it covers
// the screen with an override-redirect window, grabs the keyboard and says so
// on standard output ("window <id>", or "failed: <why>").
//
// `X11MenuProgram DISPLAY window-first`: a program with an ordinary window
// (400 x 100, managed where a window manager runs), which says "window <id>"
// once it is mapped, then takes one command a line on standard input and
// answers each with one line:
//   cover  opens another X connection, as a thread of Wine's or a library
//          does, covers the screen through it as the menu does: "window <id>"
//   hide   unmaps its ordinary window: "hidden"
//   show   maps it again: "shown"
//   close  closes the connection that made its ordinary window: "closed"
// A command that fails answers "failed: <why>".
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits for the server to have mapped `window` (its owner selected StructureNotifyMask).
void waitForMap(Display* display, Window window) {
    XEvent event{};
    do {
        XNextEvent(display, &event);
    } while (!(event.type == MapNotify && event.xmap.window == window));
}

// Covers the whole root with an override-redirect window mapped raised and
// grabs the keyboard on it; its id, or 0 when the keyboard stayed another's.
Window coverAndGrab(Display* display) {
    const Window root = DefaultRootWindow(display);
    Window rootReturn = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display, root, &rootReturn, &x, &y, &width, &height, &border, &depth);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    const Window window = XCreateWindow(display, root, 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapRaised(display, window);
    waitForMap(display, window);
    // Another client (a locker's probe) may hold the keyboard for a moment.
    bool grabbed = false;
    for (int attempt = 0; attempt < 200 && !grabbed; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        grabbed = XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    }
    XSync(display, False);
    return grabbed ? window : 0;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Reads and drops the events of every connection, so that the server never
// waits on one, until standard input closes; each line read is handed to `command`.
template <typename Command>
void serve(const std::vector<Display*>& displays, Command&& command) {
    std::string pending;
    for (bool open = true; open;) {
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        for (Display* display : displays) {
            if (!display) continue;
            XEvent event;
            while (XPending(display) > 0) XNextEvent(display, &event);
            fds.push_back({ConnectionNumber(display), POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLHUP | POLLERR)) open = false;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[64];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                open = false;
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                command(line);
            }
        }
    }
}

int menu(Display* display) {
    const Window window = coverAndGrab(display);
    if (!window) {
        say("failed: the keyboard stayed grabbed by another client");
        XCloseDisplay(display);
        return 1;
    }
    say("window " + std::to_string(window));
    serve({display}, [](const std::string&) {});
    XCloseDisplay(display);
    return 0;
}

int windowFirst(Display* first, const char* name) {
    const Window window =
        XCreateSimpleWindow(first, DefaultRootWindow(first), 40, 40, 400, 100, 0,
                            BlackPixel(first, DefaultScreen(first)), WhitePixel(first, DefaultScreen(first)));
    XSelectInput(first, window, StructureNotifyMask);
    XMapWindow(first, window);
    waitForMap(first, window);
    say("window " + std::to_string(window));

    std::vector<Display*> displays{first, nullptr};
    serve(displays, [&](const std::string& line) {
        Display*& own = displays[0];
        Display*& second = displays[1];
        if (line == "cover") {
            if (second) return say("failed: covered already");
            second = XOpenDisplay(name);
            if (!second) return say("failed: no second connection");
            const Window cover = coverAndGrab(second);
            say(cover ? "window " + std::to_string(cover) : "failed: the keyboard stayed grabbed by another client");
        } else if (line == "hide" || line == "show") {
            if (!own) return say("failed: its connection is closed");
            if (line == "hide") {
                XUnmapWindow(own, window);
                XSync(own, False);
                return say("hidden");
            }
            XMapWindow(own, window);
            waitForMap(own, window);
            say("shown");
        } else if (line == "close") {
            if (own) XCloseDisplay(own);
            own = nullptr;
            say("closed");
        } else {
            say("failed: no command " + line);
        }
    });
    for (Display* display : displays) {
        if (display) XCloseDisplay(display);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "window-first") != 0)) {
        std::fprintf(stderr, "usage: %s DISPLAY [window-first]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (!display) {
        std::printf("failed: cannot connect to %s\n", argv[1]);
        return 1;
    }
    return argc == 3 ? windowFirst(display, argv[1]) : menu(display);
}
