#include "platform/Glyphs.h"

#include <QImage>
#include <QPixmapCache>

namespace {

constexpr QRgb STATUS_BACKGROUND = qRgb(255, 255, 255);
constexpr QRgb GLYPH_BACKGROUND = qRgb(128, 128, 0);  // olive

QImage LoadBitmap(const QString& name) {
  return QImage(name.startsWith(':') ? name : QStringLiteral(":/bitmaps/") + name);
}

// Every pixel of the background colour becomes fully transparent; the rest stays as drawn.
QPixmap WithoutBackground(const QImage& image, QRgb background) {
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
    for (int x = 0; x < argb.width(); ++x)
      if ((line[x] & RGB_MASK) == (background & RGB_MASK)) line[x] = qRgba(0, 0, 0, 0);
  }
  return QPixmap::fromImage(argb);
}

}  // namespace

QPixmap TransparentBitmap(const QString& name) {
  // Each acknowledgement shows a picture; decoding it every time would sit between the module's
  // answer and the next command.
  const QString key = QStringLiteral("twinlink-status:") + name;
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  const QImage image = LoadBitmap(name);
  if (image.isNull()) return QPixmap();
  pixmap = WithoutBackground(image, STATUS_BACKGROUND);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QIcon GlyphIcon(const QString& name) {
  const QImage image = LoadBitmap(name);
  if (image.isNull()) return QIcon();
  // Two square glyphs side by side: normal, then disabled.
  const int side = image.width() / 2;
  QIcon icon;
  icon.addPixmap(WithoutBackground(image.copy(0, 0, side, image.height()), GLYPH_BACKGROUND),
                 QIcon::Normal);
  icon.addPixmap(WithoutBackground(image.copy(side, 0, side, image.height()), GLYPH_BACKGROUND),
                 QIcon::Disabled);
  return icon;
}
