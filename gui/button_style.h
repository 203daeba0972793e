// The look of the window's coloured push buttons.
#pragma once

#include <QString>

namespace folvane {

// `look` for the enabled button, and a grey face with dimmed text while it is disabled: a
// coloured sheet would otherwise draw a disabled button exactly like an enabled one.
inline QString button_sheet(const QString& look) {
    return "QPushButton { " + look +
           " } QPushButton:disabled { background-color: #d5dbdb; color: #95a5a6; }";
}

} // namespace folvane
