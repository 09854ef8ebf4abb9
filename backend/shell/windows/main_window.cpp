// The frameless window: its class, placement, DPI, resizing border, maximised size, the
// dispatch of jobs from workers, and the window operations of the page.
#include <windows.h>

#include <shellapi.h>
#include <windowsx.h>

#include <thread>

#include "platform/windows/text.h"
#include "shell/open_url.h"
#include "shell/windows/frame_geometry.h"
#include "shell/windows/windows_shell.h"

namespace talverin::windows {

namespace {

constexpr wchar_t kWindowClass[] = L"TalverinWindow";
constexpr UINT kDispatchMessage = WM_APP + 1;
constexpr int kIconResource = 1;  // resources/talverin.rc

// GetDpiForWindow exists from Windows 10 1607 on; before it the system DPI holds.
UINT windowDpi(HWND window) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow) {
        if (const UINT dpi = getDpiForWindow(window); dpi != 0) return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

RECT workAreaOf(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

Status registerClass(HINSTANCE instance, const ShellSettings& settings) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = DefWindowProcW;  // replaced by MainWindow's once it exists
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground =
        CreateSolidBrush(RGB(settings.backgroundRed, settings.backgroundGreen, settings.backgroundBlue));
    windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&windowClass)) return Error{"无法注册窗口类: " + win32ErrorText(GetLastError())};
    return {};
}

bool primaryButtonHeld() {
    const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return (GetAsyncKeyState(button) & 0x8000) != 0;
}

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(const ShellSettings& settings) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (auto registered = registerClass(instance, settings); !registered) return registered.error();
    // The caption and the thick frame keep what Windows gives a normal window (snapping,
    // the taskbar's minimise, the system menu); WM_NCCALCSIZE removes what they draw.
    HWND handle = CreateWindowExW(0, kWindowClass, widen(settings.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, settings.width, settings.height, nullptr, nullptr, instance, nullptr);
    if (!handle) return Error{"无法创建窗口: " + win32ErrorText(GetLastError())};
    std::unique_ptr<MainWindow> window(new MainWindow(handle));
    SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
    SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindow::procedure));

    const RECT placed = initialPlacement(workAreaOf(handle), {settings.width, settings.height}, window->dpi_);
    SetWindowPos(handle, nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return window;
}

MainWindow::MainWindow(HWND window) : window_(window), dpi_(windowDpi(window)) {}

MainWindow::~MainWindow() { SetWindowLongPtrW(window_, GWLP_USERDATA, 0); }

void MainWindow::show() {
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
}

void MainWindow::setContent(std::unique_ptr<WindowContent> content) {
    content_ = std::move(content);
    placeContent();
    InvalidateRect(window_, nullptr, TRUE);
}

int MainWindow::resizeBorder() const { return IsZoomed(window_) ? 0 : scaled(kResizeBorder, dpi_); }

RECT MainWindow::contentArea() const {
    RECT client{};
    GetClientRect(window_, &client);
    return windows::contentArea(client, resizeBorder());
}

void MainWindow::placeContent() {
    if (content_) content_->place(contentArea(), dpi_);
}

void MainWindow::dispatch(std::function<void()> job) {
    auto* posted = new std::function<void()>(std::move(job));
    if (!PostMessageW(window_, kDispatchMessage, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

void MainWindow::minimise() { ShowWindow(window_, SW_MINIMIZE); }

void MainWindow::toggleMaximise() { ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE); }

// The process ends as soon as the loop does; nothing is closed first.
void MainWindow::quit() { PostQuitMessage(0); }

void MainWindow::openUrl(const std::string& url) {
    if (!isOpenableUrl(url)) return;
    // The default browser may take a while to answer; the window does not wait for it.
    std::thread([address = widen(url)] {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        if (SUCCEEDED(com)) CoUninitialize();
    }).detach();
}

void MainWindow::beginDrag() {
    // The page reports the press after the fact; a button already let go moves nothing.
    if (!primaryButtonHeld()) return;
    POINT cursor{};
    GetCursorPos(&cursor);
    // The web view holds the mouse for its press; the move loop needs it back.
    ReleaseCapture();
    PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

LRESULT MainWindow::hitTest(POINT point) const {
    RECT bounds{};
    GetWindowRect(window_, &bounds);
    const int border = resizeBorder();
    const LRESULT edge = frameHitTest(bounds, point, border, scaled(kResizeCorner, dpi_));
    if (edge != HTCLIENT) return edge;
    return content_ ? content_->hitTest() : HTCLIENT;
}

// Maximised, the window covers the work area of its monitor and no more: without a
// frame to hide off-screen, the default size would reach under the taskbar.
void MainWindow::limitMaximisedSize(MINMAXINFO& limits) const {
    HMONITOR monitor = MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return;
    limits.ptMaxPosition = {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
    limits.ptMaxSize = {info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top};
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kDispatchMessage: {
            std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lParam));
            (*job)();
            return 0;
        }
        case WM_NCCALCSIZE:
            // The whole window is client area: no title bar, no visible frame.
            if (wParam) return 0;
            break;
        case WM_NCACTIVATE:
            // Keeps Windows from painting an inactive caption over the content.
            return DefWindowProcW(window_, message, wParam, -1);
        case WM_NCHITTEST:
            return hitTest({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        case WM_GETMINMAXINFO:
            limitMaximisedSize(*reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wParam);
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            placeContent();
            return 0;
        }
        case WM_SIZE:
            if (content_) content_->shown(wParam != SIZE_MINIMIZED);
            if (wParam != SIZE_MINIMIZED) placeContent();
            InvalidateRect(window_, nullptr, TRUE);
            return 0;
        case WM_MOVE:
            if (content_) content_->windowMoved();
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            HDC dc = BeginPaint(window_, &paint);
            if (content_) content_->paint(dc, contentArea());
            EndPaint(window_, &paint);
            return 0;
        }
        case WM_COMMAND:
            if (content_ && lParam != 0) content_->command(LOWORD(wParam));
            return 0;
        case WM_CLOSE:
            quit();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void runMessageLoop(const MainWindow& window) {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (window.takesDialogKeys() && IsDialogMessageW(window.handle(), &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace talverin::windows
