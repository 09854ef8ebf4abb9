// The notice shown instead of the page when the web view cannot run. A program of the
// graphical subsystem has no visible standard error: without it the window would stay
// empty and look like a crash.
#include <algorithm>

#include "platform/windows/text.h"
#include "shell/windows/frame_geometry.h"
#include "shell/windows/windows_shell.h"

namespace talverin::windows {

namespace {

// These are the child-control IDs. WM_COMMAND brings them back to command(), and MainWindow
// forwards only messages that come from a control, where lParam is set.
constexpr WORD kDownloadButton = 101;
constexpr WORD kCloseButton = 102;

constexpr wchar_t kTitle[] = L"需要 Microsoft Edge WebView2 运行时";
constexpr wchar_t kExplanation[] =
    L"Talverin 的界面由 Microsoft Edge WebView2 显示。请下载并安装 WebView2 运行时，然后重新启动 Talverin。";
constexpr wchar_t kDownloadLabel[] = L"下载 WebView2 运行时";
constexpr wchar_t kCloseLabel[] = L"关闭";

// Sizes in device-independent pixels.
constexpr int kColumnWidth = 560;
constexpr int kButtonHeight = 36;
constexpr int kDownloadWidth = 200;
constexpr int kCloseWidth = 96;
constexpr int kGap = 16;

constexpr COLORREF kTextColour = RGB(248, 250, 252);
constexpr COLORREF kMutedColour = RGB(148, 163, 184);

// A font with the Chinese glyphs: asking for the GB2312 character set lets the font
// mapper pick another face that has them when this one is missing.
HFONT makeFont(int points, int weight, UINT dpi) {
    // A negative height asks for the character height. 11 pt at 96 DPI is -MulDiv(11, 96, 72) =
    // -15 pixels.
    return CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       GB2312_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Microsoft YaHei UI");
}

// The text is drawn in paint(), and the buttons are child windows of the main window. Fonts and
// positions are rebuilt on every place() call.
class RuntimeMissingNotice final : public WindowContent {
public:
    RuntimeMissingNotice(MainWindow& window, std::string reason)
        : window_(window), reason_(L"原因：" + widen(reason)) {
        // The buttons start at zero size and get their places from layout() on the first place()
        // call.
        download_ = makeButton(kDownloadLabel, kDownloadButton, BS_DEFPUSHBUTTON);
        close_ = makeButton(kCloseLabel, kCloseButton, BS_PUSHBUTTON);
        // With focus on the default button, Enter presses it through IsDialogMessageW.
        SetFocus(download_);
    }

    // The buttons are children of the main window, not of this object, so they are destroyed here
    // to leave with the content when it is replaced.
    ~RuntimeMissingNotice() override {
        DestroyWindow(download_);
        DestroyWindow(close_);
        deleteFonts();
    }

    // This runs on every size and DPI change. Fonts come first because layout() measures the text
    // with them.
    void place(const RECT& area, UINT dpi) override {
        makeFonts(dpi);
        layout(area, dpi);
        InvalidateRect(window_.handle(), nullptr, TRUE);
    }

    // The area argument goes unused here; the rectangles that layout() stored decide where each
    // text goes.
    void paint(HDC dc, const RECT&) override {
        SetBkMode(dc, TRANSPARENT);
        drawText(dc, kTitle, titleFont_, kTextColour, title_);
        drawText(dc, kExplanation, bodyFont_, kTextColour, explanation_);
        drawText(dc, reason_.c_str(), reasonFont_, kMutedColour, reasonArea_);
    }

    // Everything but the buttons moves the window, as a title bar would.
    LRESULT hitTest() const override { return HTCAPTION; }

    // This makes runMessageLoop pass messages through IsDialogMessageW, which gives Tab between
    // the buttons and Enter for the default one.
    bool takesDialogKeys() const override { return true; }

    // Download leaves the notice up while the browser opens. Close ends the message loop.
    void command(WORD id) override {
        if (id == kDownloadButton) window_.openUrl(std::string(kRuntimeDownloadPage));
        if (id == kCloseButton) window_.quit();
    }

private:
    HWND makeButton(const wchar_t* label, WORD id, DWORD style) {
        return CreateWindowExW(0, L"BUTTON", label, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 0, 0,
                               window_.handle(), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
    }

    // The old fonts are deleted before new ones are made, so a DPI change leaves none behind. The
    // buttons take the body font and redraw.
    void makeFonts(UINT dpi) {
        deleteFonts();
        titleFont_ = makeFont(18, FW_SEMIBOLD, dpi);
        bodyFont_ = makeFont(11, FW_NORMAL, dpi);
        reasonFont_ = makeFont(9, FW_NORMAL, dpi);
        for (HWND button : {download_, close_}) SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(bodyFont_), TRUE);
    }

