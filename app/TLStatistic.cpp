/*
 * Shows the tile-usage counts in a table, with the selected row's picture and description below
 * it. Opening the sheet recounts from the matrix through the model and rebuilds the table in the
 * model's row order. A table row number therefore serves as the index into the model when a
 * selection asks for its text and picture. Saving only picks the path here and leaves the writing
 * to the model. The installer connects the sheet to the controller, which opens it and supplies
 * the last saved path.
 */
#include "app/TLStatistic.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <filesystem>

#include "app/TLController.h"
#include "app/TLTableView.h"
#include "platform/desktop/FilePanels.h"
#include "platform/qt/QtPicture.h"

namespace tl {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
} // namespace

TLStatistic::TLStatistic(TLMatrix& matrix, QWidget* parent) : QDialog(parent), matrix_(matrix) {
    setObjectName("TLStatistic");
    setWindowTitle(tr("Tile Statistic"));
    setWindowModality(Qt::WindowModal);
    // Made without a parent, like the other widgets here; the layouts installed below pass them to
    // the dialog, which then deletes them.
    statHeader_ = new QLabel;
    statHeader_->setObjectName("statHeader");
    items_ = new QStandardItemModel(0, 3, this);
    items_->setHorizontalHeaderLabels({tr("Count"), tr("Name"), tr("Positions")});
    statisticTable_ = new TLTableView;
    statisticTable_->setObjectName("statisticTable");
    statisticTable_->setModel(items_);
    statisticTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    statisticTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    statisticTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    statisticTable_->verticalHeader()->hide();
    statisticTable_->horizontalHeader()->setStretchLastSection(true);
    statisticTable_->setColumnWidth(0, 60);
    statisticTable_->setColumnWidth(1, 320);
    // Connected only after setModel, which creates the selection model; setting another model
    // later would replace it and lose this connection.
    connect(statisticTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TLStatistic::tableViewSelectionDidChange);
    onePic_ = new QLabel;
    onePic_->setObjectName("onePic");
    onePic_->setFixedSize(100, 100);
    onePic_->setAlignment(Qt::AlignCenter);
    onePic_->setFrameShape(QFrame::StyledPanel);
    longDescription_ = new QLabel;
    longDescription_->setObjectName("longDescription");
    longDescription_->setWordWrap(true);
    save_ = new QPushButton(tr("Save..."));
    auto* close = new QPushButton(tr("Close"));
    connect(save_, &QPushButton::clicked, this, &TLStatistic::saveStatistic);
    connect(close, &QPushButton::clicked, this, [this] { done(0); });

    auto* detail = new QHBoxLayout;
    detail->addWidget(onePic_);
    detail->addWidget(longDescription_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(statHeader_);
    layout->addWidget(statisticTable_, 1);
    layout->addLayout(detail);
    layout->addLayout(buttons);
    resize(720, 520);
}

void TLStatistic::calculateStatistic() {
    model_.calculateStatistic(matrix_);
    statHeader_->setText(qs(model_.statHeader()));
    const auto& rows = model_.rows();
    // Going down to zero rows deletes the old items and their selection; the selection handler
    // returns early on the empty selection that results.
    items_->setRowCount(0);
    items_->setRowCount(int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const TLIPhotoFileRec& r = *rows[i].record;
        auto* count = new QStandardItem;
        // The value goes in through setData because QStandardItem's integer constructor would take
        // it as a number of child rows, not as content.
        count->setData(r.tag(), Qt::DisplayRole);
        items_->setItem(int(i), 0, count);
        items_->setItem(int(i), 1, new QStandardItem(qs(r.largerImagePath().value_or(""))));
        items_->setItem(int(i), 2, new QStandardItem(qs(r.originalPath().value_or(""))));
    }
    for (int row = 0; row < items_->rowCount(); ++row)
        for (int column = 0; column < 3; ++column) items_->item(row, column)->setEditable(false);
    onePic_->clear();
    longDescription_->clear();
}

void TLStatistic::showSheet() {
    show();
    raise();
    calculateStatistic();
}

void TLStatistic::tableViewSelectionDidChange() {
    const auto selected = statisticTable_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    const int row = selected.first().row();
    longDescription_->setText(qs(model_.longDescription(size_t(row))));
    displayImgForStat(row);
}

void TLStatistic::displayImgForStat(int row) {
    // The sign is tested before the cast, since -1 as a size_t would become a huge index.
    const PictureRef pic = row >= 0 ? model_.displayImgForStat(size_t(row)) : nullptr;
    if (!pic) {
        onePic_->clear();
        return;
    }
    const QImage image = imageFromPicture(*pic);
    // Fits the 100 x 100 label with the shape kept: 400 x 200 becomes 100 x 50, and a smaller
    // picture is enlarged.
    onePic_->setPixmap(QPixmap::fromImage(image.scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TLStatistic::saveStatistic() {
    FilePanelRequest request;
    request.title = "Save Tilvane Statistic";
    request.allowedFileTypes = {"txt"};
    request.canCreateDirectories = true;
    // The panel starts in the last path's folder when a query is set and returns a non-empty path;
    // otherwise the request's directory is left as it was.
    if (lastSavedPath_)
        if (auto last = lastSavedPath_(); last && !last->empty())
            request.directory = std::filesystem::path(*last).parent_path().string();
    const auto path = runSavePanel(request);
    if (path) model_.saveStatisticToFile(*path);
}

TLStatistic* installStatisticSheet(TLController& controller, TLMatrix& matrix, QWidget* window) {
    auto* sheet = new TLStatistic(matrix, window);
    sheet->setLastSavedPath([&controller]() -> std::optional<std::string> {
        // The outlet is read at each call, so it may be filled or replaced after installation.
        // Calling an empty std::function would throw, hence the test. The controller is captured
        // by reference and must outlive such calls.
        const auto& query = controller.outlets().lastSavedPath;
        return query ? query() : std::nullopt;
    });
    // The command holds a plain pointer to the sheet, which its parent window owns, so it must not
    // be run once that window is gone.
    controller.outlets().showStatisticPanel = [sheet] { sheet->showSheet(); };
    return sheet;
}

} // namespace tl
