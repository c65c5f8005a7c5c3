// The window's pictures, drawn with QPainter paths instead of kept as bitmaps:
// the button glyphs, the program's mark (the window icon) and the logo. Drawn
// at the size and device pixel ratio they are shown at, they stay sharp on a
// scaled desktop; the logo's text takes its colours from the palette, so it
// stays readable on a dark one. Nothing here knows the window's controls.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QSize>

class QLabel;

namespace app {

enum class Glyph {
  Ok,       // Encode
  Cancel,   // Cancel
  Folder,   // open a file, choose a cover
  Disk,     // save as
  NoEntry,  // clear the cover
};

// An icon that paints `glyph` at whatever size and ratio it is asked for; its
// disabled state is a drawing of its own in greys.
QIcon GlyphIcon(Glyph glyph);

// The program's mark: a blue rounded square with a white waveform, listed in
// the sizes a desktop asks for (16 to 256).
QIcon ProgramIcon();

// The logo: the mark, "MP3 Encoder" and "WAV to tagged MP3" on a transparent
// background, `LogoSize()` device-independent pixels at `ratio` device pixels
// each. The text colours keep contrast with the palette's Window colour.
QSize LogoSize();
QPixmap LogoPixmap(const QPalette& palette, qreal ratio);

// Shows the logo in `label` and paints it again whenever the label's palette
// or screen changes (a dark palette applied later, a move to a scaled screen).
void ShowLogo(QLabel* label);

// WCAG 2.x contrast ratio of two opaque colours (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);

}  // namespace app
