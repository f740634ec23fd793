// The window-frame helper on real top-level widgets, offscreen: stored frames under a panel's own
// keys, fitted to the available screen, and written back.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <memory>

#include "app/ControllerTestSupport.h"
#include "app/QtTestSupport.h"
#include "app/TLWindowFrame.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using tl::makeRect;
using tl::Rect;

class WindowFrame : public ::testing::Test {
protected:
    void SetUp() override {
        tltest::ensureApplication();
        const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
        available = makeRect(a.x(), a.y(), a.width(), a.height());
        const QRect g = QGuiApplication::primaryScreen()->geometry();
        screen = makeRect(g.x(), g.y(), g.width(), g.height());
        holder = std::make_unique<QWidget>();
        holder->resize(200, 150);
    }
    tltest::ScratchDir dir;
    tl::UserDefaults defaults{dir.file("frames.plist")};
    std::unique_ptr<QWidget> holder;
    Rect available, screen;
};

TEST_F(WindowFrame, AStoredFrameUnderAPanelsKeysIsPlacedAndFitted) {
    QWidget& window = *holder;
    ASSERT_GE(available.size.width, 400);
    ASSERT_GE(available.size.height, 300);
    const auto keys = tl::kManualTilesFrameKeys;
    struct Case {
        Rect stored;  // bottom-left convention
        Rect placed;
    };
    const double w = available.size.width, h = available.size.height;
    const Case cases[] = {
        {makeRect(30, 40, 320, 210), makeRect(30, 40, 320, 210)},
        // Wider than the screen and off its right edge: shrunk to it and moved back.
        {makeRect(90, 10, w + 500, 100), makeRect(0, 10, w, 100)},
        // Above the top: moved down so the title bar stays on the screen.
        {makeRect(10, h - 50, 300, 200), makeRect(10, h - 200, 300, 200)},
    };
    for (const auto& c : cases) {
        tl::writeWindowFrame(defaults, keys, c.stored);
        EXPECT_EQ(defaults.floatForKey("TLManualTilesSizeWidth"), float(c.stored.size.width));
        EXPECT_EQ(defaults.floatForKey("TLManualTilesOriginY"), float(c.stored.origin.y));
        ASSERT_TRUE(tl::restoreWindowFrame(window, defaults, keys));
        EXPECT_EQ(tl::outerWindowFrame(window), c.placed) << c.stored.size.width;
    }
    // The other keys hold nothing: the window stays where it is.
    const Rect before = tl::outerWindowFrame(window);
    EXPECT_FALSE(tl::restoreWindowFrame(window, defaults, tl::kSequencePanelFrameKeys));
    EXPECT_EQ(tl::outerWindowFrame(window), before);
}

TEST_F(WindowFrame, APanelWithoutAStoredFrameIsOnlyFitted) {
    QWidget& window = *holder;
    window.resize(int(available.size.width) + 300, 120);
    window.move(int(available.size.width) - 50, 0);
    tl::fitWindowToScreen(window);
    const QRect f = window.frameGeometry();
    EXPECT_EQ(makeRect(f.x(), f.y(), f.width(), f.height()),
              makeRect(available.origin.x, 0, available.size.width, 120));
}

} // namespace
