#pragma once

#include <QRectF>

class QPainter;

namespace tavi {

class ScanAnimationHostView;

// The panel's content in the minimal unlock style: one row with a lock at the
// left end and a small copy of the scan media at the right end, the middle
// black. The lock morphs open on success (`lockOpen` from 0, closed, to 1).
struct MinimalUnlockView {
    const ScanAnimationHostView* media = nullptr;
    bool isUnlocked = false;
    double lockOpen = 0;  // the morph's progress between the two symbols
    double edgeInset = 0;
    double lockIconSize = 16;
    double mediaWidth = 40;
    double mediaVerticalInset = 11;
    double pulseScale = 1;
    double pulseOpacity = 1;

    // The lock's slot and the media's frame inside `panel`.
    QRectF lockSlot(const QRectF& panel) const;
    QRectF mediaFrame(const QRectF& panel) const;
    void paint(QPainter& painter, const QRectF& panel) const;
};

}  // namespace tavi
