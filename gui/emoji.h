// Colour emoji in front of button and tab texts. Qt 5 takes a glyph from the first font that
// has it, so a symbol the text font also carries (⚡, ✂) came out as a small monochrome sign,
// and emoji taken from the colour font were drawn well below the text's size. These widgets
// keep their text as it is and draw its leading emoji as a picture made with the colour font,
// at the height of the text.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QTabBar>
#include <QTabWidget>

#include <map>
#include <utility>

namespace folvane {

// The emoji that starts `text` (everything before the first blank, when the text starts with
// a symbol outside ASCII) and the text after that blank; an empty emoji when there is none.
std::pair<QString, QString> split_leading_emoji(const QString& text);

// `emoji` drawn with the system's colour emoji font, trimmed and scaled to `height` device
// pixels; a null pixmap when no colour emoji font is installed.
QPixmap emoji_pixmap(const QString& emoji, int height);

// Draws each leading emoji once per size; the pictures are kept per widget.
class EmojiCache {
public:
    QPixmap get(const QString& emoji, int height);

private:
    std::map<std::pair<QString, int>, QPixmap> pictures_;
};

class EmojiButton : public QPushButton {
    Q_OBJECT
public:
    explicit EmojiButton(const QString& text) : QPushButton(text) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EmojiCache cache_;
};

class EmojiTabBar : public QTabBar {
    Q_OBJECT
protected:
    // Wide enough for the picture, which is wider than the monochrome sign it replaces.
    QSize tabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    EmojiCache cache_;
};

// A one-line label of centred plain text.
class EmojiLabel : public QLabel {
    Q_OBJECT
public:
    explicit EmojiLabel(const QString& text) : QLabel(text) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EmojiCache cache_;
};

class EmojiTabWidget : public QTabWidget {
    Q_OBJECT
public:
    EmojiTabWidget() { setTabBar(new EmojiTabBar()); }
};

} // namespace folvane
