#include "Tavi/onboarding/OnboardingControls.hpp"

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cstring>

#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/onboarding/OnboardingText.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"

namespace tavi {

namespace {

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color) {
    QPainterPath capsule;
    capsule.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter.fillPath(capsule, color);
}

bool isReturn(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

// The field inside a pill: Return is the field's own (it submits), so a
// step's default button does not also take it.
class PillLineEdit : public QLineEdit {
public:
    explicit PillLineEdit(QWidget* parent) : QLineEdit(parent) {}
    std::function<void()> onSubmit;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride && isReturn(static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        return QLineEdit::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (isReturn(event)) {
            event->accept();
            if (onSubmit) onSubmit();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// The password field's line edit: nothing of its text leaves through the
// clipboard, drag and drop, the context menu or an input method.
class SecureLineEdit : public PillLineEdit {
public:
    explicit SecureLineEdit(QWidget* parent) : PillLineEdit(parent) {
        setEchoMode(QLineEdit::Password);
        setContextMenuPolicy(Qt::NoContextMenu);
        setDragEnabled(false);
        setAcceptDrops(false);
        setAttribute(Qt::WA_InputMethodEnabled, false);
        setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                            Qt::ImhNoAutoUppercase);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event == QKeySequence::Copy || event == QKeySequence::Cut) {
            event->accept();
            return;
        }
        PillLineEdit::keyPressEvent(event);
    }
};

}  // namespace

// MARK: PillButton

PillButton::PillButton(const QString& title, Style style, int width, bool isEnabled, bool isDefault,
                       std::function<void()> action, QWidget* parent)
    : TaviPillButton(title, style == Style::primary, width, isDefault ? QKeySequence(Qt::Key_Return) : QKeySequence(),
                     std::move(action), parent),
      default_(isDefault) {
    setEnabled(isEnabled);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(title);
}

// MARK: PermissionRow

PermissionRow::PermissionRow(const QString& title, const QString& detail, bool granted, std::function<void()> grant,
                             QWidget* parent)
    : TaviPermissionRow(title, detail, granted, TaviLanguages::current(), std::move(grant), parent) {
    setBadgeWidth(badgeSize.width());
    setStatusGlyphs(false);
}

// MARK: CameraSelectionPill

CameraSelectionPill::CameraSelectionPill(const QString& label, std::vector<CameraDevice> devices,
                                         std::function<void(std::optional<std::string>)> onSelect, QWidget* parent)
    : QWidget(parent), label_(label), devices_(std::move(devices)), onSelect_(std::move(onSelect)) {
    setFixedHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(label);
}

QString CameraSelectionPill::shownLabel() const {
    QFont font = TaviFonts::system(12);
    const QFontMetricsF metrics(font);
    // The label area keeps a small inset from the capsule's rounded end.
    return metrics.elidedText(label_, Qt::ElideMiddle, labelSize.width() - 16);
}

QMenu* CameraSelectionPill::menu() {
    if (!menu_) menu_ = new QMenu(this);
    menu_->clear();
    QAction* systemDefault = menu_->addAction(toQString(OnboardingText::systemDefault));
    QObject::connect(systemDefault, &QAction::triggered, this, [this] {
        if (onSelect_) onSelect_(std::nullopt);
    });
    for (const CameraDevice& device : devices_) {
        QAction* item = menu_->addAction(QString::fromStdString(device.name));
        QObject::connect(item, &QAction::triggered, this, [this, id = device.id] {
            if (onSelect_) onSelect_(id);
        });
    }
    return menu_;
}

void CameraSelectionPill::openMenu() { menu()->popup(mapToGlobal(QPoint(0, height()))); }

void CameraSelectionPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillCapsule(p, QRectF(rect()), TaviTheme::surface());
    const QRectF labelArea(16, (height() - labelSize.height()) / 2.0, labelSize.width() - 16, labelSize.height());
    p.setFont(TaviFonts::system(12));
    p.setPen(TaviTheme::textPrimary());
    p.drawText(labelArea, Qt::AlignLeft | Qt::AlignVCenter, shownLabel());
    // The chevron: 10-point semibold, 16 from the trailing end.
    const double side = 12;
    const QRectF chevron(width() - 16 - side, (height() - side) / 2.0, side, side);
    TaviIcons::draw(p, chevron, "chevron.up.chevron.down", TaviTheme::textSecondary());
}

void CameraSelectionPill::mousePressEvent(QMouseEvent* event) {
    // The label's area opens the menu; the chevron beside it is only a hint.
    const QRectF labelArea(0, (height() - labelSize.height()) / 2.0, labelSize.width(), labelSize.height());
    if (!labelArea.contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    openMenu();
}

void CameraSelectionPill::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Down) {
        event->accept();
        openMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

// MARK: OnboardingFieldFirstResponder

OnboardingFieldFirstResponder::OnboardingFieldFirstResponder(Executor& executor,
                                                             std::function<void()> activateApplication, QWidget* parent)
    : QWidget(parent), executor_(executor), activateApplication_(std::move(activateApplication)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void OnboardingFieldFirstResponder::updateFocus(bool enabled, std::function<void()> onReady) {
    if (!enabled || didSchedule_) return;
    didSchedule_ = true;
    spawn(executor_, focusRoutine(&executor_, QPointer<QWidget>(this), activateApplication_, std::move(onReady)));
}

QLineEdit* OnboardingFieldFirstResponder::findTextField(QWidget* root) {
    if (!root) return nullptr;
    if (auto* field = qobject_cast<QLineEdit*>(root)) return field;
    for (QObject* child : root->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow()) continue;
        if (QLineEdit* found = findTextField(widget)) return found;
    }
    return nullptr;
}

namespace {
// In a window on screen: alive, inside a window that is shown.
bool inWindow(const QPointer<QWidget>& view) {
    if (!view || view->isWindow()) return false;
    QWidget* window = view->window();
    return window && window->isVisible();
}
}  // namespace

Task<void> OnboardingFieldFirstResponder::focusRoutine(Executor* executor, QPointer<QWidget> view,
                                                       std::function<void()> activate, std::function<void()> onReady) {
    (void)executor;
    // A cancelled wait goes on at once.
    bool slept = co_await sleepFor(firstDelay);
    (void)slept;
    if (activate) activate();
    for (int poll = 0; poll < windowPolls && !inWindow(view); ++poll) {
        bool waited = co_await sleepFor(windowPoll);
        (void)waited;
    }
    if (!inWindow(view)) co_return;
    QWidget* window = view->window();
    window->raise();
    window->activateWindow();
    for (QWidget* ancestor = view->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (QLineEdit* field = findTextField(ancestor)) {
            field->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    if (onReady) onReady();
    // The request can be lost: the window manager applies it with the last
    // time stamp the toolkit has seen, which the X server ignores when a focus
    // change made meanwhile is newer, and a late focus change (another
    // window's activation still on its way) lands after it. Ask again, with a
    // newer time stamp, until the window is the active one.
    for (int retry = 0; retry < activationRetries; ++retry) {
        bool waited = co_await sleepFor(windowPoll);
        if (!waited || !inWindow(view)) co_return;
        QWidget* current = view->window();
        if (current->isActiveWindow()) co_return;
        current->raise();
        current->activateWindow();
    }
}

// MARK: PillTextField

PillTextField::PillTextField(Executor& executor, std::function<void()> activateApplication, Options options,
                             QWidget* parent)
    : PillTextField(executor, std::move(activateApplication), std::move(options), new PillLineEdit(nullptr), parent) {}

PillTextField::PillTextField(Executor& executor, std::function<void()> activateApplication, Options options,
                             QLineEdit* field, QWidget* parent)
    : QWidget(parent), field_(field) {
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The focus view sits behind the field, sized like it.
    focus_ = new OnboardingFieldFirstResponder(executor, std::move(activateApplication), this);
    field_->setParent(this);
    field_->setFrame(false);
    field_->setFont(TaviTheme::Font::passwordPlaceholder());
    field_->setPlaceholderText(options.placeholder);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = field_->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::transparent);
        palette.setColor(group, QPalette::Text, TaviTheme::textPrimary());
        palette.setColor(group, QPalette::PlaceholderText, TaviTheme::placeholder());
        palette.setColor(group, QPalette::Highlight, TaviTheme::accent());
        palette.setColor(group, QPalette::HighlightedText, TaviTheme::textPrimary());
    }
    field_->setPalette(palette);
    field_->setAutoFillBackground(false);
    if (auto* pill = dynamic_cast<PillLineEdit*>(field_)) pill->onSubmit = std::move(options.onSubmit);
    if (options.onEdit) {
        QObject::connect(field_, &QLineEdit::textChanged, this,
                         [onEdit = std::move(options.onEdit)](const QString& text) { onEdit(text); });
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(field_, 1, Qt::AlignVCenter);
    focus_->setGeometry(16, 0, 1, 40);
    focus_->lower();
    focus_->updateFocus(options.autofocus, [field = QPointer<QLineEdit>(field_)] {
        if (field) field->setFocus(Qt::OtherFocusReason);
    });
}

void PillTextField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillCapsule(p, QRectF(rect()), TaviTheme::surface());
}

// MARK: PillSecureField

PillSecureField::PillSecureField(Executor& executor, std::function<void()> activateApplication, Options options,
                                 QWidget* parent)
    : PillTextField(executor, std::move(activateApplication), std::move(options), new SecureLineEdit(nullptr), parent) {
}

PillSecureField::~PillSecureField() { wipe(); }

SecureBuffer PillSecureField::take() {
    QString text = field()->text();
    QByteArray utf8 = text.toUtf8();
    SecureBuffer bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(utf8.constData()),
                                                     static_cast<std::size_t>(utf8.size())));
    // Our own copy is detached: overwrite it before it is freed.
    std::memset(utf8.data(), 0, static_cast<std::size_t>(utf8.size()));
    text = QString();
    wipe();
    return bytes;
}

void PillSecureField::wipe() {
    if (QLineEdit* edit = field()) wipeLineEdit(*edit);
}

void wipeLineEdit(QLineEdit& edit) {
    {
        // text() shares the field's own storage: overwrite that storage in
        // place (a non-const access would copy it first and wipe the copy;
        // the field is about to be cleared, so nothing reads it again).
        const QString shared = edit.text();
        if (!shared.isEmpty()) {
            auto* chars = const_cast<QChar*>(shared.constData());
            std::memset(static_cast<void*>(chars), 0, static_cast<std::size_t>(shared.size()) * sizeof(QChar));
        }
    }
    // setText (not clear()) also drops the undo history of the typed keys.
    edit.setText(QString());
}

}  // namespace tavi
