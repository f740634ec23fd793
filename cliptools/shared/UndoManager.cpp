#include "cliptools/shared/UndoManager.h"

#include <utility>

namespace tl {

void UndoManager::beginUndoGrouping() { ++depth_; }

void UndoManager::endUndoGrouping() {
    if (depth_ == 0) return;
    if (--depth_ == 0) close();
}

void UndoManager::close() {
    if (open_.actions.empty()) return;
    Step step = std::move(open_);
    open_ = Step{};
    if (mode_ == Mode::Undoing) {
        redoStack_.push_back(std::move(step));
    } else {
        // A new user action makes the redo steps meaningless; a redo's own step keeps them.
        if (mode_ == Mode::Normal) redoStack_.clear();
        undoStack_.push_back(std::move(step));
    }
}

void UndoManager::registerUndo(Action action, const std::string& actionName) {
    if (open_.actions.empty()) open_.name = actionName;
    open_.actions.push_back(std::move(action));
    if (depth_ == 0) close();
}

void UndoManager::run(std::vector<Step>& from, Mode mode) {
    if (from.empty() || mode_ != Mode::Normal) return;
    Step step = std::move(from.back());
    from.pop_back();
    mode_ = mode;
    beginUndoGrouping();
    for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it) (*it)();
    // The reverse step keeps the name of the step it reverses.
    if (!open_.actions.empty()) open_.name = step.name;
    endUndoGrouping();
    mode_ = Mode::Normal;
}

void UndoManager::undo() { run(undoStack_, Mode::Undoing); }
void UndoManager::redo() { run(redoStack_, Mode::Redoing); }

void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    open_ = Step{};
}

} // namespace tl
