#pragma once
// A menu as plain data: the engine says which items a menu holds and the widget layer turns them
// into real menus. Keeping it plain lets the item lists and enable rules be tested headless.
//
// A context menu is asked for with a TLMenuEvent (where the mouse went down and which modifier
// keys were held). An item marked isAlternate stands in for the item before it while the extra
// modifiers of its mask are held (Option on the cell menu's erase item): the widget shows
// shownItems(flags) and asks again when the modifiers change, and sends the chosen item back to
// the owner of the menu (TLMatrix::performMenuAction).
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Picture.h"

namespace tl {

// Modifier keys of an event and of an item's key-equivalent mask.
enum TLModifierFlags : unsigned {
    kTLShiftKeyMask = 1u << 0,
    kTLControlKeyMask = 1u << 1,
    kTLAlternateKeyMask = 1u << 2,  // Option / Alt
    kTLCommandKeyMask = 1u << 3,
};

// A mouse event that opens a context menu.
struct TLMenuEvent {
    Point locationInView;  // view coordinates, origin at the bottom-left corner
    unsigned modifierFlags = 0;
};

struct TLMenuItem {
    std::string title;
    int tag = 0;
    bool enabled = true;
    // Which operation the item sends, by name; empty for an item without action (a caption).
    std::string action;
    // Shown instead of the title when not empty (several lines allowed).
    std::string attributedTitle;
    PictureRef image;
    bool isSeparator = false;
    std::string keyEquivalent;
    unsigned keyEquivalentModifierMask = 0;
    // Replaces the item before it while the modifiers its mask adds to that item's are held.
    bool isAlternate = false;

    static TLMenuItem separator() {
        TLMenuItem item;
        item.isSeparator = true;
        item.enabled = false;
        return item;
    }
    // An item without action: shown, but cannot be chosen.
    static TLMenuItem caption(std::string title, std::string attributedTitle = {}) {
        TLMenuItem item;
        item.title = std::move(title);
        item.attributedTitle = std::move(attributedTitle);
        item.enabled = false;
        return item;
    }
};

struct TLMenuModel {
    std::string title;
    std::vector<TLMenuItem> items;

    // The items as the menu shows them while modifierFlags are held: each alternate takes the
    // place of the item before it when the held flags include every modifier its mask adds.
    std::vector<TLMenuItem> shownItems(unsigned modifierFlags) const {
        std::vector<TLMenuItem> shown;
        for (size_t i = 0; i < items.size(); ++i) {
            const TLMenuItem& item = items[i];
            if (!item.isAlternate || i == 0) {
                shown.push_back(item);
                continue;
            }
            const unsigned extra = item.keyEquivalentModifierMask & ~items[i - 1].keyEquivalentModifierMask;
            if (extra != 0 && (modifierFlags & extra) == extra) shown.back() = item;
        }
        return shown;
    }
};

} // namespace tl
