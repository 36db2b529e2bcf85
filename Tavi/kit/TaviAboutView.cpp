/*
 * Builds the about page once, in the constructor, from the host's facts and options: a header
 * section, a section of link rows and a footer. The texts come from TaviAboutInfo in the language
 * given then, so a later change of language needs a new view. A click on a link row goes through
 * openLink, which finds the address by index in links_. The icon and the family row share
 * celebrating_, a member of the view, and this ties the order of destruction to the children.
 */
#include "Tavi/kit/TaviAboutView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "Tavi/kit/TaviDesktopActions.hpp"
#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviLabel.hpp"
#include "Tavi/kit/TaviSettingsControls.hpp"
#include "Tavi/kit/TaviSettingsMetrics.hpp"
#include "Tavi/kit/TaviSettingsPage.hpp"
#include "Tavi/kit/TaviSettingsRows.hpp"

namespace tavi {
namespace {

// A line the user can select and copy, in the kit's font and dynamic colour
// (resolved when painted, so it follows the appearance).
class SelectableLine final : public QLabel {
public:
    SelectableLine(const QString& text, const QFont& font, TaviDynamicColor color) : QLabel(text), color_(color) {
        setFont(font);
        // Plain text stops QLabel from guessing at markup: a version such as "<b>2</b>" shows with
        // its tags as typed.
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setCursor(Qt::IBeamCursor);
        setContentsMargins(0, 0, 0, 0);
        setMargin(0);
        setIndent(0);
    }

protected:
    // Resolves the colour at each paint, before QLabel draws with the palette. The palette is
    // written only when the colour differs, because setPalette itself asks for a repaint and an
    // unconditional call would keep the label painting without end.
    void paintEvent(QPaintEvent* event) override {
        const QColor wanted = color_.resolve(this);
        if (palette().color(QPalette::WindowText) != wanted) {
            QPalette p = palette();
            p.setColor(QPalette::WindowText, wanted);
            p.setColor(QPalette::Text, wanted);
            setPalette(p);
        }
        QLabel::paintEvent(event);
    }

private:
    TaviDynamicColor color_;
};

}  // namespace

// Each address is parsed strictly and falls back by itself. With the slug "my app" the path "/my
// app" holds a space, which strict parsing rejects, so the website row opens the site root while
// the other three keep their own pages.
std::vector<TaviAboutInfo::Link> TaviAboutInfo::links(TaviLanguage language, const QString& siteRoot) const {
    auto make = [&](TaviKitText key, const char* symbol, const QString& path) {
        QUrl url(siteRoot + path, QUrl::StrictMode);
        if (!url.isValid()) url = QUrl(siteRoot);
        return Link{TaviKitStrings::qtext(key, language), symbol, url};
    };
    return {
        make(TaviKitText::website, "globe", "/" + slug),
        make(TaviKitText::support, "questionmark.circle", "/suporte"),
        make(TaviKitText::privacy, "hand.raised", "/privacidade"),
        make(TaviKitText::terms, "doc.text", "/termos"),
    };
}

QString TaviAboutInfo::versionLine(TaviLanguage language) const {
    return TaviKitStrings::qtext(TaviKitText::version, language, {version.toStdString()});
}

// The values are passed by position, so name, year, author must stay in the order the credit text
// expects.
QString TaviAboutInfo::creditLine(TaviLanguage language) const {
    return TaviKitStrings::qtext(
        TaviKitText::credit, language,
        {upstreamName.toStdString(), upstreamYear.toStdString(), upstreamAuthor.toStdString()});
}

QString TaviAboutInfo::signatureLine(TaviLanguage language) const {
    return TaviKitStrings::qtext(TaviKitText::signature, language);
}

QString TaviAboutInfo::bundleVersion(const std::optional<QString>& version) {
    // An empty string counts as no version, so the version line doesn't end in a blank.
    if (version && !version->isEmpty()) return *version;
    return QStringLiteral("\u2014");
}

namespace {

// One link row: symbol and title on the left, an up-right arrow on the right;
// the whole row opens the address.
class LinkRow : public QWidget {
public:
    LinkRow(TaviAboutInfo::Link link, std::function<void()> open, QWidget* parent = nullptr)
        : QWidget(parent), link_(std::move(link)), open_(std::move(open)) {
        setCursor(Qt::PointingHandCursor);
        // The row paints its own text, so assistive tools learn the title and address only from
        // these two properties. They read link_, since the parameter was moved from above.
        setAccessibleName(link_.title);
        setAccessibleDescription(link_.url.toString());
        setMinimumHeight(QFontMetrics(TaviRow::titleFont()).height());
    }
    QSize sizeHint() const override { return QSize(200, QFontMetrics(TaviRow::titleFont()).height()); }

protected:
    // Lays the row out by hand from its current size. At a width of 300 the symbol takes 0 to 14,
    // the title 20 to 284 and the arrow 290 to 300, so the title ends 6 pixels before the arrow.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = TaviSettingsMetrics::textPrimary().resolve(this);
        const double icon = 14;
        TaviIcons::draw(p, QRectF(0, (height() - icon) / 2, icon, icon), link_.systemImage, primary);
        p.setFont(TaviRow::titleFont());
        p.setPen(primary);
        p.drawText(QRectF(icon + 6, 0, width() - icon - 6 - 16, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   link_.title);
        // Dividing by 2.0 keeps the half pixel: a height of 17 puts the arrow at 3.5, where
        // integer division would give 3.
        TaviIcons::draw(p, QRectF(width() - 10, (height() - 10) / 2.0, 10, 10), "arrow.up.right",
                        TaviSettingsMetrics::textTertiary().resolve(this));
    }
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the bounds test lets the user cancel by dragging away.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (rect().contains(event->position().toPoint()) && open_) open_();
    }

private:
    TaviAboutInfo::Link link_;
    std::function<void()> open_;
};

}  // namespace

