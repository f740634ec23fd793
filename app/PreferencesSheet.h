#pragma once
// The preferences sheet: what opens at start, the manual-tiles candidate numbers and the two album
// data files, with Help, Cancel and OK. TLPreferences reads and applies the values.
#include <QDialog>
#include <memory>

#include "app/TLPreferences.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

class PreferencesSheet : public QDialog {
    Q_OBJECT
public:
    PreferencesSheet(tl::TLController& controller, tl::UserDefaults& defaults, tl::TLManualTiles* manualTiles,
                     QWidget* parent = nullptr);
    ~PreferencesSheet() override;

    QComboBox* whatOpenOnStartField() const { return whatOpenOnStart_; }
    QSpinBox* bestCandidatesField() const { return bestCandidates_; }
    QSpinBox* bestCellCandidatesField() const { return bestCellCandidates_; }
    QLineEdit* iPhotoAlbumField() const { return iPhotoAlbum_; }
    QLineEdit* apertureAlbumField() const { return apertureAlbum_; }

    // showPreferencesPanel: the fields from the current values, then the sheet.
    void showPreferencesPanel();
    // OK applies, Cancel does not; both close (preferencesPanelClose).
    void preferencesPanelClose(bool apply);

private:
    void chooseAlbumFile(QLineEdit* field);

    tl::TLPreferences preferences_;
    QComboBox* whatOpenOnStart_ = nullptr;
    QSpinBox* bestCandidates_ = nullptr;
    QSpinBox* bestCellCandidates_ = nullptr;
    QLineEdit* iPhotoAlbum_ = nullptr;
    QLineEdit* apertureAlbum_ = nullptr;
};

PreferencesSheet* installPreferencesSheet(tl::TLController& controller, tl::UserDefaults& defaults,
                                          tl::TLManualTiles* manualTiles, QWidget* window);
