// The Windows shell's decisions that need no window: which installed runtime to use,
// where the window opens, and which part of it resizes it.
#include <gtest/gtest.h>

#include "shell/windows/frame_geometry.h"
#include "shell/windows/windows_shell.h"

namespace talverin::windows {
namespace {

TEST(RuntimeChoice, TheNewestInstalledVersionWithAFolderWins) {
    const std::wstring folder = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\x";
    const struct {
        const char* name;
        std::vector<RuntimeRegistration> registrations;
        const char* chosen;  // nullptr: none
    } cases[] = {
        {"nothing registered", {}, nullptr},
        {"one", {{"120.0.2210.91", folder}}, "120.0.2210.91"},
        {"newest of three places", {{"119.0.2151.97", folder}, {"120.0.2210.91", folder}, {"120.0.2210.7", folder}},
         "120.0.2210.91"},
        {"compared as numbers, not text", {{"99.0.1150.55", folder}, {"100.0.1185.36", folder}}, "100.0.1185.36"},
        {"left behind by an uninstall", {{"0.0.0.0", folder}}, nullptr},
        {"uninstalled beside a real one", {{"0.0.0.0", folder}, {"118.0.2088.76", folder}}, "118.0.2088.76"},
        {"no folder", {{"120.0.2210.91", L""}}, nullptr},
        {"not a version", {{"120.0.beta.1", folder}, {"120.0.2210", folder}, {"", folder}, {"1.2.3.4.5", folder}},
         nullptr},
        {"number too large", {{"99999999999.0.0.1", folder}}, nullptr},
    };
    for (const auto& c : cases) {
        const auto chosen = chooseRuntime(c.registrations);
        if (!c.chosen) {
            EXPECT_FALSE(chosen) << c.name;
        } else {
            // ASSERT ends the test when nothing was chosen, so the next line never dereferences an
            // empty result.
            ASSERT_TRUE(chosen) << c.name;
            EXPECT_EQ(chosen->version, c.chosen) << c.name;
        }
    }
}

// The size 1152 by 768 is scaled by dpi/96 and centred on the work area. At 96 dpi on 1920 by
// 1040, left = (1920 - 1152) / 2 = 384 and top = (1040 - 768) / 2 = 136. At 144 dpi the size
// becomes 1728 by 1152, giving 416 and 124. The third case centres from the second monitor's own
// origin.
TEST(FrameGeometry, TheWindowOpensScaledAndCentredOnTheWorkAreaAndNeverLarger) {
    const struct {
        RECT work;
        UINT dpi;
        RECT placed;
    } cases[] = {
        {{0, 0, 1920, 1040}, 96, {384, 136, 384 + 1152, 136 + 768}},
        {{0, 0, 2560, 1400}, 144, {416, 124, 416 + 1728, 124 + 1152}},
        {{1920, 0, 3840, 1040}, 96, {1920 + 384, 136, 1920 + 384 + 1152, 136 + 768}},
        // A small screen at 150 %: the window takes the work area and no more.
        {{0, 0, 1366, 728}, 144, {0, 0, 1366, 728}},
    };
    for (const auto& c : cases) {
        const RECT placed = initialPlacement(c.work, {1152, 768}, c.dpi);
        EXPECT_TRUE(EqualRect(&placed, &c.placed))
            << c.dpi << ": " << placed.left << "," << placed.top << "," << placed.right << "," << placed.bottom;
    }
}

// Right and bottom are exclusive, so 1099 and 799 are the last pixels. With a border of 4, x = 103
// is still the left edge and 104 is client. The last argument, 12, is how far a corner reaches
// along an edge: (111, 101) is top-left and (112, 101) is plain top.
TEST(FrameGeometry, TheBorderResizesAndTheCornersReachAlongTheEdges) {
    const RECT window{100, 100, 1100, 800};
    const struct {
        POINT point;
        int border;
        LRESULT code;
    } cases[] = {
        {{100, 100}, 4, HTTOPLEFT},     {{1099, 100}, 4, HTTOPRIGHT},   {{100, 799}, 4, HTBOTTOMLEFT},
        {{1099, 799}, 4, HTBOTTOMRIGHT}, {{500, 100}, 4, HTTOP},        {{500, 799}, 4, HTBOTTOM},
        {{100, 400}, 4, HTLEFT},        {{1099, 400}, 4, HTRIGHT},      {{103, 400}, 4, HTLEFT},
        {{104, 400}, 4, HTCLIENT},      {{500, 400}, 4, HTCLIENT},      {{111, 101}, 4, HTTOPLEFT},
        {{112, 101}, 4, HTTOP},         {{101, 111}, 4, HTTOPLEFT},     {{1098, 790}, 4, HTBOTTOMRIGHT},
        // Maximised: no border.
        {{100, 100}, 0, HTCLIENT},      {{1099, 400}, 0, HTCLIENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frameHitTest(window, c.point, c.border, 12), c.code)
            << c.point.x << "," << c.point.y << " border " << c.border;
    }
}

// A 6 by 6 area less 4 per side would have left 4 and right 2, and it is expected to come out
// empty.
TEST(FrameGeometry, TheContentFillsTheClientAreaLessTheBorder) {
    const RECT client{0, 0, 1152, 768};
    const RECT bordered = contentArea(client, 4);
    const RECT expected{4, 4, 1148, 764};
    EXPECT_TRUE(EqualRect(&bordered, &expected));
    const RECT whole = contentArea(client, 0);
    EXPECT_TRUE(EqualRect(&whole, &client));
    const RECT tiny{0, 0, 6, 6};
    const RECT none = contentArea(tiny, 4);
    EXPECT_TRUE(IsRectEmpty(&none));
}

}  // namespace
}  // namespace talverin::windows
