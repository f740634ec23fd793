/*
 * Keeps the flags that disable the main window's commands and builds the window's title and status
 * strings. A job is bracketed by renderBeginUI and renderEndUI, which share busy_ with validateUI:
 * while it is set, validateUI leaves the flags alone. After the job, validateUI has to run again
 * to match the flags to the model. The remaining functions depend only on their arguments.
 */
#include "app/TLControllerEnableUI.h"

#include <cctype>
#include <cstdlib>

namespace tl {

void TLEnableState::renderBeginUI() {
    busy_ = true;
    dsbNewLib_ = dsbOpenLib_ = dsbSource_ = dsbRender_ = dsbErase_ = dsbOpenProj_ = true;
    dsbSaveProj_ = dsbSaveProjAs_ = dsbCloseProj_ = dsbRevertProj_ = dsbCloseLib_ = dsbExport_ = true;
    dsbStop_ = false;
}

// Clears the flags without looking at the model, so Render is enabled even with no mosaic until
// validateUI follows. busy_ must already be false by then, or that call would change nothing.
void TLEnableState::renderEndUI() {
    busy_ = false;
    dsbNewLib_ = dsbOpenLib_ = dsbSource_ = dsbRender_ = dsbErase_ = dsbOpenProj_ = false;
    dsbSaveProj_ = dsbSaveProjAs_ = dsbCloseProj_ = dsbRevertProj_ = dsbCloseLib_ = dsbExport_ = false;
    dsbStop_ = true;
}

TLStatusText TLEnableState::validateUI(bool hasLibrary, bool hasMosaic) {
    if (!busy_) {
        // New Library, Open Library and Open Project need no existing model, so their flags are
        // not derived here. Revert is decided in its getter.
        dsbSource_ = dsbCloseLib_ = !hasLibrary;
        dsbRender_ = dsbErase_ = dsbCloseProj_ = dsbSaveProjAs_ = dsbSaveProj_ = dsbExport_ = !hasMosaic;
    }
    // The text is returned even while busy. Without a mosaic it is a warning, whether or not a
    // library is open.
    if (hasMosaic) return TLStatusText{kStatusPressRender, false};
    return TLStatusText{kStatusOpenSource, true};
}

std::string windowTitleFor(bool hasMosaic, int columns, int rows, const std::optional<std::string>& projectName) {
    if (!hasMosaic) return kProductWord;
    std::string name = projectName.value_or("New Project");
    // "/work/sea" gives "sea"; a name without a slash is kept whole.
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    return std::string(kApplicationName) + " - [" + std::to_string(columns) + " x " + std::to_string(rows) + "] - " +
           name;
}

std::string cellsLeftEmptyLine(int64_t count, int distance) {
    if (count < 1) return {};
    const std::string cells = count == 1 ? "1 cell was" : std::to_string(count) + " cells were";
    return cells + " left empty: there are no free candidate tiles left in the library. Please decrease Distance value (" +
           std::to_string(distance) + ") for more candidates.";
}

std::string libraryStatusLine(int64_t pictures, int ratioX, int ratioY, int sampleW, int sampleH, const std::string& path) {
    return "Library: " + std::to_string(pictures) + " pics. R:" + std::to_string(ratioX) + "x" + std::to_string(ratioY) +
           " S:" + std::to_string(sampleW) + "x" + std::to_string(sampleH) + " File: " + path;
}

TLCellClickTexts cellClickTexts(int row, int column, bool hasMosaic, bool cellIsRendered, const std::string& imageName,
                                const std::optional<TLSelectionBlock>& block) {
    TLCellClickTexts t;
    if (!hasMosaic)
        t.statusLongRight = "Image: N/A";
    else if (!cellIsRendered)
        t.statusLongRight = "No image. This cell is not rendered.";
    else
        t.statusLongRight = "Image: " + imageName;
    if (!block) {
        t.statusTopLeft = "Selected cell:";
        // Rows and columns count from 0 in the code and from 1 on screen: row 0, column 4 reads
        // "Row: 1 Col: 5".
        t.statusLeft = "Row: " + std::to_string(row + 1) + " Col: " + std::to_string(column + 1);
    } else {
        t.statusTopLeft = "Selected area:";
        t.statusLeft = "[" + std::to_string(block->top + 1) + " : " + std::to_string(block->left + 1) + "] : [" +
                       std::to_string(block->bottom + 1) + " : " + std::to_string(block->right + 1) + "]";
    }
    return t;
}

std::string QDRepeatFormatter::stringForObjectValue(int value) {
    return value < 1 ? std::string("Auto") : std::to_string(value);
}

int QDRepeatFormatter::getObjectValue(const std::string& text) {
    // The leading integer after blanks, like the platform's intValue; overflow saturates.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // The index moves past either sign, but only '-' sets negative.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        // Checking after each digit keeps v far below the limit of long long. "9999999999" yields
        // 2147483647, and with a minus sign -2147483647.
        if (v > 2147483647LL) {
            v = 2147483647LL;
            break;
        }
    }
    return int(negative ? -v : v);
}

} // namespace tl
