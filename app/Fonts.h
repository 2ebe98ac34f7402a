#pragma once
namespace tw {
// Registers the metric-compatible Tahoma that Debian's fonts-wine ships and
// makes Tahoma 8 pt the application's font, the size the window's layout
// was drawn for; without Tahoma the toolkit's fallback family is used,
// silently.
void RegisterTahoma();
}
