// The onboarding field's focus routine on a real X server (Xvfb) under a real
// window manager (openbox), both started by scripts/with-services: the field's
// window really becomes the X input focus and the caret is in the field.
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/onboarding/OnboardingControls.hpp"
#include "tests/overlay/OverlayQtSupport.hpp"
#include "tests/support/X11ScreenLocker.hpp"
#include "tests/support/X11Probe.hpp"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

// fontconfig keeps its configuration for the life of the process on purpose
// (the text field is the first text this executable draws).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tavi::test {
namespace {

using namespace std::chrono_literals;

class OnboardingFieldFocusX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = ::tavi::test::x11Unavailable(true)) GTEST_SKIP() << *why;
        const char* display = std::getenv("DISPLAY");
        displayName = display;
        turn.emplace("x11" + displayName);  // focus is server-wide
        if (!overlayApplication("xcb")) GTEST_SKIP() << "another Qt platform runs in this process";
        x = XOpenDisplay(displayName.c_str());
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (x) XCloseDisplay(x);
    }

    // Whether the X input focus is `w` or inside it.
    bool hasInputFocus(Window w) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        for (Window at = focus; at != 0;) {
            if (at == w) return true;
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(x, at, &root, &parent, &children, &count)) return false;
            if (children) XFree(children);
            if (parent == root) return false;
            at = parent;
        }
        return false;
    }

    // Which window has the keyboard, for a failure message: its title and the
    // process that made it (other processes may show windows on this server).
    std::string keyboardOwner() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        if (focus == None) return "no window";
        if (focus == PointerRoot) return "the window under the pointer";
        std::string named = "window " + std::to_string(focus);
        if (char* title = nullptr; XFetchName(x, focus, &title) && title) {
            named += " \"" + std::string(title) + "\"";
            XFree(title);
        }
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x, focus, XInternAtom(x, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data);
        if (data && count == 1 && format == 32) {
            const auto pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
            named += " of pid " + std::to_string(pid) + (pid == ::getpid() ? " (this test)" : "");
        }
        if (data) XFree(data);
        return named;
    }

    std::string displayName;
    std::optional<ServiceTurn> turn;
    Display* x = nullptr;
};

// The field's window takes the keyboard from another window of the desktop,
// also when a focus change lands after its request (another window's
// activation still on its way, or a request the server drops for its old
// time stamp): then it asks again.
TEST_F(OnboardingFieldFocusX11Test, TheFieldsWindowTakesTheKeyboardFromAnotherWindow) {
    for (bool lateFocusChange : {false, true}) {
        SCOPED_TRACE(lateFocusChange ? "a late focus change" : "alone");
        ManualScheduler scheduler;
        QWidget other;
        other.setWindowTitle("other");
        auto* otherField = new QLineEdit(&other);
        other.resize(300, 80);

        QWidget panel;
        panel.setWindowTitle("panel");
        panel.resize(380, 120);
        auto* layout = new QVBoxLayout(&panel);
        int activations = 0;
        PillTextField::Options options;
        options.placeholder = "Enter a name...";
        options.autofocus = true;
        auto* field = new PillTextField(
            scheduler, [&] { ++activations; }, options, &panel);
        layout->addWidget(field);
        panel.show();
        const Window panelWindow = static_cast<Window>(panel.winId());
        // The panel is on screen before the other window takes the keyboard:
        // a window manager may give the keyboard to a window it maps late.
        ASSERT_TRUE(spinQtUntil([&] { return isViewable(x, panelWindow); })) << "the panel is mapped";
        other.show();
        other.activateWindow();
        otherField->setFocus();
        const Window otherWindow = static_cast<Window>(other.winId());
        ASSERT_TRUE(spinQtUntil([&] { return hasInputFocus(otherWindow) && otherField->hasFocus(); }))
            << "the other window has the keyboard first";

        scheduler.advance(470ms);
        spinQtUntil([] { return false; }, 100);
        EXPECT_TRUE(hasInputFocus(otherWindow))
            << "nothing happens before 0.48 s; the keyboard is at " << keyboardOwner();
        EXPECT_EQ(activations, 0);

        scheduler.advance(10ms);
        EXPECT_EQ(activations, 1);
        if (lateFocusChange) other.activateWindow();
        EXPECT_TRUE(spinQtUntil([&] {
            if (hasInputFocus(panelWindow) && field->isFocused()) return true;
            // The next look is due once the other window is seen to keep the keyboard.
            if (hasInputFocus(otherWindow) && other.isActiveWindow()) {
                scheduler.advance(OnboardingFieldFirstResponder::windowPoll);
            }
            return false;
        })) << "the panel's window is key and the caret is in the field";
        EXPECT_EQ(activations, 1);
    }
}

}  // namespace
}  // namespace tavi::test
