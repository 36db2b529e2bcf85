/*
 * Builds the version text and the web links afresh on each call and passes update queries and
 * commands to the updater held by the settings environment, so the page keeps no state of its own.
 */
#include "Tavi/settings/AboutPageModel.hpp"

#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

std::string AboutPageModel::versionLine() const {
    const auto& version = env_.version;
    return settingsText::versionLine(version && !version->empty() ? *version : std::string("1.0"));
}

std::vector<AboutPageModel::Link> AboutPageModel::links() {
    const std::string root = "https://" + std::string(siteHost);
    return {
        {std::string(settingsText::website), root + "/unlock"},
        {std::string(settingsText::support), root + "/suporte"},
        {std::string(settingsText::privacy), root + "/privacidade"},
        {std::string(settingsText::termsOfUse), root + "/termos"},
    };
}

// Index 1 is the Support entry, so a change to the order in links() must be matched here.
std::string AboutPageModel::supportUrl() { return links()[1].url; }

bool AboutPageModel::canCheckForUpdates() const {
    // The channel is tested first, then whether the callback is set, so an empty function is never
    // called; with either missing the answer is false.
    return hasUpdateChannel() && env_.updater.canCheckForUpdates && env_.updater.canCheckForUpdates();
}

void AboutPageModel::checkForUpdates() {
    if (canCheckForUpdates()) env_.updater.checkForUpdates();
}

bool AboutPageModel::checksAutomatically() const {
    return env_.updater.checksAutomatically ? env_.updater.checksAutomatically() : false;
}

void AboutPageModel::setChecksAutomatically(bool enabled) {
    if (env_.updater.setChecksAutomatically) env_.updater.setChecksAutomatically(enabled);
}

void AboutPageModel::revealDebugSection() { env_.isDebugSectionRevealed.set(true); }

}  // namespace tavi
