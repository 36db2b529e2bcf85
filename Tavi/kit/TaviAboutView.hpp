#pragma once

#include <QImage>
#include <QLabel>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/kit/TaviFamily.hpp"
#include "Tavi/kit/TaviKitDefaults.hpp"
#include "Tavi/kit/TaviKitText.hpp"

namespace tavi {

class TaviButton;

// The host's facts for the about view.
struct TaviAboutInfo {
    QString appName;
    QString tagline;
    QString version;
    QString slug;
    // The project the application is based on; this application is based on
    // none, and the credit line is then left out.
    QString upstreamName;
    QString upstreamYear;
    QString upstreamAuthor;

    struct Link {
        QString title;
        std::string systemImage;
        QUrl url;
        friend bool operator==(const Link&, const Link&) = default;
    };

    // Website, support, privacy and terms below the site root (https, no
    // trailing slash); an address that does not parse points at the root.
    std::vector<Link> links(TaviLanguage language, const QString& siteRoot) const;
    QString versionLine(TaviLanguage language) const;
    QString creditLine(TaviLanguage language) const;
    QString signatureLine(TaviLanguage language) const;
    // The application's version, or an em dash when it has none.
    static QString bundleVersion(const std::optional<QString>& version);
};

// The kit's about view: icon with the hidden gesture, name, tagline, version,
// installed siblings, an optional updates row, the links and the footer.
class TaviAboutView : public QWidget {
public:
    struct Options {
        std::optional<std::function<void()>> onCheckForUpdates;
        bool canCheckForUpdates = false;
        QWidget* updatesExtra = nullptr;
        QString siteRoot;
        QImage appIcon;
        TaviSecretIcon::SiblingSource siblings;
    };
    TaviAboutView(Executor& executor, TaviAboutInfo info, TaviLanguage language, Options options,
                  TaviKitDefaults& defaults, const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal(),
                  QWidget* parent = nullptr);
    ~TaviAboutView() override;

    Property<bool>& celebrating() { return celebrating_; }
    TaviButton* updatesButton() const { return updatesButton_; }
    TaviSecretIcon* secretIcon() const { return secretIcon_; }
    // The version line, which the user can select and copy.
    QLabel* versionLine() const { return versionLine_; }
    const std::vector<TaviAboutInfo::Link>& links() const { return links_; }
    // Opens link `index` (https only).
    bool openLink(std::size_t index) const;

private:
    Property<bool> celebrating_{false};
    TaviButton* updatesButton_ = nullptr;
    TaviSecretIcon* secretIcon_ = nullptr;
    QLabel* versionLine_ = nullptr;
    std::vector<TaviAboutInfo::Link> links_;
};

}  // namespace tavi
