/*
 * Reads and sets the outer frame of a window, converting between Qt's top-left coordinates and the
 * stored bottom-left ones. Both ways of placing a window fit the frame to the available screen
 * area and end in placeTopLeftOuterFrame.
 */
#include "app/TLWindowFrame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tl {
namespace {

Rect rectOf(const QRect& r) { return makeRect(r.x(), r.y(), r.width(), r.height()); }

const QScreen* screenOf(const QWidget& window) {
    const QScreen* s = window.screen();
    return s ? s : QGuiApplication::primaryScreen();
}

// The top-left outer frame onto the window: move() places the outer frame, resize() the inside.
void placeTopLeftOuterFrame(QWidget& window, const Rect& outer) {
    const QRect inner = window.geometry(), frame = window.frameGeometry();
    // resize takes the size without title bar and borders, so their share is subtracted: if they
    // add 2 x 30, an outer frame of 900 x 700 needs an inner size of 898 x 670.
    const int extraW = std::max(0, frame.width() - inner.width());
    const int extraH = std::max(0, frame.height() - inner.height());
    window.resize(std::max(1, int(std::lround(outer.size.width)) - extraW),
                  std::max(1, int(std::lround(outer.size.height)) - extraH));
    window.move(int(std::lround(outer.origin.x)), int(std::lround(outer.origin.y)));
}

} // namespace

Rect outerWindowFrame(const QWidget& window) {
    const QScreen* s = screenOf(window);
    const Rect screen = s ? rectOf(s->geometry()) : Rect{};
    return bottomLeftFrameFromTopLeft(rectOf(window.frameGeometry()), screen);
}

void placeWindowByOuterFrame(QWidget& window, const Rect& frame) {
    const QScreen* s = screenOf(window);
    const Rect screen = s ? rectOf(s->geometry()) : Rect{};
    const Rect available = s ? rectOf(s->availableGeometry()) : Rect{};
    // The conversion uses the full screen, the fitting only its available part, and the fitting
    // must come last because it works in top-left coordinates.
    placeTopLeftOuterFrame(window, fitFrameToScreen(topLeftFrameFromBottomLeft(frame, screen), available));
}

bool restoreWindowFrame(QWidget& window, const UserDefaults& defaults, const TLFrameKeys& keys) {
    const auto frame = restoredWindowFrame(defaults, keys, outerWindowFrame(window));
    if (!frame) return false;
    placeWindowByOuterFrame(window, *frame);
    return true;
}

void fitWindowToScreen(QWidget& window) {
    const QScreen* s = screenOf(window);
    if (!s) return;
    // Both rectangles are already in top-left coordinates, so no conversion is needed.
    placeTopLeftOuterFrame(window, fitFrameToScreen(rectOf(window.frameGeometry()), rectOf(s->availableGeometry())));
}

} // namespace tl
