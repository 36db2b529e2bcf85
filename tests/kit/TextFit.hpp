#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace tavi::test {

// The texts under `root` that a user cannot read whole: every visible label
// (the kit's own, Qt's, and a button's title) whose text is elided, needs more
// lines or height than it has at the font it is drawn with, or runs past an
// ancestor that clips it. A scroll area's viewport clips only sideways:
// scrolling brings in what lies below, never what lies beside. Each entry names
// the label and how it is cut.
std::vector<std::string> cutTexts(QWidget& root);

// Fails the running test once per cut text under `root`, naming `where`.
void expectTextsFit(QWidget& root, const std::string& where);

}  // namespace tavi::test
