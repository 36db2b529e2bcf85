#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <functional>
#include <string>

#include <map>
#include <memory>
#include <vector>

#include "Tavi/base/Executor.hpp"
#include "Tavi/kit/TaviDefaultsSuites.hpp"
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"

namespace tavi::test {

// The QApplication every kit test runs in (offscreen platform), made once.
QApplication& kitApplication();

// Runs the Qt event loop until `done` holds or `guard` of real time passes
// (a broken wake-up fails instead of hanging). Returns whether `done` held.
bool spinUntil(const std::function<bool()>& done, int guardMs = 30000);

// Renders a widget (shown offscreen, laid out at its current size) to an image
// at device pixel ratio 1.
QImage grabWidget(QWidget& widget);

// Where the screenshot harness writes ("<build>/screenshots/<folder>", kit by default).
std::string screenshotDir();

// Suites in memory; names listed in `refused` cannot be opened.
class InMemoryDefaultsSuites final : public TaviDefaultsSuites {
public:
    platform::UserDefaults& standard() override { return standard_; }
    platform::UserDefaults* suite(std::string_view name) override {
        for (const auto& r : refused) {
            if (r == name) return nullptr;
        }
        auto it = suites_.find(name);
        if (it == suites_.end()) {
            it = suites_.emplace(std::string(name), std::make_unique<platform::FakeUserDefaults>()).first;
        }
        return it->second.get();
    }
    platform::FakeUserDefaults& standardStore() { return standard_; }
    std::vector<std::string> refused;

private:
    platform::FakeUserDefaults standard_;
    std::map<std::string, std::unique_ptr<platform::FakeUserDefaults>, std::less<>> suites_;
};

}  // namespace tavi::test