    void deleteFonts() {
        for (HFONT font : {titleFont_, bodyFont_, reasonFont_}) {
            if (font) DeleteObject(font);
        }
        // The handles are nulled so that a later call, such as the destructor's, never deletes a
        // handle twice.
        titleFont_ = bodyFont_ = reasonFont_ = nullptr;
    }

    // DT_CALCRECT paints nothing and sets bottom to the wrapped height for the given width. It
    // uses the same break and centring flags as drawText, so the measure matches the drawing.
    int textHeight(const wchar_t* text, HFONT font, int width) const {
        HDC dc = GetDC(window_.handle());
        HGDIOBJ previous = SelectObject(dc, font);
        RECT measured{0, 0, width, 0};
        DrawTextW(dc, text, -1, &measured, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
        SelectObject(dc, previous);
        ReleaseDC(window_.handle(), dc);
        return measured.bottom;
    }

    // One centred column: title, explanation, reason, then the two buttons side by side.
    void layout(const RECT& area, UINT dpi) {
        // The column is 560 px scaled, narrowed to the area when the window is thinner.
        const int width = std::min(scaled(kColumnWidth, dpi), static_cast<int>(area.right - area.left));
        const int gap = scaled(kGap, dpi);
        const int titleHeight = textHeight(kTitle, titleFont_, width);
        const int explanationHeight = textHeight(kExplanation, bodyFont_, width);
        const int reasonHeight = textHeight(reason_.c_str(), reasonFont_, width);
        const int buttonHeight = scaled(kButtonHeight, dpi);
        // Four rows have three gaps between them.
        const int total = titleHeight + explanationHeight + reasonHeight + buttonHeight + 3 * gap;
        const int left = area.left + (area.right - area.left - width) / 2;
        // When the column is taller than the area it starts at the area's top instead of above it,
        // and its bottom is cut off.
        int top = area.top + std::max(0, static_cast<int>(area.bottom - area.top - total) / 2);
        // Each call returns the next row and moves top past it and one gap.
        const auto row = [&](int height) {
            const RECT placed{left, top, left + width, top + height};
            top += height + gap;
            return placed;
        };
        title_ = row(titleHeight);
        explanation_ = row(explanationHeight);
        reasonArea_ = row(reasonHeight);
        const int downloadWidth = scaled(kDownloadWidth, dpi);
        const int closeWidth = scaled(kCloseWidth, dpi);
        // The two buttons are centred as a pair. At 96 DPI in a 560 px column, (560 - 200 - 16 -
        // 96) / 2 = 124 px from the column's left.
        const int buttonsLeft = left + (width - downloadWidth - gap - closeWidth) / 2;
        MoveWindow(download_, buttonsLeft, top, downloadWidth, buttonHeight, TRUE);
        MoveWindow(close_, buttonsLeft + downloadWidth + gap, top, closeWidth, buttonHeight, TRUE);
    }

    static void drawText(HDC dc, const wchar_t* text, HFONT font, COLORREF colour, RECT area) {
        HGDIOBJ previous = SelectObject(dc, font);
        SetTextColor(dc, colour);
        DrawTextW(dc, text, -1, &area, DT_WORDBREAK | DT_CENTER);
        SelectObject(dc, previous);
    }

    // This is the window that holds this content through setContent. It supplies the handle,
    // openUrl and quit.
    MainWindow& window_;
    std::wstring reason_;
    HWND download_ = nullptr;
    HWND close_ = nullptr;
    HFONT titleFont_ = nullptr, bodyFont_ = nullptr, reasonFont_ = nullptr;
    RECT title_{}, explanation_{}, reasonArea_{};
};

}  // namespace

// The factory keeps the class local to this file. The reason text is drawn below the explanation,
// after its prefix.
std::unique_ptr<WindowContent> makeRuntimeMissingNotice(MainWindow& window, std::string reason) {
    return std::make_unique<RuntimeMissingNotice>(window, std::move(reason));
}

}  // namespace talverin::windows
