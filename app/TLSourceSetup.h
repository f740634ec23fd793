#pragma once
// The source image setup without a window: the grid size, the crop rectangle's aspect and its
// adjustment when the grid changes, fitting the picture into the scroll view, opening a new or the
// project's own source picture, and Apply, which samples the crop into a new plan. The sheet
// (SourceSetupSheet) binds its fields and buttons to this class and its cropping view to the
// CroppingImageModel given here.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/crop/CroppingImageModel.h"
#include "platform/desktop/FilePanels.h"

namespace tl {

class TLMatrix;

class TLSourceSetup {
public:
    static constexpr int kDefaultGridSize = 30;
    // Grid sides are kept between 1 (no division by zero) and this, which keeps the sampling buffer sane.
    static constexpr int kMaxGridSize = 1000;
    static constexpr const char* kOpenPanelTitle = "Open Source Image for Tilvane";
    static constexpr const char* kHelpAnchor = "Sourceimagesetup";
    static const std::vector<std::string>& sourceImageTypes();  // jpg, jpeg, tif, tiff, png, gif
    // The open panel for a source picture: one file of those types, no folder creation.
    static FilePanelRequest openPanelRequest(const std::string& directory);

    TLSourceSetup(TLMatrix& matrix, CroppingImageModel& sourceImageView);

    // The view as the sheet sets it up: the configured selection, made visible.
    void awakeFromNib();

    int mosaicX() const { return mosaicX_; }
    int mosaicY() const { return mosaicY_; }
    // Store the count (clamped), give it to the crop's grid and adjust the crop sideways (X) or
    // vertically (Y) to the new aspect.
    void setMosaicX(int n);
    void setMosaicY(int n);
    bool gridHidden() const { return gridHidden_; }
    void setGridHidden(bool hidden);
    const std::optional<std::string>& lastUsedFolder() const { return lastUsedFolder_; }
    void setLastUsedFolder(std::optional<std::string> folder) { lastUsedFolder_ = std::move(folder); }

    CroppingImageModel& sourceImageView() { return view_; }

    // The crop's aspect from the grid and the tile aspect; mode 0 selects the largest crop over the
    // whole picture, 1 keeps the crop's centre and grows or shrinks it sideways, 2 vertically.
    void adjustCropAspectFor(int mode);

    // The size of the scroll view the picture is fitted into.
    void setScrollViewSize(const Size& size) { scrollViewSize_ = size; }
    // Fits the picture into the scroll view (small pictures are enlarged).
    void scaleOutputPicture();
    // After a picture was loaded into the view: fit it and select the largest crop.
    void adjustNewSourceForViewer();
    // The largest crop of the aspect over the whole picture.
    void maximizeSelection();
    // The document point the scroll view should centre after a fit.
    Point centerPointToShow() const;

    // Reads the picture at path into the view (image and name) and adjusts to it; false, with the
    // view cleared, when there is no readable picture there.
    bool loadSourceImage(const std::string& path);
    void clearSourceImage();

    // Before the sheet opens on a new source picture (the open panel or the recent sources).
    void prepareForNewSource(const std::string& path, const std::vector<std::string>& recentSources);
    // Before the sheet opens again on the project's own picture, with its stored crop.
    void prepareForReopening();

    enum class ApplyResult {
        PlanMade,  // the matrix holds the new plan
        NoPlan,    // nothing changed (no picture, or sampling refused it); the sheet closes
        StayOpen,  // the project was not to be replaced (its save question was cancelled)
    };
    // Samples the crop into a new plan. The plan replaces the project's plan and mosaic, so
    // mayReplaceProject (when given) is asked first: it offers unsaved work for saving.
    ApplyResult apply(const std::function<bool()>& mayReplaceProject);
    // The path to put at the head of the recent sources after Apply, if any.
    std::optional<std::string> sourceToRemember() const;

    static std::string folderOf(const std::string& path);

private:
    bool hasPicture() const;
    // The stored crop, turned to a bottom-left origin and clamped into the picture shown now.
    std::optional<Rect> storedCrop() const;

    TLMatrix& matrix_;
    CroppingImageModel& view_;
    int mosaicX_ = kDefaultGridSize;
    int mosaicY_ = kDefaultGridSize;
    bool gridHidden_ = false;
    std::optional<std::string> lastUsedFolder_;
    Size scrollViewSize_;
};

} // namespace tl
