/*
 * Gets a source picture ready for a mosaic plan, keeping grid size, crop and display scale in
 * step. Loading puts the picture into the view, fits its scale and selects the largest crop, while
 * a change of grid reshapes the crop around where it stands. Crop and picture live in the view
 * model, and the project's stored values come from the matrix. Reopening a project's picture
 * follows a fixed order of grid, picture and stored crop, since the first two steps change the
 * crop. Applying hands picture, grid and crop to the matrix.
 */
#include "app/TLSourceSetup.h"

#include <algorithm>
#include <filesystem>

#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "platform/foundation/Log.h"

namespace tl {

const std::vector<std::string>& TLSourceSetup::sourceImageTypes() {
    static const std::vector<std::string> types{"jpg", "jpeg", "tif", "tiff", "png", "gif"};
    return types;
}

FilePanelRequest TLSourceSetup::openPanelRequest(const std::string& directory) {
    FilePanelRequest r;
    r.title = kOpenPanelTitle;
    r.allowedFileTypes = sourceImageTypes();
    r.directory = directory;
    r.canCreateDirectories = false;
    return r;
}

TLSourceSetup::TLSourceSetup(TLMatrix& matrix, CroppingImageModel& view) : matrix_(matrix), view_(view) {}

void TLSourceSetup::awakeFromNib() {
    view_.setUpFromInterface();
    view_.selRect().setVisible(true);
}

std::string TLSourceSetup::folderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

void TLSourceSetup::setMosaicX(int n) {
    // The clamp turns 0 into 1 and 5000 into 1000, so the column count cannot make the aspect
    // zero. Mode 1 then refits the crop sideways, as more or fewer columns change its width
    // against its height.
    mosaicX_ = std::clamp(n, 1, kMaxGridSize);
    view_.selRect().setNumberOfColumns(mosaicX_);
    adjustCropAspectFor(1);
}

void TLSourceSetup::setMosaicY(int n) {
    mosaicY_ = std::clamp(n, 1, kMaxGridSize);
    view_.selRect().setNumberOfRows(mosaicY_);
    adjustCropAspectFor(2);
}

void TLSourceSetup::setGridHidden(bool hidden) {
    gridHidden_ = hidden;
    view_.selRect().setGridHidden(hidden);
}

bool TLSourceSetup::hasPicture() const {
    const Size s = view_.imageSize();
    return s.width >= 1 && s.height >= 1;
}

void TLSourceSetup::adjustCropAspectFor(int mode) {
    // A tile aspect of 0 (no library) leaves the crop free.
    view_.selRect().setCropAspectRatioX(float(mosaicX_) * float(matrix_.aspectRatioX()),
                                        float(mosaicY_) * float(matrix_.aspectRatioY()));
    if (!hasPicture()) return;
    const Size S = view_.imageSize();
    const Rect c = view_.selRect().frame();
    switch (mode) {
    case 0: view_.selectMaxAtLocation(makeRect(0, 0, S.width, S.height), false); break;
    case 1: {
        // m is the smaller gap beside the crop, so widening by it on both sides stays inside the
        // picture and keeps the centre. In a picture 400 wide, a crop from 50 to 250 has gaps of
        // 50 and 150; m is 50 and the area becomes 0 to 300, still centred on 150.
        const float m = std::max(0.0f, std::min(float(c.minX()), float(S.width - c.maxX())));
        view_.selectMaxAtLocation(makeRect(c.minX() - m, c.minY(), c.size.width + 2 * m, c.size.height), false);
        break;
    }
    case 2: {
        const float m = std::max(0.0f, std::min(float(c.minY()), float(S.height - c.maxY())));
        view_.selectMaxAtLocation(makeRect(c.minX(), c.minY() - m, c.size.width, c.size.height + 2 * m), false);
        break;
    }
    default: break;
    }
}

void TLSourceSetup::scaleOutputPicture() {
    const Size s = view_.imageSize();
    // Also keeps the divisions below from meeting a zero side. The smaller ratio is taken so that
    // both sides fit: a 400 x 200 picture in an 800 x 600 view gives 2 and 3, so the scale is 2.
    if (s.width * s.height < 1) return;
    view_.setScale(float(std::min(scrollViewSize_.width / s.width, scrollViewSize_.height / s.height)));
}

Point TLSourceSetup::centerPointToShow() const {
    const Point c = view_.viewCenterPoint();
    return Point{c.x * view_.scale(), c.y * view_.scale()};
}

void TLSourceSetup::adjustNewSourceForViewer() {
    // The fit leaves the scale alone for a picture without area, so this reset keeps the previous
    // picture's scale from staying.
    view_.setScale(1.0f);
    scaleOutputPicture();
    adjustCropAspectFor(0);
}

void TLSourceSetup::maximizeSelection() {
    scaleOutputPicture();
    view_.selectMaxWithNotification(false);
}

void TLSourceSetup::clearSourceImage() {
    view_.setImage(nullptr);
    view_.setImageName(std::nullopt);
}

bool TLSourceSetup::loadSourceImage(const std::string& path) {
    auto picture = ensureARGBImage(openImageFile(path));
    if (!picture) {
        clearSourceImage();
        return false;
    }
    view_.setImage(std::move(picture));
    view_.setImageName(path);
    adjustNewSourceForViewer();
    return true;
}

void TLSourceSetup::prepareForNewSource(const std::string& path, const std::vector<std::string>& recentSources) {
    if (!recentSources.empty()) lastUsedFolder_ = folderOf(recentSources.front());
    std::error_code ec;
    // With an error code the test answers false instead of throwing, so an unreachable path clears
    // the view just as a missing one does.
    if (std::filesystem::exists(path, ec)) loadSourceImage(path); else clearSourceImage();
    const auto mosaic = matrix_.mosaicData();
    const bool hasMosaic = mosaic && !mosaic->empty();
    setMosaicX(hasMosaic ? matrix_.numberOfColumns() : kDefaultGridSize);
    setMosaicY(hasMosaic ? matrix_.numberOfRows() : kDefaultGridSize);
}

std::optional<Rect> TLSourceSetup::storedCrop() const {
    // The project keeps the crop with its origin at the top left of the picture it was made from.
    const double x = matrix_.sourceImageRecOriginX(), w = matrix_.sourceImageRecSizeWidth();
    const double h = matrix_.sourceImageRecSizeHeight();
    // Uses the height stored with the crop, as the shown picture's may differ: height 600, crop
    // height 200 and top offset 100 give y = 600 - 200 - 100 = 300.
    const double y = double(matrix_.sourceImageHeight()) - h - matrix_.sourceImageRecOriginY();
    // The file may hold another picture now: keep the part that lies inside it.
    const Rect clamped = cropRectIntersection(makeRect(x, y, w, h), makeRect(0, 0, view_.imageSize().width,
                                                                             view_.imageSize().height));
    if (clamped.isEmpty()) return std::nullopt;
    return clamped;
}

void TLSourceSetup::prepareForReopening() {
    const auto mosaic = matrix_.mosaicData();
    if (!mosaic || mosaic->empty()) {
        clearSourceImage();
        setMosaicX(kDefaultGridSize);
        setMosaicY(kDefaultGridSize);
        return;
    }
    // The grid goes first: setting it after the stored crop would refit that crop to the grid's
    // aspect.
    setMosaicX(matrix_.numberOfColumns());
    setMosaicY(matrix_.numberOfRows());
    const auto name = matrix_.sourceImageName();
    if (!name || name->empty()) return;
    std::error_code ec;
    if (!std::filesystem::exists(*name, ec) || !loadSourceImage(*name)) {
        clearSourceImage();
        return;
    }
    lastUsedFolder_ = folderOf(*name);
    // Shown exactly as stored, replacing the largest crop that loading selected.
    if (auto crop = storedCrop()) view_.selRect().setFrame(*crop);
    else logLine("TLSourceSetup: the stored crop lies outside %s; the largest crop is shown", name->c_str());
}

TLSourceSetup::ApplyResult TLSourceSetup::apply(const std::function<bool()>& mayReplaceProject) {
    if (!hasPicture()) return ApplyResult::NoPlan;
    // Asked only when there is a picture to sample, and before the matrix is changed, so a refusal
    // leaves the project as it is. An empty function counts as consent.
    if (mayReplaceProject && !mayReplaceProject()) return ApplyResult::StayOpen;
    const bool made = matrix_.makePlanFromARGBRep(*view_.image(), mosaicX_, mosaicY_, matrix_.scanSampleW(),
                                                  matrix_.scanSampleH(), view_.selRect().frame(), view_.imageName());
    return made ? ApplyResult::PlanMade : ApplyResult::NoPlan;
}

std::optional<std::string> TLSourceSetup::sourceToRemember() const {
    auto name = matrix_.sourceImageName();
    if (name && name->empty()) return std::nullopt;
    return name;
}

} // namespace tl
