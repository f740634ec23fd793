#include "app/SourceSetupSheet.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/crop/CenteringClipView.h"
#include "app/crop/QDCroppingImageView.h"

namespace {

std::optional<std::string> fileDialogOpenPanel(QWidget* parent, const std::string& title, const std::string& folder,
                                               const std::vector<std::string>& types) {
    QStringList patterns;
    for (const auto& t : types) patterns << QStringLiteral("*.%1").arg(QString::fromStdString(t));
    QFileDialog dialog(parent, QString::fromStdString(title), QString::fromStdString(folder),
                       QObject::tr("Pictures (%1)").arg(patterns.join(' ')));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, true);  // no folder creation
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

} // namespace

SourceSetupSheet::SourceSetupSheet(tl::TLMatrix& matrix, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Source Image Setup"));
    setWindowModality(Qt::WindowModal);
    resize(760, 480);

    leftScrollView_ = new CenteringClipView;
    sourceImageView_ = new QDCroppingImageView;
    leftScrollView_->setDocumentView(sourceImageView_);
    leftScrollView_->setMinimumSize(320, 240);
    setup_ = std::make_unique<tl::TLSourceSetup>(matrix, sourceImageView_->model());
    setup_->awakeFromNib();
    sourceImageView_->setEditable(true);

    columnsField_ = new QSpinBox;
    rowsField_ = new QSpinBox;
    for (QSpinBox* field : {columnsField_, rowsField_}) {
        field->setRange(1, tl::TLSourceSetup::kMaxGridSize);
        field->setKeyboardTracking(false);
    }
    gridCheckBox_ = new QCheckBox(tr("Hide grid"));
    auto* openButton = new QPushButton(tr("Open Image..."));
    auto* maximizeButton = new QPushButton(tr("Maximize"));
    auto* helpButton = new QPushButton(tr("Help"));
    cancelButton_ = new QPushButton(tr("Cancel"));
    applyButton_ = new QPushButton(tr("Apply"));
    applyButton_->setDefault(true);

    auto* fields = new QFormLayout;
    fields->addRow(tr("Columns:"), columnsField_);
    fields->addRow(tr("Rows:"), rowsField_);
    auto* side = new QVBoxLayout;
    side->addLayout(fields);
    side->addWidget(gridCheckBox_);
    side->addSpacing(12);
    side->addWidget(openButton);
    side->addWidget(maximizeButton);
    side->addStretch(1);
    side->addWidget(helpButton);
    auto* top = new QHBoxLayout;
    top->addWidget(leftScrollView_, 1);
    top->addLayout(side);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(applyButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    resizeTimer_ = new QTimer(this);
    resizeTimer_->setSingleShot(true);
    resizeTimer_->setInterval(150);
    connect(resizeTimer_, &QTimer::timeout, sourceImageView_, &QDCroppingImageView::viewDidEndLiveResize);

    connect(columnsField_, &QSpinBox::valueChanged, this, [this](int n) {
        setup_->setMosaicX(n);
        syncFromModel();
    });
    connect(rowsField_, &QSpinBox::valueChanged, this, [this](int n) {
        setup_->setMosaicY(n);
        syncFromModel();
    });
    connect(gridCheckBox_, &QCheckBox::toggled, this, [this](bool hidden) {
        setup_->setGridHidden(hidden);
        sourceImageView_->update();
    });
    connect(openButton, &QPushButton::clicked, this, &SourceSetupSheet::loadSourceImage);
    connect(maximizeButton, &QPushButton::clicked, this, &SourceSetupSheet::maximizeSelection);
    connect(helpButton, &QPushButton::clicked, this,
            [this] { emit helpRequested(QString::fromLatin1(tl::TLSourceSetup::kHelpAnchor)); });
    connect(cancelButton_, &QPushButton::clicked, this, &SourceSetupSheet::cancel);
    connect(applyButton_, &QPushButton::clicked, this, &SourceSetupSheet::applyAndClose);
    // A picture dropped on the view is fitted and gets the largest crop.
    connect(sourceImageView_, &QDCroppingImageView::imageLoaded, this, [this] {
        setup_->adjustNewSourceForViewer();
        syncFromModel();
    });
    connect(sourceImageView_, &QDCroppingImageView::liveResizeEnded, this, &SourceSetupSheet::fitAfterResize);

    openPanel_ = [this](const std::string& title, const std::string& folder, const std::vector<std::string>& types) {
        return fileDialogOpenPanel(this, title, folder, types);
    };
    syncFromModel();
}

SourceSetupSheet::~SourceSetupSheet() = default;

void SourceSetupSheet::syncFromModel() {
    const QSize room = leftScrollView_->maximumViewportSize();
    setup_->setScrollViewSize({double(room.width()), double(room.height())});
    const tl::Size doc = sourceImageView_->model().documentSize();
    sourceImageView_->resize(std::max(1, int(std::lround(doc.width))), std::max(1, int(std::lround(doc.height))));
    leftScrollView_->documentSizeChanged();
    leftScrollView_->setCenterPoint(setup_->centerPointToShow());
    for (auto [field, value] : {std::pair{columnsField_, setup_->mosaicX()}, {rowsField_, setup_->mosaicY()}}) {
        const QSignalBlocker block(field);
        field->setValue(value);
    }
    {
        const QSignalBlocker block(gridCheckBox_);
        gridCheckBox_->setChecked(setup_->gridHidden());
    }
    sourceImageView_->update();
}

void SourceSetupSheet::fitAfterResize() {
    const QSize room = leftScrollView_->maximumViewportSize();
    setup_->setScrollViewSize({double(room.width()), double(room.height())});
    setup_->scaleOutputPicture();
    syncFromModel();
}

void SourceSetupSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    resizeTimer_->start();  // the live resize ends when no resize came for a moment
}

void SourceSetupSheet::showWithFile(const std::string& path, const std::vector<std::string>& recentSources) {
    layout()->activate();  // the scroll view's size for the fit
    setup_->prepareForNewSource(path, recentSources);
    syncFromModel();
    open();
}

void SourceSetupSheet::showForProject() {
    layout()->activate();
    setup_->prepareForReopening();
    syncFromModel();
    open();
}

void SourceSetupSheet::loadSourceImage() {
    const auto path = openPanel_(tl::TLSourceSetup::kOpenPanelTitle, setup_->lastUsedFolder().value_or(""),
                                 tl::TLSourceSetup::sourceImageTypes());
    if (!path) return;
    setup_->loadSourceImage(*path);
    syncFromModel();
}

void SourceSetupSheet::maximizeSelection() {
    setup_->maximizeSelection();
    syncFromModel();
}

void SourceSetupSheet::applyAndClose() {
    const bool edited = projectEdited_ && projectEdited_();
    const auto result = setup_->apply(edited, saveProject_);
    if (result == tl::TLSourceSetup::ApplyResult::StayOpen) return;
    done(0);
    if (result == tl::TLSourceSetup::ApplyResult::PlanMade) {
        if (auto name = setup_->sourceToRemember()) emit planMade(QString::fromStdString(*name));
    }
}

void SourceSetupSheet::cancel() {
    done(0);
}
