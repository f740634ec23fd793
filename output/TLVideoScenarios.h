#pragma once
// The video scenarios of the output sheet without a window: the start and end blocks picked in the
// rectangle selector or taken from the matrix's selection, start and end swapped, the history of
// used scenarios, the export queue with its table and its selection, the editing copy of one queue
// line, the queue file and the chaining of the lines' time offsets.
//
// The queue, its lines and the history do not change while an export of the output setup runs:
// the queue writer reads its lines on its own thread, so every command that edits them does
// nothing then, and the sheet shows them disabled (queueCommandsEnabled).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/TLVScenarioRec.h"
#include "output/TLOutputSettings.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/FilePanels.h"

namespace tl {

class TLOutputSetup;

// Which four cell values the rectangle selector edits.
enum TLTimePosition : int { kVideoStart = 1, kVideoEnd = 2, kEditingStart = 3, kEditingEnd = 4 };

// What a show action asks of the selector panel: its title, the time position it edits and the
// block to preselect (none while any of the four values is unset).
struct TLRectangleSelectorRequest {
    int timePosition = 0;
    std::string title;
    std::optional<TLCellBlock> margins;
    bool operator==(const TLRectangleSelectorRequest&) const = default;
};

// The editing copy of one queue line, as the editing tab shows it.
struct TLEditingScenario {
    double editingFramesPerSecond = 0, editingInitialOffset = 0, editingBeginningDuration = 0;
    int64_t editingBeginningLeft = -1, editingBeginningBottom = -1, editingBeginningRight = -1,
            editingBeginningTop = -1;
    double editingBeginningCorrection = 0, editingBeginningBlending = 0, editingTransitionDuration = 0;
    int64_t editingTransitionSpeedType = 0;
    double editingEndingDuration = 0;
    int64_t editingEndingLeft = -1, editingEndingBottom = -1, editingEndingRight = -1, editingEndingTop = -1;
    double editingEndingCorrection = 0, editingEndingBlending = 0;

    TLCellBlock editingBeginning() const;
    TLCellBlock editingEnding() const;
    void setEditingBeginning(const TLCellBlock& b);
    void setEditingEnding(const TLCellBlock& b);
};

// The text of a rectangle value's field: the 1-based cell.
std::string eiText(int64_t value);

// The most lines a queue file or the stored queue may hold.
inline constexpr size_t kMaxQueueLines = 10000;
// The queue in archived bytes, checked as outside data: an archived array of scenario records whose
// fields are numbers (finite) and strings, at most kMaxQueueLines of them, every cell value -1 (not
// chosen) or a cell of some grid (below kMaxGridCells; not checked against the open grid, since a
// line may belong to another project). nullopt for anything else; never a part of a queue.
std::optional<std::vector<TLVScenarioRecPtr>> queueFromArchivedData(const uint8_t* data, size_t size);
// The queue file at path read through queueFromArchivedData.
std::optional<std::vector<TLVScenarioRecPtr>> readQueueFile(const std::string& path);
// Writes the archived queue to path atomically; false when the file was not written.
bool writeQueueFile(const std::string& path, const std::vector<TLVScenarioRecPtr>& queue);

// The file panels of the queue file.
FilePanelRequest saveQueuePanelRequest();
FilePanelRequest loadQueuePanelRequest();
// The alert of addSequenceToQueue for a project without a name.
AlertRequest queueProjectNotSavedAlert();
AlertRequest queueFileNotReadAlert(const std::string& path);
AlertRequest queueFileNotWrittenAlert(const std::string& path);

// The block of a matrix selection (x, y a cell, width and height in cells); none when it is empty.
std::optional<TLCellBlock> blockFromSelection(const Rect& selection);

class TLVideoScenarios {
public:
    explicit TLVideoScenarios(TLOutputSetup& setup);

