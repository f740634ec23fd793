#pragma once
// TLController: the application controller of Tilvane-Video. It holds no mosaic logic (TLMatrix
// does all project and library work) and no widget: it keeps the settings, the recent lists, the
// enable state, the titles and status lines, and runs every command and question of the main
// window through the desktop interfaces (alerts, file panels, workspace). The Qt main window
// (TLMainWindow) implements TLMainWindowView, owns the QActions and forwards them here; tests drive
// the controller with a recording view and scripted alerts and panels.
//
// Panels of other parts of the application are reached through the outlets (TLPanelOutlets): a
// command whose outlet is not set is disabled, never a stub.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TLControllerEnableUI.h"
#include "app/TLDefaults.h"
#include "app/TLJobRegistry.h"
#include "engine/TLMatrix.h"
#include "engine/TLVScenarioRec.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace tl {

class TLInfinityLoopWizard;

enum class TLStatusField { statusLeft, statusTopLeft, statusLongRight, statusTopRight };

// What the controller asks of the main window.
class TLMainWindowView {
public:
    virtual ~TLMainWindowView() = default;
    virtual void setWindowTitle(const std::string& title) = 0;
    virtual void setDocumentEdited(bool edited) = 0;
    virtual void setStatus(TLStatusField field, const TLStatusText& text) = 0;
    // The enable state, a recent list or a setting changed: refresh the actions and fields.
    virtual void interfaceStateChanged() = 0;
    // The progress bar.
    virtual void progressStarted() = 0;
    virtual void progressPercent(float percent) = 0;
    virtual void progressStopped() = 0;
    virtual void progressIndefinite(bool on) = 0;
    // The window's frame in the desktop convention (origin bottom-left); nullopt without a window.
    virtual std::optional<Rect> windowFrame() const = 0;
    virtual void setWindowFrame(const Rect& frame) = 0;
    // The content size of the grid's scroll area.
    virtual Size visibleGridSize() const = 0;
    // Ends the program (the window closes, the event loop ends).
    virtual void terminate() = 0;
};

// Hooks to the panels that other parts of the application build. Each is empty until its panel
// lands; the command that needs it stays disabled meanwhile.
struct TLPanelOutlets {
    std::function<void()> showNewLibraryPanel;
    // The source setup sheet on a file (nullopt: ask for one first).
    std::function<void(const std::optional<std::string>& file)> showSourceSetupPanel;
    // The sheet again on the project's own source picture and stored crop.
    std::function<void()> showSourceSetupPanelForProject;
    std::function<void(bool forSelection)> showOutputSetupPanel;
    std::function<void(int page)> showManualTiles;  // page 0 library tiles, 1 custom image
    std::function<void()> manualTilesClose;
    std::function<void(int cellIndex)> displayManualCandidates;
    std::function<void()> showStatisticPanel;
    std::function<void(const TLPicLibRecPtr& record)> showOneTileEditor;  // nullptr: no record
    std::function<void()> showBatchJobPanel;
    std::function<void()> showInfinitLoopWizard;
    std::function<void()> showPreferencesPanel;
    std::function<void(bool shown)> showRenderingSequencePanel;
    // The output setup's queue, for the loop wizard's finish: emptied, then filled record by
    // record; showOutputSetupPanel(false) then opens the sheet on it.
    std::function<void()> clearOutputQueue;
    std::function<void(const TLVScenarioRecPtr& record)> addScenarioRecToOutputQueue;
    // The output setup's last export, for "show in file manager".
    std::function<std::optional<std::string>()> lastSavedPath;
    // Each panel writes its own keys on quit, in the controller's order; and the New Library
    // sheet's folder list (the paths of imageFoldersArray) is read and filled here.
    std::function<void(UserDefaults&)> writeOutputSetupDefaults;
    std::function<void(UserDefaults&)> writeNewLibraryDefaults;
    std::function<void(UserDefaults&)> writeManualTilesDefaults;
    std::function<std::vector<std::string>()> newLibraryImageFolders;
    std::function<void(const std::vector<std::string>& folders)> addNewLibraryImageFolders;
    // The outer frames of the two panels that keep one (outerWindowFrame in app/TLWindowFrame.h);
    // each panel restores its own at its first showing (restoreWindowFrame).
    std::function<std::optional<Rect>()> manualTilesFrame;
    std::function<std::optional<Rect>()> sequencePanelFrame;
    std::function<std::string()> lastCustomImagePath;
};

