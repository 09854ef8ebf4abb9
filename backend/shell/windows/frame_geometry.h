// The geometry of the frameless window, apart from any window: where it opens, which
// part of it resizes it, and what its content fills.
#pragma once

#include <windows.h>

namespace talverin::windows {

// Sizes in device-independent pixels, scaled by the monitor's DPI.
inline constexpr int kResizeBorder = 4;  // the band along each edge that resizes the window
inline constexpr int kResizeCorner = 12; // along an edge from a corner, the band resizes both ways

int scaled(int pixels, UINT dpi);

// The rectangle the window opens at: `size` scaled to `dpi`, cut to the work area when
// it is larger, and centred on the work area.
RECT initialPlacement(const RECT& workArea, SIZE size, UINT dpi);

// What a point (screen coordinates) of the window at `window` is: HTLEFT, HTTOPRIGHT, ...
// inside the resize border, else HTCLIENT. No border (maximised): always HTCLIENT.
LRESULT frameHitTest(const RECT& window, POINT point, int border, int corner);

// The part of a client area the content fills: all of it less the resize border.
RECT contentArea(const RECT& client, int border);

}  // namespace talverin::windows
