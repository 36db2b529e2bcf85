// A full-screen launcher or power menu in a process of its own: it covers
// the screen with an override-redirect window, grabs the keyboard and says
// so on standard output ("window <id>", or "failed: <why>"); it quits, closing
// its X connection, when its standard input closes.
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DISPLAY\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (!display) {
        std::printf("failed: cannot connect to %s\n", argv[1]);
        return 1;
    }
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
    XEvent event{};
    do {
        XNextEvent(display, &event);
    } while (!(event.type == MapNotify && event.xmap.window == window));
    // Another client (a locker's probe) may hold the keyboard for a moment.
    bool grabbed = false;
    for (int attempt = 0; attempt < 200 && !grabbed; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        grabbed = XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    }
    if (!grabbed) {
        std::printf("failed: the keyboard stayed grabbed by another client\n");
        XCloseDisplay(display);
        return 1;
    }
    XSync(display, False);
    std::printf("window %lu\n", window);
    std::fflush(stdout);

    // Its events are read and dropped, so that the server never waits on it.
    for (bool open = true; open;) {
        while (XPending(display) > 0) XNextEvent(display, &event);
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[64];
            open = read(STDIN_FILENO, buffer, sizeof buffer) > 0;
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) open = false;
    }
    XCloseDisplay(display);
    return 0;
}