// The commands of the main window, by name: menus, the tool bar and the context menus share them.
enum class TLCommand {
    openProjFile, saveProj, saveProjAs, revertProjFile, closeProjFile,
    openLibFile, closeLibraryFile, showNewLibraryPanel, openSourceImage, showSourceSetupPanel,
    renderMosaic, eraseMosaic, stopRendering,
    fitMatrixToView, fitMatrixTo100, matrixZoomIn, matrixZoomOut,
    selectAllCells, unSelectAllCells, selectHorizontalStripes, selectVerticalStripes, selectCheckboard,
    showSelectByNumbersPanel, addVideoNoyce, removeVideoNoyce,
    showOutputSetupPanel, showOneTileViewerPanel, showPreferencesPanel, showStatisiticPanel,
    showManualTilesLibrary, showManualTilesCustom, showRenderingSequencePanel, showBatchJobPanel,
    showInfinitLoopWizard, showLastMosaicInFinder,
    helpSampleWorkflow, helpCreateLibrary, helpCreateMosaic, helpExportMosaic, helpRenderModes, helpStatistic,
    helpOutputSetup, helpMainScreen, helpPreferencesScreen, helpManualLibraryTilesScreen,
    helpManualCustomTilesScreen, helpSelectByNumbers,
    goToTilvaneHomePage, goToMainTilvaneSite, goToTilvaneVideoPage,
    quit,
};
inline constexpr int kCommandCount = int(TLCommand::quit) + 1;

// The help anchor a help command opens ("" for other commands).
const char* helpAnchorFor(TLCommand command);

class TLController {
public:
    // Registers the defaults at once, so that everything made after finds them.
    TLController(TLMatrix& matrix, UserDefaults& defaults);
    ~TLController();
    TLController(const TLController&) = delete;
    TLController& operator=(const TLController&) = delete;

    void setView(TLMainWindowView* view) { view_ = view; }
    TLPanelOutlets& outlets() { return outlets_; }
    TLMatrix& oTLMatrix() { return matrix_; }
    const TLEnableState& enableState() const { return state_; }

    // --- Jobs and the views that follow them -------------------------------------------------
    // Every long job registers here (TLJobRegistry.h); the matrix worker's render and erase are
    // registered by the controller itself.
    TLJobRegistry& jobs() { return jobs_; }
    // Any job runs: a render or erase, an export, library making, an album loader, the batch.
    // Floating panels and sheets disable their edits while this holds.
    bool isBusy() const { return state_.busy() || jobs_.busy(); }
    // Any number of views besides the main window (floating panels, sheets) follow the enable
    // state: changed() runs on the main thread after every change of it, busy and idle included;
    // the view then reads isBusy(), enableState() and isCommandEnabled(). The token removes it
    // (a view removes itself before it goes).
    using ListenerToken = int;
    ListenerToken addEnableStateListener(std::function<void()> changed);
    void removeEnableStateListener(ListenerToken token);

    // --- Life cycle ------------------------------------------------------------------------
    void defaultsRegister();
    // The interface set-up: grid, render settings, observers, defaults, first status lines.
    void awakeFromNib();
    // Sets the update feed (a setting, empty by default: no checker runs).
    void applicationWillFinishLaunching();
    // A file handed over by the desktop or the command line: tlvproj or tlvlib (extension in
    // lower case); anything else, or any file while a render runs, answers false.
    bool applicationOpenFile(const std::string& path);
    // The start-up choice.
    void onFinishLaunch();
    // Writes every setting back.
    void onQuit();
    void defaultsRead();
    void defaultsWrite();

    // --- Commands --------------------------------------------------------------------------
    bool isCommandEnabled(TLCommand command) const;
    // Runs a command (nothing when it is disabled).
    void perform(TLCommand command);
    std::string commandTitle(TLCommand command) const;

