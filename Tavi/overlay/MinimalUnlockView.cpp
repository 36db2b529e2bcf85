/*
 * Lays out and paints one row from the struct's current values, holding no animation state of its
 * own: whoever sets lockOpen and the pulse values drives the motion. The lock and the media are
 * placed separately from the same panel rectangle, and the painter's state is restored at the end.
 */
#include "Tavi/overlay/MinimalUnlockView.hpp"

#include <QPainter>
#include <algorithm>

#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/overlay/ScanAnimationHostView.hpp"

namespace tavi {

QRectF MinimalUnlockView::lockSlot(const QRectF& panel) const {
    return {panel.left() + edgeInset, panel.top(), mediaWidth, panel.height()};
}

QRectF MinimalUnlockView::mediaFrame(const QRectF& panel) const {
    // Framed to mediaWidth, then 4 points off the trailing edge.
    const double right = panel.right() - edgeInset - 4;
    // With the default sizes, an edgeInset of 10 and a panel from 0 to 300, the frame runs from
    // 246 to 286. A panel lower than both vertical insets gets height 0, not a negative one.
    return {right - mediaWidth, panel.top() + mediaVerticalInset, mediaWidth,
            std::max(0.0, panel.height() - 2 * mediaVerticalInset)};
}

void MinimalUnlockView::paint(QPainter& p, const QRectF& panel) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF slot = lockSlot(panel);
    const double side = lockIconSize * 1.15;
    const QRectF icon(slot.center().x() - side / 2, slot.center().y() - side / 2, side, side);
    const QColor white = taviColor(TaviPalette::tintaPainel);
    // The symbols cross over as the lock opens.
    const double open = std::clamp(lockOpen, 0.0, 1.0);
    // Later opacities multiply this one, so a fade set by the caller still applies to the whole
    // row.
    const double base = p.opacity();
    if (open < 1) {
        p.setOpacity(base * (1 - open));
        TaviIcons::draw(p, icon, "lock.fill", white);
    }
    if (open > 0) {
        p.setOpacity(base * open);
        TaviIcons::draw(p, icon, "lock.open.fill", white);
    }
    p.setOpacity(base);
    if (media) {
        const QRectF frame = mediaFrame(panel);
        p.save();
        // Moving the origin to the centre and back makes the pulse scale around the media's
        // middle.
        p.translate(frame.center());
        p.scale(pulseScale, pulseScale);
        p.translate(-frame.center());
        p.setOpacity(base * pulseOpacity);
        media->paintMedia(p, frame);
        p.restore();
    }
    p.restore();
}

}  // namespace tavi
