/*
 * Picks text colours from a widget's palette or a job's outcome, and shortens names to a pixel
 * width.
 */
#include "look.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace folvane {

QString ink(const QWidget* widget) {
    // Lightness runs from 0 to 255, so 128 is its middle. The palette is read per call; a later
    // theme change needs another call.
    return widget->palette().color(QPalette::Window).lightness() < 128 ? "#ecf0f1" : "#2c3e50";
}

void show_status(QLabel* label, const QString& words, Outcome outcome) {
    const char* colour = outcome == Outcome::success   ? "#27ae60"
                         : outcome == Outcome::failure ? "#c0392b"
                                                       : "#7f8c8d";
    label->setText(words);
    label->setStyleSheet(
        QString("font-size: 12px; font-weight: bold; color: %1;").arg(QLatin1String(colour)));
}

QString elided(const QString& name, const QFont& font, int width) {
    return QFontMetrics(font).elidedText(name, Qt::ElideMiddle, width);
}

} // namespace folvane
