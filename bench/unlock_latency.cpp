// Latency of the whole unlock: from the first camera frame of a scan to the
// Return key going down, on the real parts (logind on a private bus, the
// shared models and photos played as a 30 fps camera, XTest typing into an X
// client playing the locker). Where the time goes is reported beside it: the
// camera start, waiting for frames and analysing them up to the decision, and
// the injection (guards, then typing with its pauses). The light mode also
// runs against a real locker: i3lock started as the PAM test account of
// scripts/with-services, which checks the typed password with PAM and exits;
// the time from Return to its exit is reported beside it.
//
// Heavy liveness wants a live face (blinks, sway, parallax) and the camera
// plays still photos, so a heavy scan usually ends as a suspected spoof; the
// sway between photos of different poses can now and then pass for a live
// head. Heavy mode therefore measures what it does with photos: the time to
// the denial, and to Return when it unlocks, with how often each happened.
//
//   scripts/with-services build/bench/bench/bench_unlock_latency --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Json.hpp"
#include "Tavi/base/Statistics.hpp"
#include "bench/BenchSupport.hpp"
#include "tests/support/RealScreenLocker.hpp"
#include "tests/support/UnlockRig.hpp"
#include "tests/support/X11ScreenLocker.hpp"

namespace {

using namespace tavi;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tavi::median;

double ms(test::RigClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::int64_t field(const json::Json& line, const char* key) {
    return line.contains(key) && line[key].is_number() ? line[key].get<std::int64_t>() : -1;
}

// The locker a lock brings up: our own X client, or i3lock as the PAM test account.
enum class Locker { rig, i3lock };

void unlockLatency(benchmark::State& state, LivenessMode mode, Locker lockerKind) {
    auto placesOrWhy = test::UnlockRig::placesFromEnvironment(bench::sharedDir(), fs::temp_directory_path());
    if (!placesOrWhy) {
        state.SkipWithError(placesOrWhy.error().c_str());
        return;
    }
    char pattern[] = "/tmp/tavi-latency-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const char* pamUser = std::getenv("TAVI_PAM_TEST_USER");
    if (lockerKind == Locker::i3lock) {
        if (!pamUser) {
            state.SkipWithError(
                "no PAM test account (run as root under scripts/with-services with CI=true or "
                "TAVI_PAM_TEST_USER_OK=1)");
            return;
        }
        if (auto why = test::RealScreenLocker::unavailable(test::LockerProgram::i3lock, pamUser)) {
            state.SkipWithError(why->c_str());
            return;
        }
    }
    test::UnlockRig::Places places = *placesOrWhy;
    places.scratch = pattern;
    const auto owner = test::personPhotos(bench::sharedDir() / "faces", "John_Salley");
    if (owner.size() < 8) {
        state.SkipWithError("face photos not found under ../shared/faces");
        return;
    }
    test::ServiceTurn x11Turn("x11" + places.display);
    test::ServiceTurn busTurn("dbus" + places.systemBusAddress);

    std::vector<double> total, camera, toDecision, analysis, frames, injectionGuards, typing, lockerExit;
    std::string error;
    {
        test::UnlockRig rig(places);
        if (auto made = rig.setUp(); !made) {
            error = made.error();
        } else if (!rig.storePassword(lockerKind == Locker::i3lock ? std::getenv("TAVI_PAM_TEST_PASSWORD")
                                                                   : "correct horse battery")) {
            error = "the password was not stored";
        } else if (auto enrolled = rig.enroll("John", {owner.begin(), owner.begin() + 5}); !enrolled) {
            error = enrolled.error();
        } else {
            rig.setLiveness(true, mode);
            rig.settings->faceDetectionSeconds.set(10);
            rig.settings->signSecuritySettings();
            (void)rig.show({owner.begin() + 5, owner.end()});
            bool first = true;
            for (auto _ : state) {
                // Each locker gets the client id the last one freed, and the
                // rig's lockers are all this process: as in the real-locker
                // tests, the last one has been gone longer than a lock looks
                // back for its locker's window (outside the timed span).
                if (!first) rig.runUntil([] { return false; }, platform::Keyboard::lockWindowLead + 100ms);
                first = false;
                if (mode == LivenessMode::heavy) {
                    rig.keyboard->reset();
                    const std::size_t linesBefore = rig.journalLines().size();
                    test::X11ScreenLocker locker(places.display, true);
                    rig.lock();
                    const bool ended = rig.runUntil(
                        [&] {
                            return rig.keyboard->returnDownAt().has_value() ||
                                   rig.journalLines().size() > linesBefore;
                        },
                        12s);
                    rig.unlock();
                    rig.runUntil([&] { return rig.journalLines().size() > linesBefore; }, 10s);
                    rig.runUntil([&] { return !rig.coordinator->hasArmedForCurrentLock.get(); }, 3s);
                    std::optional<json::Json> line;
                    if (ended && rig.journalLines().size() > linesBefore) {
                        if (auto parsed = json::parse(rig.journalLines().back())) line = std::move(*parsed);
                    }
                    std::string outcome;
                    if (line && line->contains("outcome") && (*line)["outcome"].is_string()) {
                        outcome = (*line)["outcome"].template get<std::string>();
                    }
                    const auto first = rig.camera->firstFrameAt();
                    if (!line || !first) {
                        error = "no heavy scan ended within 12 s";
                        break;
                    }
                    const double signalToFirst = ms(*first - *rig.lockedAt);
                    double iteration = 0;
                    if (const auto returnDown = rig.keyboard->returnDownAt()) {
                        // The sway between photos of different poses can read as a live head.
                        iteration = ms(*returnDown - *first);
                        total.push_back(iteration);
                    } else if (outcome == "spoofSuspected") {
                        iteration = static_cast<double>(field(*line, "decisionMs")) - signalToFirst;
                        toDecision.push_back(iteration);
                    } else {
                        error = "heavy scan ended neither unlocked nor denied as a spoof: " + rig.journalLines().back();
                        break;
                    }
                    camera.push_back(signalToFirst);
                    analysis.push_back(static_cast<double>(field(*line, "averageFrameMs")));
                    frames.push_back(static_cast<double>(field(*line, "frames")));
                    state.SetIterationTime(iteration / 1000.0);
                    continue;
                }
                rig.keyboard->reset();
                const std::size_t linesBefore = rig.journalLines().size();
                std::optional<test::X11ScreenLocker> rigLocker;
                std::optional<test::RealScreenLocker> realLocker;
                if (lockerKind == Locker::rig) {
                    rigLocker.emplace(places.display, true);
                } else {
                    auto started = test::RealScreenLocker::start(test::LockerProgram::i3lock, pamUser, places.display);
                    if (!started || !started->waitUntilHoldingKeyboard(10s)) {
                        error = started ? "i3lock did not take the keyboard" : started.error();
                        break;
                    }
                    realLocker.emplace(std::move(*started));
                }
                rig.lock();
                const bool typed = rig.runUntil([&] { return rig.keyboard->returnDownAt().has_value(); }, 12s);
                if (typed && realLocker) {
                    if (!rig.runUntil([&] { return !realLocker->running(); }, 30s) || realLocker->exitStatus() != 0) {
                        error = "i3lock did not take the typed password";
                        break;
                    }
                    lockerExit.push_back(ms(test::RigClock::now() - *rig.keyboard->returnDownAt()));
                }
                rig.unlock();
                rig.runUntil([&] { return rig.journalLines().size() > linesBefore; }, 10s);
                rig.runUntil([&] { return !rig.coordinator->hasArmedForCurrentLock.get(); }, 3s);
                if (!typed) {
                    const auto lines = rig.journalLines();
                    error =
                        "no unlock within 12 s" + (lines.size() > linesBefore ? ": " + lines.back() : std::string());
                    break;
                }
                const auto first = *rig.camera->firstFrameAt();
                const auto returnDown = *rig.keyboard->returnDownAt();
                const auto line = json::parse(rig.journalLines().back());
                total.push_back(ms(returnDown - first));
                camera.push_back(ms(first - *rig.lockedAt));
                if (line) {
                    // Journal times count from the lock signal.
                    const double decision = static_cast<double>(field(*line, "decisionMs"));
                    const double signalToFirst = ms(first - *rig.lockedAt);
                    toDecision.push_back(decision - signalToFirst);
                    analysis.push_back(static_cast<double>(field(*line, "averageFrameMs")));
                    frames.push_back(static_cast<double>(field(*line, "frames")));
                    const double keyAfterFirst = ms(*rig.keyboard->firstKeyAt() - first);
                    injectionGuards.push_back(keyAfterFirst - (decision - signalToFirst));
                }
                typing.push_back(ms(returnDown - *rig.keyboard->firstKeyAt()));
                state.SetIterationTime(ms(returnDown - first) / 1000.0);
            }
        }
    }
    std::error_code ec;
    fs::remove_all(pattern, ec);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (mode == LivenessMode::heavy) {
        // Photos are not live: most heavy scans end as a suspected spoof, and
        // the figure is then the time from the first frame to that denial.
        state.SetLabel("photos: first frame to Return when unlocked, to the denial when denied as a spoof");
        state.counters["unlocks"] = static_cast<double>(total.size());
        state.counters["spoof_denials"] = static_cast<double>(toDecision.size());
        if (!total.empty()) state.counters["unlock_median_ms"] = median(total);
        if (!toDecision.empty()) state.counters["denial_median_ms"] = median(toDecision);
        state.counters["camera_start_ms"] = median(camera);
        state.counters["frames_analysed"] = median(frames);
        state.counters["analysis_per_frame_ms"] = median(analysis);
        return;
    }
    state.counters["median_ms"] = median(total);
    state.counters["p90_ms"] = bench::percentile90(total);
    state.counters["camera_start_ms"] = median(camera);
    state.counters["frames_to_decision_ms"] = median(toDecision);
    state.counters["frames_analysed"] = median(frames);
    state.counters["analysis_per_frame_ms"] = median(analysis);
    state.counters["decision_to_first_key_ms"] = median(injectionGuards);
    state.counters["typing_to_return_ms"] = median(typing);
    if (!lockerExit.empty()) state.counters["return_to_locker_exit_ms"] = median(lockerExit);
}

void BM_UnlockLatencyLight(benchmark::State& state) { unlockLatency(state, LivenessMode::light, Locker::rig); }
void BM_UnlockLatencyHeavy(benchmark::State& state) { unlockLatency(state, LivenessMode::heavy, Locker::rig); }
void BM_UnlockLatencyLightI3lock(benchmark::State& state) { unlockLatency(state, LivenessMode::light, Locker::i3lock); }
BENCHMARK(BM_UnlockLatencyLight)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_UnlockLatencyHeavy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UnlockLatencyLightI3lock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
