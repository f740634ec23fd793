/*
 * Edits five preference values in a window-modal dialog, with a TLPreferences member as the place
 * they are read from and written to. showPreferencesPanel copies the current values into the
 * fields on every opening, and preferencesPanelClose gathers the fields into one
 * TLPreferenceValues and applies it on OK. In between, edits live only in the widgets, so Cancel
 * has nothing to undo. installPreferencesSheet ties the sheet to the controller's outlet, through
 * which it is opened.
 */
#include "app/PreferencesSheet.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/TLController.h"
#include "app/TLWindowFrame.h"
#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"

PreferencesSheet::PreferencesSheet(tl::TLController& controller, tl::UserDefaults& defaults,
                                   tl::TLManualTiles* manualTiles, QWidget* parent)
    : QDialog(parent), preferences_(controller, defaults, manualTiles) {
    setWindowTitle(tr("Preferences"));
    setWindowModality(Qt::WindowModal);

    whatOpenOnStart_ = new QComboBox;
    // The preference value is the index in this list, so 2 means the third choice. Reordering the
    // choices changes what a given number selects.
    for (const char* choice : tl::TLPreferences::kStartChoices) whatOpenOnStart_->addItem(tr(choice));
    bestCandidates_ = new QSpinBox;
    bestCellCandidates_ = new QSpinBox;
    // setValue clamps to this range as well: a current value of 0 would show as 1, and OK would
    // then apply 1.
    for (QSpinBox* field : {bestCandidates_, bestCellCandidates_}) field->setRange(1, tl::TLPreferences::kMaxCandidates);
    iPhotoAlbum_ = new QLineEdit;
    apertureAlbum_ = new QLineEdit;
    auto albumRow = [this](QLineEdit* field) {
        auto* row = new QHBoxLayout;
        auto* choose = new QPushButton(tr("Choose..."));
        // Push buttons in a dialog are auto-default and would take Enter over from OK while they
        // have the focus.
        choose->setAutoDefault(false);
        connect(choose, &QPushButton::clicked, this, [this, field] { chooseAlbumFile(field); });
        row->addWidget(field, 1);
        row->addWidget(choose);
        return row;
    };

    auto* form = new QFormLayout;
    form->addRow(tr("At start open:"), whatOpenOnStart_);
    form->addRow(tr("Library tiles to list:"), bestCandidates_);
    form->addRow(tr("Cells to list for a custom image:"), bestCellCandidates_);
    form->addRow(tr("Photo library album data file:"), albumRow(iPhotoAlbum_));
    form->addRow(tr("Photo archive album data file:"), albumRow(apertureAlbum_));

    auto* help = new QPushButton(tr("Help"));
    auto* cancel = new QPushButton(tr("Cancel"));
    auto* ok = new QPushButton(tr("OK"));
    help->setAutoDefault(false);
    cancel->setAutoDefault(false);
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(help);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    // The widgets above were made without a parent. Adding the filled layouts to the dialog's own
    // layout makes them its children, so it deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    // The height comes from the finished layout, so this must follow the last addLayout.
    resize(560, sizeHint().height());

    connect(help, &QPushButton::clicked, this, [] { tl::workspace()->openHelpAnchor(tl::TLPreferences::kHelpAnchor); });
    connect(cancel, &QPushButton::clicked, this, [this] { preferencesPanelClose(false); });
    connect(ok, &QPushButton::clicked, this, [this] { preferencesPanelClose(true); });
}

PreferencesSheet::~PreferencesSheet() = default;

void PreferencesSheet::showPreferencesPanel() {
    const tl::TLPreferenceValues v = preferences_.current();
    whatOpenOnStart_->setCurrentIndex(v.whatOpenOnStart);
    bestCandidates_->setValue(v.bestCandidatesNumber);
    bestCellCandidates_->setValue(v.bestCellCandidatesNumber);
    iPhotoAlbum_->setText(QString::fromStdString(v.iPhotoAlbumDataFile));
    apertureAlbum_->setText(QString::fromStdString(v.apertureAlbumDataFile));
    // open() returns at once, so the next line fits a sheet that is already showing.
    open();
    tl::fitWindowToScreen(*this);
}

void PreferencesSheet::preferencesPanelClose(bool apply) {
    if (apply) {
        tl::TLPreferenceValues v;
        v.whatOpenOnStart = whatOpenOnStart_->currentIndex();
        v.bestCandidatesNumber = bestCandidates_->value();
        v.bestCellCandidatesNumber = bestCellCandidates_->value();
        v.iPhotoAlbumDataFile = iPhotoAlbum_->text().trimmed().toStdString();
        v.apertureAlbumDataFile = apertureAlbum_->text().trimmed().toStdString();
        preferences_.apply(v);
    }
    // OK and Cancel both end with result 0, which is QDialog's Rejected; the result code does not
    // tell them apart.
    done(0);
}

void PreferencesSheet::chooseAlbumFile(QLineEdit* field) {
    tl::FilePanelRequest r;
    r.title = "Choose Album Data File";
    r.allowedFileTypes = {"xml"};
    // A panel closed without a choice leaves the text as it was.
    if (auto path = tl::runOpenPanel(r)) field->setText(QString::fromStdString(*path));
}

PreferencesSheet* installPreferencesSheet(tl::TLController& controller, tl::UserDefaults& defaults,
                                          tl::TLManualTiles* manualTiles, QWidget* window) {
    auto* sheet = new PreferencesSheet(controller, defaults, manualTiles, window);
    // The outlet keeps a bare pointer to a child of the window, so it must not be called once the
    // window is gone.
    controller.outlets().showPreferencesPanel = [sheet] { sheet->showPreferencesPanel(); };
    return sheet;
}
