/*
 * Draws the leading emoji of button, tab and label texts as pictures. Each widget's paintEvent
 * splits its text, gets the picture from its own EmojiCache, which calls emoji_pixmap on a miss,
 * and paints it in front of the remaining text. Buttons and tabs do this by changing a style
 * option, while the label places picture and text itself. Without an emoji or a picture, painting
 * falls back to the Qt base class.
 */
#include "emoji.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionTab>
#include <QStylePainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace folvane {

namespace {

// Linux, Windows and macOS name their colour emoji fonts differently.
QString colour_emoji_family() {
    const QStringList installed = QFontDatabase().families();
    for (const char* family : {"Noto Color Emoji", "Segoe UI Emoji", "Apple Color Emoji"})
        if (installed.contains(QString::fromLatin1(family)))
            return QString::fromLatin1(family);
    return {};
}

// Emoji stand a little taller than the letters' em, as they do in a colour emoji font.
int emoji_height(const QFont& font, qreal device_pixel_ratio) {
    // QFontInfo gives a pixel size even for a font set in points, where QFont::pixelSize() is -1.
    // The result is in device pixels: 16 px at ratio 2 gives 35.2, so 35.
    return static_cast<int>(std::lround(QFontInfo(font).pixelSize() * 1.1 * device_pixel_ratio));
}

// Puts the picture in place of the text's leading emoji; false when there is none to put.
bool use_picture(QString& text, QIcon& icon, QSize& icon_size, const QFont& font, qreal ratio,
                 EmojiCache& cache) {
    const auto [emoji, rest] = split_leading_emoji(text);
    if (emoji.isEmpty())
        return false;
    // The arguments are changed only once a picture exists, so after false the caller still holds
    // the original text and icon.
    const int height = emoji_height(font, ratio);
    QPixmap picture = cache.get(emoji, height);
    if (picture.isNull())
        return false;
    picture.setDevicePixelRatio(ratio);
    text = " " + rest; // the styles draw an icon flush against its text
    icon = QIcon(picture);
    icon_size = picture.size() / ratio;
    return true;
}

} // namespace

std::pair<QString, QString> split_leading_emoji(const QString& text) {
    // at(0) is a single UTF-16 unit. Half of a surrogate pair passes as a symbol, while an
    // accented letter such as "É" is kept as text.
    if (text.isEmpty() || text.at(0).unicode() < 0x80 || text.at(0).isLetterOrNumber())
        return {QString(), text};
    // "⚡ Fast" has its blank at 1 and splits into "⚡" and "Fast". A symbol with no blank after it
    // stays ordinary text.
    const int blank = text.indexOf(' ');
    if (blank <= 0)
        return {QString(), text};
    return {text.left(blank), text.mid(blank + 1)};
}

QPixmap emoji_pixmap(const QString& emoji, int height) {
    static const QString family = colour_emoji_family();
    if (family.isEmpty() || height <= 0)
        return {};
    // Drawn large on a clear canvas, cut to what was drawn, then scaled down: the font's own
    // metrics for bitmap emoji do not tell the drawn size reliably.
    constexpr int SIZE = 128;
    QImage canvas(2 * SIZE, 2 * SIZE, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // This scope ends the painter before the canvas is read below.
        QPainter painter(&canvas);
        QFont font(family);
        font.setPixelSize(SIZE);
        painter.setFont(font);
        painter.drawText(canvas.rect(), Qt::AlignCenter, emoji);
    }
    QRect drawn;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x)
            if (qAlpha(line[x]) > 0)
                drawn |= QRect(x, y, 1, 1);
    }
    if (drawn.isEmpty())
        return {};
    return QPixmap::fromImage(canvas.copy(drawn).scaledToHeight(height, Qt::SmoothTransformation));
}

QPixmap EmojiCache::get(const QString& emoji, int height) {
    // Null pictures are kept too, so an emoji that cannot be drawn is tried once per height.
    // Entries are never dropped.
    const auto key = std::make_pair(emoji, height);
    auto found = pictures_.find(key);
    if (found == pictures_.end())
        found = pictures_.emplace(key, emoji_pixmap(emoji, height)).first;
    return found->second;
}

void EmojiButton::paintEvent(QPaintEvent* event) {
    QStyleOptionButton option;
    initStyleOption(&option);
    if (!use_picture(option.text, option.icon, option.iconSize, font(), devicePixelRatioF(),
                     cache_)) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_PushButton, option);
}

QSize EmojiTabBar::tabSizeHint(int index) const {
    QSize hint = QTabBar::tabSizeHint(index);
    const QString emoji = split_leading_emoji(tabText(index)).first;
    if (!emoji.isEmpty()) {
        // Tab sizes are in logical pixels, hence ratio 1.0. The height stands in for the picture's
        // width: with 18 for it, 4 for the blank and 12 for the glyph, the tab grows by 10 + 4.
        const int picture = emoji_height(font(), 1.0) + fontMetrics().horizontalAdvance(' ');
        hint.rwidth() += std::max(0, picture - fontMetrics().horizontalAdvance(emoji)) + 4;
    }
    return hint;
}

void EmojiLabel::paintEvent(QPaintEvent* event) {
    const auto [emoji, rest] = split_leading_emoji(text());
    const qreal ratio = devicePixelRatioF();
    QPixmap picture = emoji.isEmpty() ? QPixmap() : cache_.get(emoji, emoji_height(font(), ratio));
    if (picture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    picture.setDevicePixelRatio(ratio);
    QPainter painter(this);
    const QRect area = contentsRect();
    const QSize size = picture.size() / ratio;
    const QString shown = " " + rest;
    // Picture and text are centred as one block: 80 wide in an area of 100, it starts 10 from the
    // left.
    const int width = size.width() + fontMetrics().horizontalAdvance(shown);
    const int left = area.left() + (area.width() - width) / 2;
    painter.drawPixmap(left, area.top() + (area.height() - size.height()) / 2, picture);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(QRect(left + size.width(), area.top(), width, area.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void EmojiTabBar::paintEvent(QPaintEvent* event) {
    // The selected tab last, as QTabBar does, so that it overlaps its neighbours.
    std::vector<QStyleOptionTab> tabs;
    // One tab without a picture hands the whole bar to QTabBar, so all options are prepared before
    // a painter is opened on the widget.
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        if (!use_picture(option.text, option.icon, option.iconSize, font(), devicePixelRatioF(),
                         cache_)) {
            QTabBar::paintEvent(event);
            return;
        }
        tabs.push_back(option);
    }
    QStylePainter painter(this);
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < count(); ++i)
            if ((i == currentIndex()) == (pass == 1))
                painter.drawControl(QStyle::CE_TabBarTab, tabs[static_cast<size_t>(i)]);
}

} // namespace folvane
