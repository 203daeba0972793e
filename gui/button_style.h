// The look of the window's coloured push buttons.
#pragma once

#include <QString>

namespace folvane {

// `look` for the enabled button, and a grey face with dimmed text while it is disabled: a
// coloured sheet would otherwise draw a disabled button exactly like an enabled one. A sheet
// also hides the style's own focus frame, so the focused button gets a dark ring; every state
// keeps a border of the same width, so focus never moves the text.
inline QString button_sheet(const QString& look) {
    return "QPushButton { border: 3px solid transparent; " + look +
           " } QPushButton:focus { border-color: #17202a; }"
           " QPushButton:disabled { background-color: #d5dbdb; color: #95a5a6; }";
}

} // namespace folvane
