#include "app/Artwork.h"

#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cmath>
#include <span>

namespace app {
namespace {

// The logo's text is held above WCAG AA's 4.5 for what is drawn, not only
// for its colour: the bold title keeps its colour in its strokes, the small
// subtitle's thin strokes are mostly anti-aliased edges, lighter than the pen.
constexpr double kTitleContrast = 5.0;
constexpr double kSubtitleContrast = 7.0;

constexpr QColor kMarkBlue(0x1f, 0x4e, 0x9a);
// The title's blue on a dark window: the mark's hue, light.
constexpr QColor kLightBlue(0x8a, 0xb4, 0xf8);

// A glyph's colours: each drawing names its roles, and the disabled state
// gives every role a grey of about its lightness (the whole drawing is then
// shown at half opacity).
struct Ink {
  QColor Normal;
  QColor Disabled;
  QColor For(bool disabled) const { return disabled ? Disabled : Normal; }
};

// A closed outline through the given corners, in order.
QPainterPath Shape(std::initializer_list<QPointF> corners) {
  QPainterPath path;
  path.moveTo(*corners.begin());
  for (auto c = corners.begin() + 1; c != corners.end(); ++c) path.lineTo(*c);
  path.closeSubpath();
  return path;
}

QPen Outline(const Ink& ink, bool disabled) {
  QPen pen(ink.For(disabled), 1.0);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

// Glyphs are drawn on a 16-unit grid (Cancel on 18, as its button shows it
// larger); lines sit on half units so at 100 % they fall on whole pixels.
void PaintOk(QPainter& p, bool off) {
  const Ink green{QColor(0x1a, 0x8a, 0x2a), QColor(0x6b, 0x6b, 0x6b)};
  QPen pen(green.For(off), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  QPainterPath tick;
  tick.moveTo(2.4, 8.8);
  tick.lineTo(6.2, 12.6);
  tick.lineTo(13.8, 3.4);
  p.drawPath(tick);
}

void PaintCancel(QPainter& p, bool off) {
  const Ink red{QColor(0xc6, 0x20, 0x20), QColor(0x43, 0x43, 0x43)};
  p.setPen(QPen(red.For(off), 3.2, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(3.6, 3.6), QPointF(14.4, 14.4));
  p.drawLine(QPointF(14.4, 3.6), QPointF(3.6, 14.4));
}

void PaintFolder(QPainter& p, bool off) {
  const Ink edge{QColor(0x7a, 0x5a, 0x10), QColor(0x5b, 0x5b, 0x5b)};
  const Ink back{QColor(0xd3, 0xa0, 0x1f), QColor(0xa2, 0xa2, 0xa2)};
  const Ink front{QColor(0xf5, 0xd3, 0x6b), QColor(0xd3, 0xd3, 0xd3)};
  p.setPen(Outline(edge, off));
  p.setBrush(back.For(off));
  p.drawPath(Shape({{1.5, 2.5}, {5.5, 2.5}, {7.0, 4.5}, {13.5, 4.5}, {13.5, 13.5}, {1.5, 13.5}}));
  // The open flap leans forward over the back.
  p.setBrush(front.For(off));
  p.drawPath(Shape({{4.0, 7.5}, {15.5, 7.5}, {13.5, 13.5}, {1.5, 13.5}}));
}

void PaintDisk(QPainter& p, bool off) {
  const Ink edge{QColor(0x18, 0x30, 0x5a), QColor(0x2e, 0x2e, 0x2e)};
  const Ink body{QColor(0x2d, 0x4f, 0x8f), QColor(0x4c, 0x4c, 0x4c)};
  const Ink shutter{QColor(0xe8, 0xe8, 0xe8), QColor(0xe8, 0xe8, 0xe8)};
  const Ink label{QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff)};
  p.setPen(Outline(edge, off));
  p.setBrush(body.For(off));
  // The corner at top right is cut.
  p.drawPath(Shape({{1.5, 1.5}, {12.0, 1.5}, {14.5, 4.0}, {14.5, 14.5}, {1.5, 14.5}}));
  p.setPen(Qt::NoPen);
  p.setBrush(shutter.For(off));
  p.drawRect(QRectF(4.0, 2.0, 7.0, 4.0));
  p.setBrush(body.For(off));
  p.drawRect(QRectF(8.5, 2.75, 1.5, 2.5));
  p.setBrush(label.For(off));
  p.drawRoundedRect(QRectF(3.0, 8.0, 10.0, 6.0), 0.6, 0.6);
}

void PaintNoEntry(QPainter& p, bool off) {
  const Ink edge{QColor(0xa8, 0x1b, 0x1b), QColor(0x39, 0x39, 0x39)};
  const Ink disc{QColor(0xd4, 0x2a, 0x2a), QColor(0x4e, 0x4e, 0x4e)};
  const Ink bar{QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff)};
  p.setPen(Outline(edge, off));
  p.setBrush(disc.For(off));
  p.drawEllipse(QRectF(1.5, 1.5, 13.0, 13.0));
  p.setPen(Qt::NoPen);
  p.setBrush(bar.For(off));
  p.drawRect(QRectF(3.5, 6.5, 9.0, 3.0));
}

struct GlyphDrawing {
  Glyph Which;
  qreal Grid;
  void (*Paint)(QPainter&, bool);
};

constexpr std::array<GlyphDrawing, 5> kGlyphs = {{
    {Glyph::Ok, 16, PaintOk},
    {Glyph::Cancel, 18, PaintCancel},
    {Glyph::Folder, 16, PaintFolder},
    {Glyph::Disk, 16, PaintDisk},
    {Glyph::NoEntry, 16, PaintNoEntry},
}};

const GlyphDrawing& DrawingOf(Glyph glyph) {
  return *std::find_if(kGlyphs.begin(), kGlyphs.end(), [&](const GlyphDrawing& d) { return d.Which == glyph; });
}

// The waveform through the mark, as fractions of its width and height:
// a flat lead-in, a burst that swells and dies away, a flat tail.
constexpr std::array<QPointF, 13> kWave = {{
    {0.12, 0.54}, {0.26, 0.54}, {0.32, 0.32}, {0.38, 0.78}, {0.44, 0.16}, {0.51, 0.86}, {0.57, 0.20},
    {0.63, 0.76}, {0.69, 0.36}, {0.74, 0.64}, {0.79, 0.46}, {0.83, 0.56}, {0.89, 0.52},
}};

// Below about 24 pixels the swell's peaks run into one another, so small
// marks draw a wave with fewer, broader ones.
constexpr std::array<QPointF, 8> kSmallWave = {{
    {0.14, 0.55}, {0.28, 0.55}, {0.38, 0.22}, {0.50, 0.84}, {0.61, 0.26}, {0.71, 0.68}, {0.78, 0.52}, {0.88, 0.52},
}};

void PaintMark(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal side = std::min(r.width(), r.height());
  p.setPen(Qt::NoPen);
  p.setBrush(kMarkBlue);
  p.drawRoundedRect(r, side * 0.16, side * 0.16);
  const bool small = r.width() * p.deviceTransform().m11() < 24;
  const std::span<const QPointF> points =
      small ? std::span<const QPointF>(kSmallWave) : std::span<const QPointF>(kWave);
  QPainterPath wave;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const QPointF at(r.left() + points[i].x() * r.width(), r.top() + points[i].y() * r.height());
    if (i == 0)
      wave.moveTo(at);
    else
      wave.lineTo(at);
  }
  p.setPen(QPen(Qt::white, std::max(1.0, side * (small ? 0.1 : 0.075)), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);
  p.restore();
}

// An engine rather than a set of bitmaps: every size at every ratio is a
// fresh drawing, so nothing is ever scaled up.
class ArtworkEngine final : public QIconEngine {
 public:
  using Painter = void (*)(QPainter&, const QRectF&, bool disabled);
  ArtworkEngine(Painter painter, QList<QSize> sizes) : painter_(painter), sizes_(std::move(sizes)) {}

  // A disabled glyph is drawn whole, then made half transparent as one
  // layer, so where its strokes cross they do not show darker.
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    if (mode != QIcon::Disabled) {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      painter_(*painter, rect, false);
      painter->restore();
      return;
    }
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap layer = pixmap(rect.size() * ratio, mode, state);
    layer.setDevicePixelRatio(ratio);
    painter->drawPixmap(rect.topLeft(), layer);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter_(painter, QRectF(QPointF(0, 0), size), mode == QIcon::Disabled);
    if (mode == QIcon::Disabled) {
      painter.resetTransform();
      painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      painter.fillRect(QRect(QPoint(0, 0), size), QColor(0, 0, 0, 128));
    }
    return pixmap;
  }

  // `size` is already in device pixels here.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
    return pixmap(size, mode, state);
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return sizes_; }
  QIconEngine* clone() const override { return new ArtworkEngine(*this); }
  QString key() const override { return QStringLiteral("app-artwork"); }

