#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Tavi/settings/SettingsEnvironment.hpp"

namespace tavi {

// The About tab: product, version, update controls, feedback and the web links.
class AboutPageModel {
public:
    // The product's web site: one host, reached over https only.
    static constexpr std::string_view siteHost = "corvane.app";

    struct Link {
        std::string title;
        std::string url;
        friend bool operator==(const Link&, const Link&) = default;
    };

    explicit AboutPageModel(SettingsEnvironment& environment) : env_(environment) {}

    // "Version <v> · free", with 1.0 when the version is unknown.
    std::string versionLine() const;
    // Website, Support, Privacy, Terms of use, in this order.
    static std::vector<Link> links();
    static std::string supportUrl();

    // Without an update channel nothing can check; the installed package
    // brings updates.
    bool hasUpdateChannel() const { return env_.updater.hasUpdateChannel(); }
    bool canCheckForUpdates() const;
    void checkForUpdates();
    bool checksAutomatically() const;
    void setChecksAutomatically(bool enabled);

    // The icon's hidden gesture: reveals the debug section (only ever on).
    void revealDebugSection();

private:
    SettingsEnvironment& env_;
};

}  // namespace tavi
