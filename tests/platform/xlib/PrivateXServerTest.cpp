// The X servers the tests start for themselves (tests/support/PrivateDisplays).
#include "tests/support/PrivateDisplays.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tavi {
namespace {

using Connection = std::unique_ptr<Display, int (*)(Display*)>;

// Each client in turn is the server's only one and leaves. A server that
// reset as its last client left would forget what the clients set up there
// (here, an atom) and drop a client that connected meanwhile: a keyboard made
// just after xrandr had read the screen found no server.
TEST(PrivateXServer, StaysAsItWasWhenItsLastClientLeaves) {
    if (const char* why = std::getenv("TAVI_X11_UNAVAILABLE")) GTEST_SKIP() << "no X server: " << why;
    const struct {
        const char* name;
        test::PrivateXServer::Options options;
    } cases[] = {
        {"Xvfb", {}},
        {"Xephyr nested in Xvfb, resizable", {.resizable = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = test::PrivateXServer::start(c.options);
        if (!server && c.options.resizable) TAVI_SKIP_OR_FAIL_ON_CI("no resizable X server: " << server.error());
        ASSERT_TRUE(server) << server.error();
        const std::string display = (*server)->display();
        {
            Connection first(XOpenDisplay(display.c_str()), XCloseDisplay);
            ASSERT_NE(first, nullptr);
            XInternAtom(first.get(), "TAVI_LEFT_BY_A_CLIENT", False);
            XSync(first.get(), False);
        }
        for (int i = 0; i < 10; ++i) {
            Connection next(XOpenDisplay(display.c_str()), XCloseDisplay);
            ASSERT_NE(next, nullptr) << "client " << i << " after the first found no server";
            ASSERT_NE(XInternAtom(next.get(), "TAVI_LEFT_BY_A_CLIENT", True), None)
                << "the server reset before client " << i << " after the first";
        }
    }
}

}  // namespace
}  // namespace tavi
