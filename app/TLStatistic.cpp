#include "app/TLStatistic.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <filesystem>

#include "app/TLController.h"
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
    statHeader_ = new QLabel;
    statHeader_->setObjectName("statHeader");
    statisticTable_ = new QTableWidget(0, 3);
    statisticTable_->setObjectName("statisticTable");
    statisticTable_->setHorizontalHeaderLabels({tr("Count"), tr("Name"), tr("Positions")});
    statisticTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    statisticTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    statisticTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    statisticTable_->verticalHeader()->hide();
    statisticTable_->horizontalHeader()->setStretchLastSection(true);
    statisticTable_->setColumnWidth(0, 60);
    statisticTable_->setColumnWidth(1, 320);
    connect(statisticTable_, &QTableWidget::itemSelectionChanged, this, &TLStatistic::tableViewSelectionDidChange);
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
    statisticTable_->clearContents();
    statisticTable_->setRowCount(int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const TLIPhotoFileRec& r = *rows[i].record;
        auto* count = new QTableWidgetItem;
        count->setData(Qt::DisplayRole, r.tag());
        statisticTable_->setItem(int(i), 0, count);
        statisticTable_->setItem(int(i), 1, new QTableWidgetItem(qs(r.largerImagePath().value_or(""))));
        statisticTable_->setItem(int(i), 2, new QTableWidgetItem(qs(r.originalPath().value_or(""))));
    }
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
    const PictureRef pic = row >= 0 ? model_.displayImgForStat(size_t(row)) : nullptr;
    if (!pic) {
        onePic_->clear();
        return;
    }
    const QImage image = imageFromPicture(*pic);
    onePic_->setPixmap(QPixmap::fromImage(image.scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TLStatistic::saveStatistic() {
    FilePanelRequest request;
    request.title = "Save Tilvane Statistic";
    request.allowedFileTypes = {"txt"};
    request.canCreateDirectories = true;
    if (lastSavedPath_)
        if (auto last = lastSavedPath_(); last && !last->empty())
            request.directory = std::filesystem::path(*last).parent_path().string();
    const auto path = runSavePanel(request);
    if (path) model_.saveStatisticToFile(*path);
}

TLStatistic* installStatisticSheet(TLController& controller, TLMatrix& matrix, QWidget* window) {
    auto* sheet = new TLStatistic(matrix, window);
    sheet->setLastSavedPath([&controller]() -> std::optional<std::string> {
        const auto& query = controller.outlets().lastSavedPath;
        return query ? query() : std::nullopt;
    });
    controller.outlets().showStatisticPanel = [sheet] { sheet->showSheet(); };
    return sheet;
}

} // namespace tl
