#pragma once
// The output setup without a window: the settings of TLOutputSettings read from and written to the
// user defaults, the opening of the sheet, the export actions (a save panel, the settings pushed
// into the matrix, a writer started on the matrix's worker), and the state that the writers'
// progress notifications drive. The sheet (OutputSetupSheet) binds its controls to this class.
//
// An export counts as done only when its writer has ended with success: then lastSavedPath names
// the file or folder. A writer that ends in failure is reported with an alert that gives the
// likely reason; a stop that the user asked for is no failure.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/TLVScenarioRec.h"
#include "output/TLExportActions.h"
#include "output/TLOutputSettings.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/FilePanels.h"
#include "platform/foundation/NotificationCenter.h"

namespace tl {

class TLMatrix;
class UserDefaults;

// The stored keys of the output setup.
namespace outputkeys {
inline constexpr const char* kLastSavedPath = "TLLastSavedPath";
inline constexpr const char* kLastUsedQueueArray = "TLVLastUsedQueueArray";
inline constexpr const char* kLastUsedScenariosArray = "TLLastUsedScenariosArray";
inline constexpr const char* kAddTextCaptionCheckbox = "TLVAddTextCaptionCheckbox";
inline constexpr const char* kTextCaptionText = "TLVTextCaptionText";
} // namespace outputkeys

// The menu of the transition type, in the order of the speed type codes.
const std::vector<std::string>& transitionTypeTitles();

// The save panel of an export: its title and one type, folders may be made, starting in the folder
// of the last export.
FilePanelRequest exportPanelRequest(const TLExportPanel& panel, const std::string& lastSavedPath);
// What a frame sequence named typedName wrote that the file manager can show: its first frame, or
// the frames' folder.
std::string writtenSequencePath(const std::string& typedName);

// The alert of a writer that ended in failure, with the likely reason: a missing or unwritable
// folder, else the disk or the size.
AlertRequest exportFailedAlert(const std::string& path);
// The alert when the writer could not start because another job still runs.
AlertRequest exportBusyAlert();

class TLOutputSetup {
public:
    // Reads the stored settings through the setters and observes the writers' notifications; the
    // queue export stores its queue in defaults.
    TLOutputSetup(TLMatrix& matrix, UserDefaults& defaults);
    ~TLOutputSetup();
    TLOutputSetup(const TLOutputSetup&) = delete;
    TLOutputSetup& operator=(const TLOutputSetup&) = delete;

    TLOutputSettings& settings() { return settings_; }
    const TLOutputSettings& settings() const { return settings_; }
    TLMatrix& matrix() { return matrix_; }

    void readDefaults(const UserDefaults& defaults);
    // The keys written on quit (the last saved path is the controller's to write).
    void writeDefaults(UserDefaults& defaults) const;

    // Whether the main window shows unsaved changes (the queue export refuses then).
    void setDocumentEditedQuery(std::function<bool()> query) { documentEdited_ = std::move(query); }
    // Called after every change of the state below (progress, enable flags, captions, lists).
    void setStateChanged(std::function<void()> changed) { stateChanged_ = std::move(changed); }

    // --- Opening the sheet ------------------------------------------------------------------
    // The grid of the matrix, the correction captions, the sizes validated; selected-only off, or
    // on for the selection variant when the matrix has a selected block.
    void prepareToShow(bool forSelection);
    bool exportSelectedCheckerHidden() const { return exportSelectedCheckerHidden_; }
    void setExportSelectedCheckerHidden(bool hidden) { exportSelectedCheckerHidden_ = hidden; }
    const TLOutputSettings::CorrectionCaptions& correctionCaptions() const { return correctionCaptions_; }
    void displayCorrectionCaptions();

    // Forwarded to the matrix: the still writer draws a row and column caption on every tile.
    bool addRowColCaptions() const;
    void setAddRowColCaptions(bool on);

