// Colours and text fitting that several of the window's widgets share.
#pragma once

#include <QString>

class QFont;
class QLabel;
class QWidget;

namespace folvane {

// Dark text for a light window, light text for a dark one: for labels drawn on the window's
// own background.
QString ink(const QWidget* widget);

// Pixels a file name may take in a tab's labels at the window's narrowest.
constexpr int FILE_NAME_WIDTH = 420;

// The compression tab's file label once a file or a list is chosen.
inline constexpr const char* COMP_FILE_CHOSEN_SHEET =
    "border: 2px solid #2ecc71; border-radius: 10px; padding: 14px; font-size: 13px; "
    "background: #e8f8f5; color: #2c3e50; font-weight: bold;";

enum class Outcome { working, success, failure };
// A status line's text in the colour of what it reports.
void show_status(QLabel* label, const QString& words, Outcome outcome);

// `name` shortened in the middle to fit `width` pixels in `font`, so both its start and its
// extension stay readable.
QString elided(const QString& name, const QFont& font, int width);

} // namespace folvane
