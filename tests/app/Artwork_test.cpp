// The window's drawn artwork: icons and the logo are drawn at the ratio they
// are shown at (never a bitmap scaled up), the disabled glyphs are greys of
// their own, and the logo's text keeps its contrast on light and dark
// palettes. Built twice: at 100 % and on a desktop scaled to 200 %.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/Artwork.h"
#include "tests/app/AppFixture.h"

namespace apptest {
namespace {

using app::Glyph;

struct IconCase {
  const char* name;
  std::function<QIcon()> make;
  int side;
};

const std::vector<IconCase> kIcons = {
    {"ok", [] { return app::GlyphIcon(Glyph::Ok); }, 16},
    {"cancel", [] { return app::GlyphIcon(Glyph::Cancel); }, 18},
    {"folder", [] { return app::GlyphIcon(Glyph::Folder); }, 16},
    {"disk", [] { return app::GlyphIcon(Glyph::Disk); }, 16},
    {"noentry", [] { return app::GlyphIcon(Glyph::NoEntry); }, 16},
    {"program 16", app::ProgramIcon, 16},
    {"program 64", app::ProgramIcon, 64},
};

QImage Argb(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); }

// How many pixels of `twice` differ from `once` doubled pixel by pixel: an
// icon scaled up from its 1x drawing differs in none.
int DiffersFromDoubled(const QImage& once, const QImage& twice) {
  const QImage doubled = once.scaled(once.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (doubled.size() != twice.size()) return twice.width() * twice.height();
  int differing = 0;
  for (int y = 0; y < twice.height(); ++y)
    for (int x = 0; x < twice.width(); ++x)
      if (doubled.pixel(x, y) != twice.pixel(x, y)) ++differing;
  return differing;
}

int VisiblePixels(const QImage& image) {
  int visible = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) visible += qAlpha(image.pixel(x, y)) > 0;
  return visible;
}

// The largest colour saturation among the pixels that show.
int MaxSaturation(const QImage& image) {
  int most = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) most = std::max(most, QColor(image.pixel(x, y)).hsvSaturation());
  return most;
}

TEST(ArtworkTest, IconsAreDrawnAtTheRatioTheyAreShownAt) {
  const qreal screen = qApp->devicePixelRatio();
  for (const IconCase& c : kIcons) {
    SCOPED_TRACE(c.name);
    const QIcon icon = c.make();
    const QSize size(c.side, c.side);
    for (qreal ratio : {1.0, 2.0, screen}) {
      SCOPED_TRACE(ratio);
      for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
        const QPixmap pixmap = icon.pixmap(size, ratio, mode);
        EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
        EXPECT_EQ(pixmap.size(), size * ratio);
        EXPECT_GT(VisiblePixels(Argb(pixmap)), pixmap.width() * pixmap.height() / 10);
      }
    }
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled})
      EXPECT_GT(DiffersFromDoubled(Argb(icon.pixmap(size, 1.0, mode)), Argb(icon.pixmap(size, 2.0, mode))),
                c.side / 2)
          << "the 2x picture is the 1x one scaled up (mode " << mode << ")";
  }
}

TEST(ArtworkTest, DisabledGlyphsAreGreyDrawings) {
  for (const IconCase& c : kIcons) {
    if (c.side == 64 || std::string(c.name).starts_with("program")) continue;
    SCOPED_TRACE(c.name);
    const QIcon icon = c.make();
    const QImage normal = Argb(icon.pixmap(QSize(c.side, c.side), 2.0, QIcon::Normal));
    const QImage disabled = Argb(icon.pixmap(QSize(c.side, c.side), 2.0, QIcon::Disabled));
    EXPECT_GT(MaxSaturation(normal), 100);
    EXPECT_LT(MaxSaturation(disabled), 16);
    // The same shape, not a grey square or an empty picture.
    EXPECT_NEAR(VisiblePixels(disabled), VisiblePixels(normal), VisiblePixels(normal) / 10);
  }
}

TEST(ArtworkTest, WindowIconComesInTheSizesDesktopsAsk) {
  const QIcon icon = app::ProgramIcon();
  const QList<QSize> sizes = icon.availableSizes();
  for (int side : {16, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(side);
    EXPECT_TRUE(sizes.contains(QSize(side, side)));
    EXPECT_EQ(icon.pixmap(QSize(side, side), 1.0).size(), QSize(side, side));
  }
}

TEST(ArtworkTest, LogoIsDrawnAtTheRatioOnATransparentGround) {
  const QPalette palette = QApplication::palette();
  const QImage once = Argb(app::LogoPixmap(palette, 1.0));
  const QPixmap pixmap = app::LogoPixmap(palette, 2.0);
  EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
  EXPECT_EQ(pixmap.size(), app::LogoSize() * 2);
  EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), app::LogoSize());
  const QImage twice = Argb(pixmap);
  EXPECT_GT(DiffersFromDoubled(once, twice), 500);
  // Between and around the shapes the window shows through.
  for (QPoint at : {QPoint(0, 0), QPoint(200, 2), QPoint(38, 18), QPoint(200, 34)})
    EXPECT_EQ(qAlpha(once.pixel(at)), 0) << at.x() << "," << at.y();
}