 private:
  Painter painter_;
  QList<QSize> sizes_;
};

// The glyph's grid, scaled to the largest square that fits `rect`, centred.
template <Glyph G>
void PaintGlyphIn(QPainter& p, const QRectF& rect, bool disabled) {
  const GlyphDrawing& d = DrawingOf(G);
  const qreal side = std::min(rect.width(), rect.height());
  p.translate(rect.center() - QPointF(side, side) / 2);
  p.scale(side / d.Grid, side / d.Grid);
  d.Paint(p, disabled);
}

void PaintProgram(QPainter& p, const QRectF& rect, bool) {
  const qreal side = std::min(rect.width(), rect.height());
  const QRectF square(rect.center() - QPointF(side, side) / 2, QSizeF(side, side));
  PaintMark(p, QRectF(square.left() + side * 0.06, square.top() + side * 0.13, side * 0.88, side * 0.74));
}

QColor Over(const QColor& c, const QColor& background) {
  const qreal a = c.alphaF();
  return QColor::fromRgbF(c.redF() * a + background.redF() * (1 - a), c.greenF() * a + background.greenF() * (1 - a),
                          c.blueF() * a + background.blueF() * (1 - a));
}

QColor Mix(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t);
}

// `wanted`, moved toward black or white (whichever stands out more from the
// background) just far enough to reach `contrast`. One of the two always
// reaches at least 4.58, so the result is readable on any background.
QColor Readable(const QColor& wanted, const QColor& background, double contrast) {
  const QColor bg = Over(background, Qt::white);
  const QColor extreme =
      ContrastRatio(Qt::black, bg) >= ContrastRatio(Qt::white, bg) ? QColor(Qt::black) : QColor(Qt::white);
  const QColor start = Over(wanted, bg);
  QColor c = start;
  for (int step = 1; step <= 20 && ContrastRatio(c, bg) < contrast; ++step) c = Mix(start, extreme, step / 20.0);
  return c.toRgb();
}

