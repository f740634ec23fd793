#pragma once
// A menu as plain data: the engine says which items a menu holds and the widget layer turns them
// into real menus. Keeping it plain lets the item lists and enable rules be tested headless.
#include <string>
#include <vector>

#include "platform/graphics/Picture.h"

namespace tl {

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

    static TLMenuItem separator() {
        TLMenuItem item;
        item.isSeparator = true;
        item.enabled = false;
        return item;
    }
};

struct TLMenuModel {
    std::string title;
    std::vector<TLMenuItem> items;
};

} // namespace tl