    // Called when the table's rows or their texts changed.
    void setReloadTable(std::function<void()> reload) { reloadTable_ = std::move(reload); }
    // Whether the queue and history commands may run (not while an export runs).
    bool queueCommandsEnabled() const;

    // --- Rectangle selector ------------------------------------------------------------------
    TLRectangleSelectorRequest showRSBeginPanel() const { return rsRequest(kVideoStart); }
    TLRectangleSelectorRequest showRSEndPanel() const { return rsRequest(kVideoEnd); }
    TLRectangleSelectorRequest showRSEditBeginPanel() const { return rsRequest(kEditingStart); }
    TLRectangleSelectorRequest showRSEditEndPanel() const { return rsRequest(kEditingEnd); }
    TLRectangleSelectorRequest rsRequest(int timePosition) const;
    // OK: the chosen block goes into the quadruple of timePosition (any other changes nothing); 1.
    int theRectangleSelectorSheetOK(int timePosition, const TLCellBlock& chosen);
    // Cancel: nothing changes; 0.
    int theRectangleSelectorSheetCancel() const { return 0; }
    // The quadruple of a time position; nullopt for any other.
    std::optional<TLCellBlock> quadruple(int timePosition) const;

    // --- Video fields and records --------------------------------------------------------------
    void useMatrixSelectionForStart();
    void useMatrixSelectionForEnd();
    void swapStartAndEnd();
    void fillScenarioRec(TLVScenarioRec& rec) const;
    // The record into the video fields, each cell value clamped to the grid (count - 1).
    void loadScenario(const TLVScenarioRec& rec, bool withProject);

    // --- History -----------------------------------------------------------------------------
    // The index of the first element with the settings of rec (and its project when matchProjects),
    // or -1; rec is a record filled from the video fields.
    int64_t locateRec(const TLVScenarioRec& rec, const std::vector<TLVScenarioRecPtr>& list,
                      bool matchProjects) const;
    void saveSequenceToUsed();

    // --- Queue -------------------------------------------------------------------------------
    // False, with the alert, for a project without a name.
    bool addSequenceToQueue();
    void addScenarioRecToQueue(TLVScenarioRecPtr rec);
    void moveUpInQueue();
    void moveDownInQueue();
    void removeLineFromQueue();
    void clearQueue();
    bool reLoadProjectsInQueue() const;
    void setReLoadProjectsInQueue(bool on);

    // The table: its rows, their texts and its selection (-1 for none).
    size_t numberOfRowsInTableView() const;
    std::string objectValueForRow(size_t row) const;
    static constexpr int kRowHeight = 80;
    int selectedRow() const { return selectedRow_; }
    // The user's selection changed: the editing tab follows it.
    void tableViewSelectionDidChange(int row);
    bool editingTabShown() const { return editingTabShown_; }

    // --- Editing one line -----------------------------------------------------------------------
    TLEditingScenario& editing() { return editing_; }
    const TLEditingScenario& editing() const { return editing_; }
    void scatterEditingScenarioFromRec(const TLVScenarioRec& rec);
    void gatherEditingScenarioToRec(TLVScenarioRec& rec) const;
    // Refreshes the update button: true when the edited copy differs from the selected line.
    bool checkEditedRecChanged();
    bool updateScenarioRecEnabled() const { return updateScenarioRecEnabled_; }
    // Writes the edited copy into the selected line (the sheet then shows its first tab).
    void updateEditedRecChanges();

    // --- Queue file and offsets -------------------------------------------------------------------
    // Through the save and open panels; failures are alerted. True when the file was written or read.
    bool saveQueueToFile();
    bool loadQueueFromFile();
    void synchronizeAllUp();
    void synchronizeAllDown();

private:
    void reload() const;
    void selectRow(int row);

    TLOutputSetup& setup_;
    std::function<void()> reloadTable_;
    int selectedRow_ = -1;
    bool editingTabShown_ = false;
    bool updateScenarioRecEnabled_ = false;
    TLEditingScenario editing_;
};

} // namespace tl
