/*
 * Rectangle arithmetic for the frameless window that reads no window state: scaling to DPI,
 * centring the opening size on a work area, turning a screen point into a resize code, and
 * shrinking a client rectangle by the border. MainWindow supplies its own DPI and rectangles.
 */
#include "shell/windows/frame_geometry.h"

#include <algorithm>

namespace talverin::windows {

// MulDiv rounds rather than truncating: the 4 px border is 6 px at 144 DPI.
int scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

RECT initialPlacement(const RECT& workArea, SIZE size, UINT dpi) {
    const int workWidth = workArea.right - workArea.left;
    const int workHeight = workArea.bottom - workArea.top;
    const int width = std::min(scaled(size.cx, dpi), workWidth);
    const int height = std::min(scaled(size.cy, dpi), workHeight);
    const int left = workArea.left + (workWidth - width) / 2;
    const int top = workArea.top + (workHeight - height) / 2;
    return {left, top, left + width, top + height};
}

LRESULT frameHitTest(const RECT& window, POINT point, int border, int corner) {
    if (border <= 0) return HTCLIENT;
    const auto band = [](LONG at, LONG low, LONG high, int width) {
        if (at < low + width) return -1;
        if (at >= high - width) return 1;
        return 0;
    };
    // Which side the point is on, counting the corners' longer bands for the other axis.
    const int x = band(point.x, window.left, window.right, border);
    const int y = band(point.y, window.top, window.bottom, border);
    const int xNear = band(point.x, window.left, window.right, corner);
    const int yNear = band(point.y, window.top, window.bottom, corner);
    // A point inside the thin border on one axis takes the wider corner band on the other. With
    // border 4 and corner 12, a point 2 px below the top and 8 px from the left gives y = -1, x =
    // 0 and xNear = -1, so HTTOPLEFT.
    const int horizontal = x != 0 ? x : (y != 0 ? xNear : 0);
    const int vertical = y != 0 ? y : (x != 0 ? yNear : 0);
    static constexpr LRESULT kCodes[3][3] = {
        {HTTOPLEFT, HTTOP, HTTOPRIGHT},
        {HTLEFT, HTCLIENT, HTRIGHT},
        {HTBOTTOMLEFT, HTBOTTOM, HTBOTTOMRIGHT},
    };
    return kCodes[vertical + 1][horizontal + 1];
}

RECT contentArea(const RECT& client, int border) {
    RECT area = client;
    InflateRect(&area, -border, -border);
    // When the client is smaller than twice the border the rectangle would invert, so right and
    // bottom are clamped to an empty area.
    if (area.right < area.left) area.right = area.left;
    if (area.bottom < area.top) area.bottom = area.top;
    return area;
}

}  // namespace talverin::windows