    // --- The export actions (true when a writer started) -------------------------------------
    bool exportJPEGProcedure();
    // The still export in the format chosen on the sheet.
    bool exportToFileProcedure_old_2();
    // One frame of the whole grid, or of the selected block in selected-only mode.
    bool exportToFileProcedure();
    // The scenario the sheet's video fields describe, as numbered frames.
    bool exportToMovieSequence();
    // Every line of the export queue into one frame folder. An empty queue makes the folder and
    // is done at once.
    bool exportToMovieQueue();
    // Whether "Export Queue..." can run: the queue has lines and no export runs.
    bool canExportQueue() const { return !activeQueue_.empty() && running_ == Running::none; }
    // The stop buttons: the writer ends after the frame or cell it is at.
    void stopExport();
    // Reveals the last export in the file manager.
    void showOutputInFinder();

    // --- Lists -------------------------------------------------------------------------------
    std::vector<TLVScenarioRecPtr>& usedScenarios() { return usedScenarios_; }
    std::vector<TLVScenarioRecPtr>& activeQueue() { return activeQueue_; }
    // The queue's editing from outside the sheet (the loop wizard's finish): both tell the sheet.
    void clearQueue();
    void addScenarioRecToQueue(const TLVScenarioRecPtr& record);
    bool reLoadProjectsInQueue() const { return settings_.video().reLoadProjectsInQueue; }
    void setReLoadProjectsInQueue(bool on) { settings_.video().reLoadProjectsInQueue = on; }

    const std::string& lastSavedPath() const { return settings_.lastSavedPath(); }
    void setLastSavedPath(std::string path) { settings_.setLastSavedPath(std::move(path)); }

    // --- What the writers' notifications drive ------------------------------------------------
    struct Progress {
        bool exportShown = false;  // still-image (or one frame's) progress bar
        bool exportIndeterminate = false;
        float exportValue = 0;
        bool movieShown = false;  // frame-sequence bar and its frame counter
        float movieValue = 0;
        std::string movieText;
    };
    const Progress& progress() const { return progress_; }
    // The last export's outcome for the sheet's status line ("" before the first): done (with the
    // file), stopped or failed.
    const std::string& exportOutcome() const { return exportOutcome_; }
    bool uiDisableSizeCtrs() const { return settings_.uiDisableSizeCtrs(); }
    bool uiDisableSaveBtns() const { return uiDisableSaveBtns_; }
    bool uiDisableCloseBtns() const { return uiDisableCloseBtns_; }
    bool uiEnableStopBtns() const { return uiEnableStopBtns_; }
    bool uiEnableFinderBtns() const { return uiEnableFinderBtns_; }
    // Whether an export started here has not ended yet.
    bool exportRunning() const { return running_ != Running::none; }

    // The handlers, public so that tests can drive them without a writer.
    void exportStarted();
    void updateExportProgress(float percent);
    void exportStopped();
    void exportStartedIndefinit();
    void exportStoppedIndefinit();
    void exportMovieStarted();
    void updateExportMovieProgress(float percent);
    void updateProgressText(const std::string& text);
    void exportMovieStopped();

private:
    enum class Running { none, still, sequence, queue };
    bool exportStill(const TLExportPanel& panel);
    // Algorithms of the settings push: grid lines, borders, colours; video actions also the frame format.
    void pushSettings(bool video);
    // Records the started writer, or alerts when it could not start.
    bool began(bool started, Running kind, const std::string& path, size_t segments = 0);
    // The writer's end: success sets lastSavedPath; a failure that was not a stop is shown.
    void exportEnded();
    void changed() const;
    void observe(const char* name, std::function<void(const Notification&)> handler);

    TLMatrix& matrix_;
    UserDefaults& defaults_;
    TLOutputSettings settings_;
    std::vector<TLVScenarioRecPtr> usedScenarios_, activeQueue_;
    TLOutputSettings::CorrectionCaptions correctionCaptions_;
    bool exportSelectedCheckerHidden_ = false;
    bool uiDisableSaveBtns_ = false, uiDisableCloseBtns_ = false, uiEnableStopBtns_ = false,
         uiEnableFinderBtns_ = false;
    Progress progress_;
    std::function<bool()> documentEdited_;
    std::function<void()> stateChanged_;

    // The export that runs: its kind, its path, the queue lines left to end, and whether the user
    // stopped it.
    Running running_ = Running::none;
    std::string exportOutcome_;
    std::string runningPath_;
    size_t segmentsLeft_ = 0;
    bool stopAsked_ = false;
    std::vector<NotificationCenter::ObserverId> observers_;
};

} // namespace tl
