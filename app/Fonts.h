#pragma once
#include <QFont>

class QApplication;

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
// toolkit's fallback family is used, silently) and keeps every font a widget
// is given in points, by the forms or later, in pixels.
void SetUpFonts(QApplication* app);

}  // namespace tw