TaviAboutView::TaviAboutView(Executor& executor, TaviAboutInfo info, TaviLanguage language, Options options,
                             TaviKitDefaults& defaults, const TaviDesktopPreferences& desktop, QWidget* parent)
    : QWidget(parent) {
    // This layout sits on the view itself, so each section added to it becomes a direct child of
    // the view. The destructor relies on that.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    // Header: the icon with the gesture, then name, tagline, version and family.
    auto* first = new TaviSection;
    auto* header = new QWidget;
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 4, 0, 4);
    headerLayout->setSpacing(14);
    QImage icon = options.appIcon.isNull() ? TaviIcons::genericAppIcon(128) : options.appIcon;
    // The same celebrating_ goes to the family row below, so both work from one state.
    secretIcon_ = new TaviSecretIcon(executor, icon, 64, celebrating_, {}, defaults, options.siblings, desktop);
    headerLayout->addWidget(secretIcon_, 0, Qt::AlignVCenter);
    auto* texts = new QWidget;
    auto* textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(2);
    textLayout->addWidget(new TaviLabel(info.appName, TaviFonts::system(22, TaviFontWeight::semibold),
                                        TaviSettingsMetrics::textPrimary()));
    textLayout->addWidget(new TaviLabel(info.tagline, TaviRow::titleFont(), TaviSettingsMetrics::textSecondary()));
    versionLine_ =
        new SelectableLine(info.versionLine(language), TaviRow::subtitleFont(), TaviSettingsMetrics::textTertiary());
    textLayout->addWidget(versionLine_);
    auto* family = new TaviFamilyRow(executor, celebrating_, 20, options.siblings, desktop);
    textLayout->addSpacing(4);
    textLayout->addWidget(family);
    headerLayout->addWidget(texts, 1, Qt::AlignVCenter);
    first->addRow(header);
    // Without a callback there is no button and updatesButton() stays null, so callers must check
    // it. The enabled state is read once here; a later change has to go through the button.
    if (options.onCheckForUpdates) {
        updatesButton_ = new TaviButton(TaviKitStrings::qtext(TaviKitText::checkForUpdatesButton, language),
                                        *options.onCheckForUpdates);
        updatesButton_->setEnabled(options.canCheckForUpdates);
        first->addRow(new TaviRowWithControl(TaviKitStrings::qtext(TaviKitText::updates, language),
                                             TaviKitStrings::qtext(TaviKitText::updatesDetail, language),
                                             updatesButton_));
    }
    // Independent of the callback: the extra widget is shown even when the updates row is left
    // out.
    if (options.updatesExtra) first->addRow(options.updatesExtra);
    stack->addWidget(first);

    // Links.
    links_ = info.links(language, options.siteRoot);
    auto* linksSection = new TaviSection(TaviKitStrings::qtext(TaviKitText::linksHeader, language));
    for (std::size_t i = 0; i < links_.size(); ++i) {
        // The row keeps an index, not an address. links_ is filled before this loop and not
        // changed afterwards, so the index stays valid for the life of the view.
        linksSection->addRow(new LinkRow(links_[i], [this, i] { openLink(i); }));
    }
    stack->addWidget(linksSection);

    // Footer: the credit (only when there is a project to credit) and the signature.
    auto* footer = new QWidget;
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 2, 0, 0);
    footerLayout->setSpacing(6);
    const QFont footnote = TaviFonts::system(10);
    if (!info.upstreamName.isEmpty()) {
        auto* credit = new TaviLabel(info.creditLine(language), footnote, TaviSettingsMetrics::textTertiary());
        credit->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        footerLayout->addWidget(credit);
    }
    auto* signature = new TaviLabel(info.signatureLine(language), footnote, TaviSettingsMetrics::textTertiary());
    signature->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    footerLayout->addWidget(signature);
    stack->addWidget(footer);
    // The stretch takes the spare height, which keeps the sections together at the top of a tall
    // window.
    stack->addStretch(1);
}

// Members are destroyed before the QWidget base, which would otherwise delete the children after
// celebrating_ was gone. Only direct children are listed, because each deletes its own subtree and
// a recursive list would delete nested widgets twice.
TaviAboutView::~TaviAboutView() {
    // The children observe `celebrating_`: they go first.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// An index past the end opens nothing and gives false; otherwise the result is that of openUrl.
bool TaviAboutView::openLink(std::size_t index) const {
    if (index >= links_.size()) return false;
    return TaviDesktopActions::openUrl(links_[index].url);
}

}  // namespace tavi
