// Draws Folvane's icon (a page pressed smaller by two arrows) and writes it as a Windows icon
// file with 16, 32, 48 and 256 pixel images: the small ones as 32-bit DIBs, the large one as
// PNG, as Windows expects.
// Usage: folvane_make_icon <output.ico> [<output.png>]   (the PNG, 256 px, is for Linux menus)
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <vector>

namespace {

QImage draw(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    // Tile: a blue square with rounded corners.
    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0, QColor("#3498db"));
    tile.setColorAt(1, QColor("#2471a3"));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    // Page with a folded corner.
    QPainterPath page;
    page.moveTo(78, 40);
    page.lineTo(156, 40);
    page.lineTo(190, 74);
    page.lineTo(190, 216);
    page.lineTo(78, 216);
    page.closeSubpath();
    p.setBrush(QColor("#ffffff"));
    p.drawPath(page);
    QPainterPath fold;
    fold.moveTo(156, 40);
    fold.lineTo(156, 74);
    fold.lineTo(190, 74);
    fold.closeSubpath();
    p.setBrush(QColor("#d6eaf8"));
    p.drawPath(fold);

    // Two green arrows pointing at the page's middle: smaller output.
    p.setBrush(QColor("#2ecc71"));
    const auto arrow = [&](double tip_y, double base_y) {
        QPainterPath a;
        a.moveTo(134, tip_y);
        a.lineTo(104, base_y);
        a.lineTo(122, base_y);
        a.lineTo(122, base_y + (base_y - tip_y) * 0.9);
        a.lineTo(146, base_y + (base_y - tip_y) * 0.9);
        a.lineTo(146, base_y);
        a.lineTo(164, base_y);
        a.closeSubpath();
        p.drawPath(a);
    };
    arrow(120, 88);  // from the top, pointing down
    arrow(144, 176); // from the bottom, pointing up

    // A bar across the middle: the squeezed content.
    p.setBrush(QColor("#2c3e50"));
    p.drawRoundedRect(QRectF(98, 126, 72, 12), 6, 6);
    return image;
}

// 32-bit DIB as stored in an icon: header with doubled height, bottom-up BGRA rows, then an
// all-zero AND mask (transparency comes from the alpha channel).
QByteArray dib(const QImage& image) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    const int w = image.width(), h = image.height();
    const int mask_row = ((w + 31) / 32) * 4;
    s << quint32(40) << qint32(w) << qint32(h * 2) << quint16(1) << quint16(32) << quint32(0)
      << quint32(w * h * 4 + mask_row * h) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            s << quint8(qBlue(row[x])) << quint8(qGreen(row[x])) << quint8(qRed(row[x]))
              << quint8(qAlpha(row[x]));
    }
    for (int i = 0; i < mask_row * h; ++i)
        s << quint8(0);
    return out;
}

QByteArray png(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: folvane_make_icon <output.ico> [<output.png>]\n");
        return 2;
    }
    const std::vector<int> sizes = {16, 32, 48, 256};
    std::vector<QByteArray> images;
    for (int size : sizes)
        images.push_back(size == 256 ? png(draw(size)) : dib(draw(size)));

    QByteArray ico;
    QDataStream s(&ico, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s << quint16(0) << quint16(1) << quint16(sizes.size());
    quint32 offset = 6 + 16 * sizes.size();
    for (size_t i = 0; i < sizes.size(); ++i) {
        const quint8 side = sizes[i] == 256 ? 0 : quint8(sizes[i]); // 0 stands for 256
        s << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32)
          << quint32(images[i].size()) << offset;
        offset += images[i].size();
    }
    for (const QByteArray& image : images)
        s.writeRawData(image.constData(), image.size());

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc == 3 && !draw(256).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
