#pragma once
// Undo and redo of a window's edits, as steps: everything registered while one user action is
// handled is one step, undone (and redone) together, last registration first.
#include <functional>
#include <string>
#include <vector>

namespace tl {

class UndoManager {
public:
    using Action = std::function<void()>;

    // Opens and closes the step of one user action; nests (only the outer pair counts).
    void beginUndoGrouping();
    void endUndoGrouping();
    // Registers the action that reverses a change just made. Outside a grouping it is a step alone.
    // While an undo runs, registrations make up the redo step (and the other way round).
    void registerUndo(Action action, const std::string& actionName);

    bool canUndo() const { return !undoStack_.empty(); }
    bool canRedo() const { return !redoStack_.empty(); }
    std::string undoActionName() const { return canUndo() ? undoStack_.back().name : std::string(); }
    std::string redoActionName() const { return canRedo() ? redoStack_.back().name : std::string(); }
    void undo();
    void redo();
    void removeAllActions();

private:
    struct Step {
        std::string name;
        std::vector<Action> actions;
    };
    enum class Mode { Normal, Undoing, Redoing };
    void run(std::vector<Step>& from, Mode mode);
    void close();

    std::vector<Step> undoStack_;
    std::vector<Step> redoStack_;
    Step open_;
    int depth_ = 0;
    Mode mode_ = Mode::Normal;
};

// One user action's step, for the length of a scope.
class UndoGroup {
public:
    explicit UndoGroup(UndoManager& m) : m_(m) { m_.beginUndoGrouping(); }
    ~UndoGroup() { m_.endUndoGrouping(); }
    UndoGroup(const UndoGroup&) = delete;
    UndoGroup& operator=(const UndoGroup&) = delete;

private:
    UndoManager& m_;
};

} // namespace tl
