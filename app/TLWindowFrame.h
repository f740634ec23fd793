#pragma once
// The one place where a top-level window meets its stored frame. Frames here are outer frames
// (the title bar and borders included) in the stored bottom-left convention of the window's
// screen; placing one resizes and moves the window so that its title bar lies on the available
// screen (not under a panel or off the edge). The plain rules are in app/TLDefaults.h.
//
// The main window, manual tiles and the sequence panel keep a stored frame under their own keys
// (kMainWindowFrameKeys, kManualTilesFrameKeys, kSequencePanelFrameKeys): they call
// restoreWindowFrame once before their first showing, and hand outerWindowFrame to the controller
// (TLPanelOutlets::manualTilesFrame, sequencePanelFrame), which stores it on quit. Every other
// panel and sheet keeps no frame and calls fitWindowToScreen when it is shown.
#include <optional>

#include "app/TLDefaults.h"
#include "platform/graphics/Geometry.h"

class QWidget;

namespace tl {

class UserDefaults;

// The window's outer frame, bottom-left convention within its screen.
Rect outerWindowFrame(const QWidget& window);
// Places the window so that its outer frame is frame, shrunk and moved onto the available screen.
void placeWindowByOuterFrame(QWidget& window, const Rect& frame);
// The frame stored under keys onto the window (restoredWindowFrame's rule over its current frame);
// false, leaving the window as it is, when nothing is stored.
bool restoreWindowFrame(QWidget& window, const UserDefaults& defaults, const TLFrameKeys& keys);
// A window that keeps no frame: its outer frame shrunk and moved onto the available screen.
void fitWindowToScreen(QWidget& window);

} // namespace tl
