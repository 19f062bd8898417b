// The bitmap resources and the icon: formats as drawn (size, bit depth, palette), and the
// see-through versions the window shows.
#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <memory>

#include "platform/Glyphs.h"
#include "support/TempDir.h"

namespace {

// The resources live in the program's library, not in this test's; compile the same .qrc with
// Qt's own resource compiler and register the result, so the names are checked as written.
class PlatformGlyphsTest : public testing::Test {
 protected:
  // Runs once for the whole suite. If rcc is missing or fails, FRegistered stays false and every
  // test skips in SetUp instead of failing. FDir keeps the compiled file's folder alive until
  // TearDownTestSuite, so the registered resource's file is in place for every test.
  static void SetUpTestSuite() {
    const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/rcc";
    if (!QFile::exists(rcc)) return;
    FDir = std::make_unique<TTempDir>();
    const QString out = QString::fromStdString(FDir->File("twinlink.rcc"));
    QProcess process;
    // --binary makes a standalone .rcc file that QResource::registerResource can load at run time,
    // rather than C++ source. The compile gets 30 seconds; a timeout counts as a failure.
    process.start(rcc, {"--binary", TWINLINK_SOURCE_DIR "/resources/twinlink.qrc", "-o", out});
    if (process.waitForFinished(30000) && process.exitCode() == 0)
      FRegistered = QResource::registerResource(out);
  }
  static void TearDownTestSuite() { FDir.reset(); }

  void SetUp() override {
    if (!FRegistered) GTEST_SKIP() << "Qt's rcc could not build resources/twinlink.qrc";
  }

  static QByteArray Raw(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Reads a little-endian 16-bit value; for example, bytes 0x18, 0x00 give 24. The uint8_t casts
  // stop QByteArray's char from sign-extending bytes above 127.
  static int Le16(const QByteArray& bytes, int at) {
    return uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8;
  }

  static inline std::unique_ptr<TTempDir> FDir;
  static inline bool FRegistered = false;
};

const struct {
  const char* Name;
  int Width, Height, Bits;
} BITMAPS[] = {
    {"POWER", 54, 44, 24},      {"NO_POWER", 54, 44, 24}, {"SWITCH_ON", 54, 44, 24},
    {"SWITCH_OFF", 54, 44, 24}, {"OPEN", 36, 18, 4},      {"CLOSE", 36, 18, 4},
};

TEST_F(PlatformGlyphsTest, BitmapsLoadByNameInTheirFormats) {
  for (const auto& bitmap : BITMAPS) {
    SCOPED_TRACE(bitmap.Name);
    const QString path = QString(":/bitmaps/") + bitmap.Name;
    const QByteArray raw = Raw(path);
    // 54 is the 14-byte file header plus the 40-byte info header. Offset 28 (14 + 14) is the bit
    // count. Offset 30 (14 + 16) is the low half of the compression field.
    ASSERT_GT(raw.size(), 54);
    EXPECT_EQ(raw.left(2), "BM");
    EXPECT_EQ(Le16(raw, 28), bitmap.Bits);  // biBitCount, as drawn
    EXPECT_EQ(Le16(raw, 30), 0);            // not compressed

    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(bitmap.Width, bitmap.Height));
    // The 24-bit pictures must have a white corner, and the 4-bit glyphs a 128,128,0 corner. These
    // are the same two colours the later tests treat as background.
    if (bitmap.Bits == 24) {
      // Qt keeps a 24-bit bitmap in 32-bit pixels without alpha.
      EXPECT_EQ(image.depth(), 32);
      EXPECT_FALSE(image.hasAlphaChannel());
      EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    } else {
      EXPECT_EQ(image.format(), QImage::Format_Indexed8);
      EXPECT_LE(image.colorCount(), 16);
      EXPECT_EQ(image.pixel(0, 0), qRgb(128, 128, 0));
    }
  }
}

TEST_F(PlatformGlyphsTest, IconIsOne32By32ImageOf256Colours) {
  const QByteArray raw = Raw(":/icons/twinlink.ico");
  // 22 is the 6-byte icon header plus one 16-byte directory entry, 40 is the image's info header,
  // and 1024 is 256 palette entries of 4 bytes. Offsets 2 and 4 are the type and the image count,
  // 6 and 7 are the width and height, and 12 is the entry's bit count.
  ASSERT_GT(raw.size(), 22 + 40 + 1024);
  EXPECT_EQ(Le16(raw, 2), 1);  // an icon
  EXPECT_EQ(Le16(raw, 4), 1);  // one image
  EXPECT_EQ(uint8_t(raw[6]), 32);
  EXPECT_EQ(uint8_t(raw[7]), 32);
  EXPECT_EQ(Le16(raw, 12), 8);       // bits per pixel in the directory
  EXPECT_EQ(Le16(raw, 22 + 14), 8);  // and in the image's own header

  for (const char* path : {":/icons/twinlink.ico", ":/icons/twinlink.png"}) {
    SCOPED_TRACE(path);
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(32, 32));
    // Both the .ico and the .png must decode with a transparent corner and an opaque centre.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);      // rounded corner
    EXPECT_EQ(qAlpha(image.pixel(16, 16)), 255);  // the tile
  }
}

