#pragma once
namespace tw {
// Registers the metric-compatible Tahoma that Debian's fonts-wine ships;
// without it the toolkit's fallback family is used, silently.
void RegisterTahoma();
}