// Contrast of the logo's text with the window, from the pixels drawn: each
// line's core pixels (the 20 that stand out most, anti-aliased edges left
// aside) composed over the window colour.
double TextContrast(const QImage& logo, qreal ratio, int top, int bottom, const QColor& window) {
  std::vector<double> contrasts;
  for (int y = static_cast<int>(top * ratio); y < static_cast<int>(bottom * ratio); ++y)
    for (int x = static_cast<int>(40 * ratio); x < logo.width(); ++x) {
      const QRgb p = logo.pixel(x, y);
      if (qAlpha(p) == 0) continue;
      const qreal a = qAlpha(p) / 255.0;
      const QColor shown = QColor::fromRgbF(QColor(p).redF() * a + window.redF() * (1 - a),
                                            QColor(p).greenF() * a + window.greenF() * (1 - a),
                                            QColor(p).blueF() * a + window.blueF() * (1 - a));
      contrasts.push_back(app::ContrastRatio(shown, window));
    }
  if (contrasts.size() < 20) return 0;
  std::nth_element(contrasts.begin(), contrasts.begin() + 19, contrasts.end(), std::greater<>());
  return contrasts[19];
}

QPalette Dark(bool placeholderSet) {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x23, 0x26, 0x29));
  p.setColor(QPalette::WindowText, QColor(0xef, 0xf0, 0xf1));
  p.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
  p.setColor(QPalette::Text, QColor(0xef, 0xf0, 0xf1));
  p.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
  p.setColor(QPalette::ButtonText, QColor(0xef, 0xf0, 0xf1));
  if (placeholderSet) p.setColor(QPalette::PlaceholderText, QColor(0xef, 0xf0, 0xf1, 0x80));
  return p;
}

class LogoContrastTest : public AppTest {
 protected:
  void TearDown() override {
    QApplication::setPalette(saved_);
    AppTest::TearDown();
  }
  QPalette saved_ = QApplication::palette();
};

TEST_F(LogoContrastTest, TextStaysReadableOnLightAndDarkPalettes) {
  struct Case {
    const char* name;
    QPalette palette;
  };
  const std::vector<Case> cases = {
      {"light default", saved_},
      {"dark", Dark(true)},
      // A dark scheme that leaves the placeholder text at the light one's grey.
      {"dark, placeholder not set", Dark(false)},
  };
  auto w = OpenWindow();
  w->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set after the window is made: the logo follows a palette change.
    QApplication::setPalette(c.palette);
    QApplication::processEvents();
    const QColor window = w->Image1->palette().color(QPalette::Window);
    ASSERT_EQ(window, c.palette.color(QPalette::Window));
    const QPixmap pixmap = w->Image1->pixmap();
    const qreal ratio = pixmap.devicePixelRatio();
    const QImage logo = Argb(pixmap);
    EXPECT_GE(TextContrast(logo, ratio, 4, 22, window), 4.5) << "title";
    EXPECT_GE(TextContrast(logo, ratio, 23, 36, window), 4.5) << "subtitle";
  }
}

class ArtworkWindowTest : public AppTest {};

TEST_F(ArtworkWindowTest, LogoAndButtonsFollowTheWindowsRatio) {
  auto w = OpenWindow();
  w->show();
  QApplication::processEvents();
  const qreal ratio = w->Image1->devicePixelRatioF();
#ifdef GUI_SCALE_FACTOR
  EXPECT_EQ(ratio, QByteArray(GUI_SCALE_FACTOR).toDouble());
#endif
  const QPixmap logo = w->Image1->pixmap();
  EXPECT_EQ(w->Image1->size(), app::LogoSize());
  EXPECT_EQ(logo.devicePixelRatio(), ratio);
  EXPECT_EQ(logo.size(), app::LogoSize() * ratio);
  for (const QAbstractButton* button : std::initializer_list<const QAbstractButton*>{
           w->EncodeBtn, w->CancelBtn, w->sbWavOpen, w->sbMP3Save, w->sbIncludeImage, w->sbClearImage}) {
    SCOPED_TRACE(button->objectName().toStdString());
    const QPixmap pixmap = button->icon().pixmap(button->iconSize(), ratio);
    EXPECT_EQ(pixmap.size(), button->iconSize() * ratio);
  }
  EXPECT_TRUE(w->windowIcon().availableSizes().contains(QSize(256, 256)));
}

}  // namespace
}  // namespace apptest
