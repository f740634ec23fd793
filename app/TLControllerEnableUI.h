#pragma once
// The main window's enable rules, title and status texts, without a window: TLController asks this
// object and the widgets only show what it says. YES in a dsb flag disables its command.
//
// Three states follow from the model (no library; library without mosaic; library with mosaic); a
// render or erase overlays a fourth in which only Stop is available. While that job runs nothing
// here re-enables a command that changes the model, whatever validateUI is told: the worker shares
// the model with the main thread, so every entry point that edits it (menus, recent lists, files
// from the desktop, select by numbers, context-menu edits) stays off until the job has ended.
#include <cstdint>
#include <optional>
#include <string>

namespace tl {

// One status line: the text and whether it is a warning (drawn red).
struct TLStatusText {
    std::string text;
    bool warning = false;
    bool operator==(const TLStatusText&) const = default;
};

class TLEnableState {
public:
    bool dsbNewLib() const { return dsbNewLib_; }
    void setDsbNewLib(bool v) { dsbNewLib_ = v; }
    bool dsbOpenLib() const { return dsbOpenLib_; }
    void setDsbOpenLib(bool v) { dsbOpenLib_ = v; }
    bool dsbSource() const { return dsbSource_; }
    void setDsbSource(bool v) { dsbSource_ = v; }
    bool dsbRender() const { return dsbRender_; }
    void setDsbRender(bool v) { dsbRender_ = v; }
    bool dsbErase() const { return dsbErase_; }
    void setDsbErase(bool v) { dsbErase_ = v; }
    bool dsbStop() const { return dsbStop_; }
    void setDsbStop(bool v) { dsbStop_ = v; }
    bool dsbOpenProj() const { return dsbOpenProj_; }
    void setDsbOpenProj(bool v) { dsbOpenProj_ = v; }
    // Also YES when the window is not marked edited while the project has a file: Save is there
    // for unsaved changes and for a project never saved.
    bool dsbSaveProj() const { return dsbSaveProj_ || (!edited_ && hasProjectPath_); }
    void setDsbSaveProj(bool v) { dsbSaveProj_ = v; }
    bool dsbSaveProjAs() const { return dsbSaveProjAs_; }
    void setDsbSaveProjAs(bool v) { dsbSaveProjAs_ = v; }
    bool dsbCloseProj() const { return dsbCloseProj_; }
    void setDsbCloseProj(bool v) { dsbCloseProj_ = v; }
    // Also YES without a project file or without edits: Revert is for a saved project with changes.
    bool dsbRevertProj() const { return dsbRevertProj_ || !hasProjectPath_ || !edited_; }
    void setDsbRevertProj(bool v) { dsbRevertProj_ = v; }
    bool dsbCloseLib() const { return dsbCloseLib_; }
    void setDsbCloseLib(bool v) { dsbCloseLib_ = v; }
    bool dsbExport() const { return dsbExport_; }
    void setDsbExport(bool v) { dsbExport_ = v; }
    // Set by nothing: the controls they serve stay enabled.
    bool dsbColorCorrectUI() const { return dsbColorCorrectUI_; }
    void setDsbColorCorrectUI(bool v) { dsbColorCorrectUI_ = v; }
    bool dsbDistanceUI() const { return dsbDistanceUI_; }
    void setDsbDistanceUI(bool v) { dsbDistanceUI_ = v; }
    bool dsbRepeatUI() const { return dsbRepeatUI_; }
    void setDsbRepeatUI(bool v) { dsbRepeatUI_ = v; }

    // What the computed getters read.
    bool edited() const { return edited_; }
    void setEdited(bool v) { edited_ = v; }
    bool hasProjectPath() const { return hasProjectPath_; }
    void setHasProjectPath(bool v) { hasProjectPath_ = v; }

    // A render or erase runs (between renderBeginUI and renderEndUI).
    bool busy() const { return busy_; }
    // Every other command that changes the model (recent lists, desktop files, select by numbers,
    // selection commands, context-menu edits, manual tiles, noise): off while busy.
    bool dsbModelEdits() const { return busy_; }

    // Only Stop stays available.
    void renderBeginUI();
    // Every command back on but Stop; the caller then runs validateUI.
    void renderEndUI();
    // The three model states. Ignored while busy, so a notification posted by a job on its way
    // cannot re-enable what the job's model needs untouched. Answers the long status line.
    TLStatusText validateUI(bool hasLibrary, bool hasMosaic);

private:
    bool dsbNewLib_ = false, dsbOpenLib_ = false, dsbSource_ = false, dsbRender_ = false, dsbErase_ = false;
    bool dsbStop_ = false, dsbOpenProj_ = false, dsbSaveProj_ = false, dsbSaveProjAs_ = false;
    bool dsbCloseProj_ = false, dsbRevertProj_ = false, dsbCloseLib_ = false, dsbExport_ = false;
    bool dsbColorCorrectUI_ = false, dsbDistanceUI_ = false, dsbRepeatUI_ = false;
    bool edited_ = false;
    bool hasProjectPath_ = false;
    bool busy_ = false;
};

// --- Texts ------------------------------------------------------------------------------------

inline constexpr const char* kStatusPressRender = "Project created or opened. Please press Render button to render project mosaic";
inline constexpr const char* kStatusOpenSource = "Please open source image and create a new project";
inline constexpr const char* kStatusPressExport = "Please press Export button to save mosaic into an image file";
inline constexpr const char* kStatusNoLibrary = "Library: Not Opened. Please open existed library or create a new one.";
inline constexpr const char* kApplicationName = "Tilvane-Video";
inline constexpr const char* kProductWord = "Tilvane";

// "Tilvane-Video - [C x R] - Name" with a mosaic (the last path component of the project file, or
// "New Project"); "Tilvane" without one.
std::string windowTitleFor(bool hasMosaic, int columns, int rows, const std::optional<std::string>& projectName);

// After a render that left cells without a tile (the Distance or Repeat rule used every free one):
// the count and the hint of the cell menu. Empty for none.
std::string cellsLeftEmptyLine(int64_t count, int distance);

// "Library: %d pics. R:%dx%d S:%dx%d File: %@".
std::string libraryStatusLine(int64_t pictures, int ratioX, int ratioY, int sampleW, int sampleH, const std::string& path);

// What a click on cell (row, column) writes: the top-left caption, the line under it, and the
// long right line.
struct TLCellClickTexts {
    std::string statusTopLeft;
    std::string statusLeft;
    std::string statusLongRight;
};
struct TLSelectionBlock {
    int64_t top = 0, left = 0, right = 0, bottom = 0;
};
// hasMosaic: whether a mosaic exists; cellIsRendered: whether the clicked cell holds a picture
// (a library tile or a picture from outside, with a name); block: the selection of two or more.
TLCellClickTexts cellClickTexts(int row, int column, bool hasMosaic, bool cellIsRendered, const std::string& imageName,
                                const std::optional<TLSelectionBlock>& block);

// The Repeat field's formatter: "Auto" for values below 1, else the number; parsing takes the
// leading integer (so "Auto" and text without digits read 0) and always succeeds.
struct QDRepeatFormatter {
    static std::string stringForObjectValue(int value);
    static int getObjectValue(const std::string& text);
};

} // namespace tl
