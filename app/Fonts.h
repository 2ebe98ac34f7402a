#pragma once
#include <QFont>

class QApplication;
class QWidget;

namespace tw {

// The window's layout is in pixels, drawn for Tahoma 8 pt at 96 dots per
// inch. A point size grows with the desktop's font DPI while the layout
// does not, so every font the program uses is given in pixels: the size the
// point size has at 96 DPI.
int PixelsForPoints(qreal points);

// font, its point size (if it has one) turned into those pixels.
QFont PixelFont(QFont font);

// Registers the metric-compatible Tahoma that Debian's fonts-wine ships,
// makes Tahoma 8 pt (11 px) the application's font (without Tahoma the
// toolkit's fallback family is used, silently).
void SetUpFonts(QApplication* app);

// Every font that root and its children were given in points (the forms set
// them so) turned into pixels; a form calls it once its widgets are made.
void UsePixelFonts(QWidget* root);

}  // namespace tw
