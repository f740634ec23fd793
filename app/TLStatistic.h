#pragma once
// The tile-usage statistic sheet: the header line, the list of pictures (count, name, positions),
// the selected row's picture and description, and Save. TLStatisticModel computes and writes.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "app/TLStatisticModel.h"

class QLabel;
class QPushButton;
class QStandardItemModel;

namespace tl {

class TLController;
class TLMatrix;
class TLTableView;

class TLStatistic : public QDialog {
    Q_OBJECT
public:
    TLStatistic(TLMatrix& matrix, QWidget* parent = nullptr);

    TLStatisticModel& model() { return model_; }
    TLTableView* statisticTable() const { return statisticTable_; }
    QStandardItemModel* statisticItems() const { return items_; }
    QLabel* onePic() const { return onePic_; }
    QLabel* longDescription() const { return longDescription_; }
    QLabel* statHeaderLabel() const { return statHeader_; }
    QPushButton* saveButton() const { return save_; }

    // The output setup's last export, where the save panel starts.
    void setLastSavedPath(std::function<std::optional<std::string>()> query) { lastSavedPath_ = std::move(query); }

    // Recomputes from the matrix and refills the list.
    void calculateStatistic();
    void showSheet();
    void displayImgForStat(int row);
    void saveStatistic();

private:
    void tableViewSelectionDidChange();

    TLMatrix& matrix_;
    TLStatisticModel model_;
    QLabel* statHeader_ = nullptr;
    TLTableView* statisticTable_ = nullptr;
    QStandardItemModel* items_ = nullptr;
    QLabel* onePic_ = nullptr;
    QLabel* longDescription_ = nullptr;
    QPushButton* save_ = nullptr;
    std::function<std::optional<std::string>()> lastSavedPath_;
};

// Makes the sheet on the main window and gives the controller the Tile Statistic command.
TLStatistic* installStatisticSheet(TLController& controller, TLMatrix& matrix, QWidget* window);

} // namespace tl