    void openProjFile();
    // The matrix's open and save, with an alert naming the file (and for a save the reason) when
    // it fails; the open project and the edited mark stay as they were.
    bool openProjFromPath(const std::string& path);
    bool saveProjToPath(const std::string& path);
    void saveProj();
    void saveProjAs();
    // True after saving, false when the panel was cancelled or the save failed.
    bool saveAsWithName(const std::string& name);
    void revertProjFile();
    void closeProjFile();
    // Before the project is replaced (closed, or a new plan made from a source picture): unsaved
    // work is offered for saving, the question's first button titled saveButton. True: go on.
    bool mayReplaceProject(const char* saveButton);
    void openLibFile();
    // False (with an alert when the file can not be read) when the library was not opened.
    bool openLibFromPath(const std::string& path);
    void closeLibraryFile();
    void renderMosaic();
    void eraseMosaic();
    void stopRendering();

    // The loop wizard's Finish: a backup copy first (when asked), the two clip tiles, the project
    // saved under its own name, and the queue holding the zoom-out and zoom-in scenarios; then the
    // output setup opens. A project never saved is saved first. False, with nothing changed past
    // what was saved, when a save panel was cancelled or a save failed: the wizard stays open.
    bool finishInfinitLoopWizard(TLInfinityLoopWizard& wizard, bool backUpProject);

    // The questions. True: go on quitting or closing.
    bool applicationShouldTerminate();
    bool windowShouldClose();
    void windowWillClose();

    // The matrix's click: status lines and manual-tile candidates.
    void userClickOnMatrix(int row, int column);
    void fitMatrixToView();
    void fitMatrixTo100();
    void matrixZoomIn();
    void matrixZoomOut();
    // The Repeat and Distance fields, at every keystroke.
    void repeatFieldChanged(const std::string& text);
    void distanceFieldChanged(const std::string& text);

    // Select by numbers: the four field values (top and left 1-based from the bottom-left cell);
    // values below 1 count as 1 and the block is cut at the grid's edges. The values are kept for
    // the next opening of the sheet.
    void selectByNumbers(int top, int left, int width, int height);
    // The sheet's four fields, kept between openings (all 0 before the first).
    struct SelectByNumbersFields {
        int top = 0, left = 0, width = 0, height = 0;
        bool operator==(const SelectByNumbersFields&) const = default;
    };
    const SelectByNumbersFields& selectByNumbersFields() const { return selectByNumbersFields_; }
    // Opening the sheet: every field below 1 becomes 1; answers what the sheet shows.
    const SelectByNumbersFields& showSelectByNumbersPanel();
    void showLastMosaicInFinder();
    // The chosen context-menu item (edits are refused while a job runs).
    bool performMenuAction(const TLMenuItem& item);
    // The context menu for a point of the grid; while a job runs every edit in it is disabled.
    TLMenuModel menuForEvent(const TLMenuEvent& event);

    // --- Recent lists -------------------------------------------------------------------------
    enum class RecentKind { projects, libraries, sources };
    const std::vector<std::string>& recentList(RecentKind kind) const;
    void addMyRecentItem(const std::string& path, RecentKind kind);
    // The Open Recent menu of a list (menuNeedsUpdate); while busy its path items are disabled.
    TLMenuModel recentMenu(RecentKind kind) const;
    void openRecent(RecentKind kind, const std::string& path);
    void clearRecentMenu(RecentKind kind);
    std::string defaultDirFor(RecentKind kind) const;
    static constexpr const char* kActionOpenRecent = "openRecentItem";
    static constexpr const char* kActionClearRecent = "clearRecentMenu";