QFont LogoFont(int pixelSize, bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// The largest font up to `pixelSize` in which `text` fits `width`: a desktop
// without the usual sans font must not push the title out of the logo.
QFont FittedFont(const QString& text, int pixelSize, bool bold, qreal width) {
  QFont font = LogoFont(pixelSize, bold);
  while (pixelSize > 6 && QFontMetricsF(font).horizontalAdvance(text) > width) font = LogoFont(--pixelSize, bold);
  return font;
}

// Paints the logo again when what it was drawn for changes.
class LogoKeeper final : public QObject {
 public:
  explicit LogoKeeper(QLabel* label) : QObject(label), label_(label) { Refresh(); }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::PaletteChange:
      case QEvent::ScreenChangeInternal:
      case QEvent::Show:
        Refresh();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Refresh() {
    const QPalette palette = label_->palette();
    const qreal ratio = label_->devicePixelRatioF();
    if (ratio == ratio_ && palette.color(QPalette::Window) == window_ &&
        palette.color(QPalette::PlaceholderText) == placeholder_)
      return;
    ratio_ = ratio;
    window_ = palette.color(QPalette::Window);
    placeholder_ = palette.color(QPalette::PlaceholderText);
    label_->setPixmap(LogoPixmap(palette, ratio));
  }

  QLabel* label_;
  qreal ratio_ = 0;
  QColor window_;
  QColor placeholder_;
};

}  // namespace

QIcon GlyphIcon(Glyph glyph) {
  const qreal grid = DrawingOf(glyph).Grid;
  const QSize size(static_cast<int>(grid), static_cast<int>(grid));
  switch (glyph) {
    case Glyph::Ok: return QIcon(new ArtworkEngine(PaintGlyphIn<Glyph::Ok>, {size}));
    case Glyph::Cancel: return QIcon(new ArtworkEngine(PaintGlyphIn<Glyph::Cancel>, {size}));
    case Glyph::Folder: return QIcon(new ArtworkEngine(PaintGlyphIn<Glyph::Folder>, {size}));
    case Glyph::Disk: return QIcon(new ArtworkEngine(PaintGlyphIn<Glyph::Disk>, {size}));
    case Glyph::NoEntry: return QIcon(new ArtworkEngine(PaintGlyphIn<Glyph::NoEntry>, {size}));
  }
  return {};
}

QIcon ProgramIcon() {
  QList<QSize> sizes;
  for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) sizes << QSize(side, side);
  return QIcon(new ArtworkEngine(PaintProgram, sizes));
}

QSize LogoSize() { return {204, 36}; }

QPixmap LogoPixmap(const QPalette& palette, qreal ratio) {
  const QSize size = LogoSize();
  QPixmap pixmap(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio))));
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  PaintMark(p, QRectF(2, 4, 33, 28));

  const QColor window = palette.color(QPalette::Window);
  // The mark's dark blue on a light window, a light blue on a dark one.
  const QColor title = Readable(window.lightness() >= 128 ? kMarkBlue : kLightBlue, window, kTitleContrast);
  const QColor subtitle = Readable(palette.color(QPalette::PlaceholderText), window, kSubtitleContrast);
  constexpr qreal kTextLeft = 41;
  const qreal room = size.width() - kTextLeft - 2;
  const QString titleText = QStringLiteral("MP3 Encoder");
  const QString subtitleText = QStringLiteral("WAV to tagged MP3");
  p.setFont(FittedFont(titleText, 17, true, room));
  p.setPen(title);
  p.drawText(QPointF(kTextLeft, 21), titleText);
  p.setFont(FittedFont(subtitleText, 9, false, room));
  p.setPen(subtitle);
  p.drawText(QPointF(kTextLeft, 31), subtitleText);
  return pixmap;
}

void ShowLogo(QLabel* label) {
  label->installEventFilter(new LogoKeeper(label));
  label->resize(LogoSize());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  // WCAG 2.x relative luminance: sRGB channels linearised, then weighted.
  const auto luminance = [](const QColor& c) {
    const auto linear = [](qreal v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace app