TEST_F(PlatformGlyphsTest, StatusPicturesLoseOnlyTheirWhiteBackground) {
  for (const auto& bitmap : BITMAPS) {
    // Only the 24-bit pictures are checked here; the 4-bit glyphs go through GlyphIcon instead.
    if (bitmap.Bits != 24) continue;
    SCOPED_TRACE(bitmap.Name);
    const QImage raw(QString(":/bitmaps/") + bitmap.Name);
    const QImage shown = TransparentBitmap(bitmap.Name).toImage();
    ASSERT_EQ(shown.size(), raw.size());
    int drawn = 0;
    for (int y = 0; y < raw.height(); ++y)
      for (int x = 0; x < raw.width(); ++x) {
        const QRgb pixel = raw.pixel(x, y), result = shown.pixel(x, y);
        if (pixel == qRgb(255, 255, 255)) {
          ASSERT_EQ(qAlpha(result), 0) << x << "," << y;
        } else {
          ASSERT_EQ(result, pixel) << x << "," << y;  // opaque, unchanged
          ++drawn;
        }
      }
    // More than 100 kept pixels stops an all-white or empty picture from passing.
    EXPECT_GT(drawn, 100);
  }
  // A full resource path and a bare name must give the same picture.
  EXPECT_EQ(TransparentBitmap(":/bitmaps/POWER").toImage(), TransparentBitmap("POWER").toImage());
}

// Each glyph bitmap is 36 wide: two 18 by 18 glyphs side by side, the normal one at x 0 and the
// disabled one at x 18. Every non-background source pixel must come out as one ink colour: the
// glyph's own for Normal, grey 128,128,128 for Disabled.
TEST_F(PlatformGlyphsTest, GlyphIconShowsTheNormalAndTheDisabledGlyph) {
  const struct {
    const char* Name;
    QRgb Colour;
  } glyphs[] = {{"OPEN", qRgb(0, 128, 0)}, {"CLOSE", qRgb(255, 0, 0)}};
  for (const auto& glyph : glyphs) {
    SCOPED_TRACE(glyph.Name);
    const QImage raw(QString(":/bitmaps/") + glyph.Name);
    const QIcon icon = GlyphIcon(glyph.Name);
    ASSERT_FALSE(icon.isNull());
    ASSERT_FALSE(icon.availableSizes(QIcon::Normal).isEmpty());
    ASSERT_FALSE(icon.availableSizes(QIcon::Disabled).isEmpty());

    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
      const int offset = mode == QIcon::Normal ? 0 : 18;
      const QRgb ink = mode == QIcon::Normal ? glyph.Colour : qRgb(128, 128, 128);
      const QImage shown = icon.pixmap(QSize(18, 18), mode).toImage();
      ASSERT_EQ(shown.size(), QSize(18, 18));
      int inked = 0;
      for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x) {
          const QRgb pixel = raw.pixel(offset + x, y), result = shown.pixel(x, y);
          if (pixel == qRgb(128, 128, 0)) {
            ASSERT_EQ(qAlpha(result), 0) << x << "," << y;
          } else {
            ASSERT_EQ(result, ink) << x << "," << y;
            ++inked;
          }
        }
      EXPECT_GT(inked, 20);
    }
  }
}

// Unknown names give a null pixmap and a null icon rather than throwing.
TEST_F(PlatformGlyphsTest, MissingResourcesGiveNullPictures) {
  EXPECT_TRUE(TransparentBitmap("NO_SUCH_BITMAP").isNull());
  EXPECT_TRUE(GlyphIcon("NO_SUCH_BITMAP").isNull());
}

}  // namespace