    // --- Settings properties (setters pass the value on to the matrix) ---------------------
    float colorBlending() const { return colorBlending_; }
    void setColorBlending(float v);
    float colorCorrection() const { return colorCorrection_; }
    void setColorCorrection(float v);
    int mosaicRepeat() const { return mosaicRepeat_; }
    void setMosaicRepeat(int v);
    int mosaicDistance() const { return mosaicDistance_; }
    // Below 0 counts as 0.
    void setMosaicDistance(int v);
    bool fixAuto() const { return fixAuto_; }
    void setFixAuto(bool v);
    bool fixCustom() const { return fixCustom_; }
    void setFixCustom(bool v);
    bool invSelect() const { return invSelect_; }
    void setInvSelect(bool v);
    bool showDetails() const { return showDetails_; }
    void setShowDetails(bool v);
    int mosaicViewMode() const { return mosaicViewMode_; }
    void setMosaicViewMode(int v);
    int renderingMode() const { return renderingMode_; }
    void setRenderingMode(int v);
    float myShowGridLines() const { return myShowGridLines_; }
    void setMyShowGridLines(float v);
    float myColWidth() const { return myColWidth_; }
    void setMyColWidth(float v);
    float myRowHeight() const { return myRowHeight_; }
    void setMyRowHeight(float v);
    int myColCount() const { return myColCount_; }
    void setMyColCount(int v);
    int myRowCount() const { return myRowCount_; }
    void setMyRowCount(int v);
    int whatOpenOnStart() const { return whatOpenOnStart_; }
    void setWhatOpenOnStart(int v) { whatOpenOnStart_ = v; }
    bool useRenderingSequence() const { return matrix_.useRenderingSequence(); }
    void setUseRenderingSequence(bool v);

    // --- Interface state handlers (the notifications of the matrix and its workers) ---------
    void renderBeginUI();
    void renderEndUI();
    void afterProjectLoading();
    void displayProjectName();
    void afterLibraryLoading();
    void markAsChanged();
    void markAsSaved();
    void validateUI();
    void updateProgress(float percent);
    void procedureStarted();
    void procedureStopped();
    void procedureStartedIndefinit();
    void procedureStoppedIndefinit();

    // The texts shown now (what the view was last told).
    const TLStatusText& status(TLStatusField field) const { return status_[int(field)]; }
    const std::string& windowTitle() const { return title_; }
    bool isDocumentEdited() const { return state_.edited(); }

private:
    void setStatus(TLStatusField field, TLStatusText text);
    void refresh();
    void registerObservers();
    // Whether quitting or closing must ask about unsaved work: edits, or a mosaic never saved.
    bool hasUnsavedWork() const;
    // Asks to stop the running jobs (a render or erase, or any registered job); stops and joins
    // every one on yes. True when nothing runs any more.
    bool stopRunningJobForQuit();
    // The save-question with the given first button; 1 save, 0 cancel, -1 don't save.
    int askToSave(const char* saveButton);
    void closeProjectNow();
    void readWindowFrame();
    std::vector<std::string>& listOf(RecentKind kind);
    void openHelp(TLCommand command);
    // The file of the tile in a cell, when it exists ("" otherwise), and showing it in the file manager.
    std::string tileFileOfCell(int cellIndex) const;
    void showTileFile(const TLPicLibRec& record);
    void openAddressSetting(const char* key);

    TLMatrix& matrix_;
    UserDefaults& defaults_;
    TLMainWindowView* view_ = nullptr;
    TLPanelOutlets outlets_;
    TLEnableState state_;
    TLJobRegistry jobs_;
    TLJobRegistry::JobId renderJob_ = 0;
    std::vector<std::pair<ListenerToken, std::shared_ptr<std::function<void()>>>> listeners_;
    ListenerToken nextListener_ = 1;
    TLStatusText status_[4];
    std::string title_;

    std::vector<std::string> recentLibraries_, recentProjects_, recentSources_;
    int whatOpenOnStart_ = 0;
    float colorBlending_ = 0, colorCorrection_ = 0;
    int mosaicRepeat_ = 0, mosaicDistance_ = 0;
    bool fixAuto_ = false, fixCustom_ = false, invSelect_ = false, showDetails_ = false;
    int mosaicViewMode_ = 0, renderingMode_ = 0;
    float myRowHeight_ = 0, myColWidth_ = 0, myShowGridLines_ = 0;
    int myColCount_ = 0, myRowCount_ = 0;
    SelectByNumbersFields selectByNumbersFields_;
    // Set when the window's close was answered, so the quit that follows does not ask again.
    bool closeConfirmed_ = false;
    // The last render whose end was shown, so that an erase's end does not repeat its news.
    uint64_t seenRenderSerial_ = 0;
    bool awoken_ = false;
};

} // namespace tl
