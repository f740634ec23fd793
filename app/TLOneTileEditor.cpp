/*
 * Opens one mosaic cell's record, previews frames of its clip and, on Apply, cuts a new tile from
 * the chosen frame into the matrix. The timeline holds the frame number: slider, step and
 * fine-tune calls change it and mark a frame as pending, and showPendingFrame turns that into one
 * decode through the frame source. Choosing another clip restarts the timeline and the preview,
 * still without touching the matrix. applyChanges makes its own picture from the timeline's frame
 * number, so showTileImage must have opened a record first. A separate path fits a still picture
 * and its selection into the cropping view.
 */
#include "app/TLOneTileEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/TLDefaults.h"
#include "app/TLManualTiles.h"
#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "engine/clips/TLTilePictures.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace tl {

namespace onetile {

std::string fullSizeText(int width, int height) {
    char text[64];
    std::snprintf(text, sizeof text, "Full Size %d x %d pixels", width, height);
    return text;
}

// Only the last extension counts and the disk is not read: "a/B.TLVCLP" passes, "b.tlframes.bak"
// does not. The list must agree with allowedFileTypes in openPanelRequest.
bool isClipPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // Taking unsigned char matters: std::tolower is undefined for negative values, which bytes of
    // a non-ASCII name can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".tlvclp" || ext == ".tlframes";
}

} // namespace onetile

using namespace onetile;

// The divisor k is source pixels per view unit. A 400 x 100 picture in bounds of 200 x 100 gives f
// = max(2, 1) = 2, so it is fitted as 200 x 50 at (0, 25). With pixW 100, k becomes 4 and the
// picture shrinks to 100 x 25, centred at (50, 37.5). A used part at x 100, 100 wide, then lands
// at x 75, 25 wide.
TLOneTileOverlay oneTileOverlay(const Rect& B, const Size& usedPicSize, const Rect& usedPicRect, int pixW, int pixH) {
    TLOneTileOverlay out;
    const double pw = usedPicSize.width, ph = usedPicSize.height;
    if (!(B.size.width > 0) || !(B.size.height > 0) || !(pw > 0) || !(ph > 0)) return out;
    const double f = std::max(pw / B.size.width, ph / B.size.height);
    const Rect fitted = makeRect(B.origin.x + (B.size.width - pw / f) / 2, B.origin.y + (B.size.height - ph / f) / 2,
                                 pw / f, ph / f);
    double k = f;
    // Each cap can only raise k, so the second cannot undo the first, and one k for both axes
    // keeps the proportions.
    if (pixH > 0 && ph / k > pixH) k = ph / pixH;
    if (pixW > 0 && pw / k > pixW) k = pw / pixW;
    const double w = pw / k, h = ph / k;
    out.picture = makeRect(fitted.origin.x + (fitted.size.width - w) / 2, fitted.origin.y + (fitted.size.height - h) / 2,
                           w, h);
    out.used = makeRect(out.picture.origin.x + usedPicRect.origin.x / k, out.picture.origin.y + usedPicRect.origin.y / k,
                        usedPicRect.size.width / k, usedPicRect.size.height / k);
    out.valid = true;
    return out;
}

// The matrix and the cropper are held by reference, so both must outlive the editor.
TLOneTileEditor::TLOneTileEditor(TLMatrix& matrix, CroppingImageModel& cropper)
    : matrix_(matrix), cropper_(cropper), frameSource_([](const std::string& clip, const TimePair& time) {
          return PictureRef(frameImageAtTime(clip, time));
      }) {
    timeline_.setAllowCycling(true);
    cropper_.setUpFromInterface();
    cropper_.selRect().setVisible(true);
}

void TLOneTileEditor::readDefaults(const UserDefaults& defaults) {
    const std::string folder = defaults.stringForKey(keys::kLastCustomImagePath);
    if (!folder.empty()) lastCImgUsedFolder_ = folder;
}

// Also serves as revert: it sets the clip, frame time, used part and timeline back to the record's
// values, dropping a pending frame and a clip chosen since. A null record leaves no picture and
// the "n/a" caption.
void TLOneTileEditor::showTileImage(const TLPicLibRecPtr& record) {
    TLPicLibRec rec;
    if (record) {
        // The record is copied under the cell lock and the copy is used from here on, so the slow
        // file reading and decoding below run without holding the lock.
        auto lock = matrix_.lockCells();
        rec = *record;
    }
    defaultUsedPicRect_ = record ? rec.picRect() : Rect{};
    defaultUsedPicSize_ = record ? rec.picSize() : Size{};
    usedPicRect_ = defaultUsedPicRect_;
    usedPicSize_ = defaultUsedPicSize_;
    currentPicRec_ = record;
    currentRecNo_ = matrix_.indexOfMosaicRecord(record);
    currentClipFrameTime_ = record ? rec.frameTime() : TimePair{};
    recordFrameTime_ = currentClipFrameTime_;
    currentClipFrameDuration_ = record ? rec.clipDuration() : TimePair{};
    movieFileName_ = rec.picName();
    framePending_ = false;

    PictureRef picture;
    if (record) {
        std::string ext = std::filesystem::path(rec.picName()).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        // A JPEG is read whole from its file, while other named sources go through the frame
        // source at the record's time. When either yields nothing, the record's own small picture
        // is shown instead.
        if (ext == ".jpg" || ext == ".jpeg") {
            std::error_code ec;
            if (std::filesystem::is_regular_file(rec.picName(), ec))
                picture = ensureARGBImage(openImageFile(rec.picName()));
            if (!picture) picture = rec.thumbPic();
        } else if (!rec.picName().empty()) {
            picture = frameSource_(rec.picName(), rec.frameTime());
        }
        // An embedded picture has no file to read again: the record's own picture.
        if (!picture) picture = rec.thumbPic();
    }
    timeline_.openRecord(currentClipFrameTime_.timeValue, currentClipFrameDuration_.timeValue);
    clipPicture_ = picture;
    if (picture) {
        imgSize_ = TLClipTimeline::atTimeCaption(currentClipFrameTime_);
        // With no name stored, imgFileName() answers with the embedded-image text and
        // fileToReveal() has nothing to show.
        if (rec.picName().empty() || rec.picName() == manualtiles::kEmbeddedImageName) imgFileName_.reset();
        else imgFileName_ = rec.picName();
    } else {
        imgSize_ = kNoSizeText;
        imgFileName_.reset();
    }
    changed_ = false;
}

void TLOneTileEditor::closeTileImage() {
    cropper_.setImage(nullptr);
    cropper_.setImageName(std::nullopt);
    imgSize_ = kNoSizeText;
    framePending_ = false;
}

int64_t TLOneTileEditor::captionTimeScale() const {
    // A still picture has no scale; its captions count at 25 frames a second. The record itself
    // keeps its time until Apply.
    return recordFrameTime_.timeScale == 0 ? 25 : recordFrameTime_.timeScale;
}

// Cheap enough for every mouse move: ten moves before the next showPendingFrame cost one decode,
// of the last position.
void TLOneTileEditor::sliderMoved(double v) {
    timeline_.setValue(v);
    framePending_ = true;
    changed_ = true;
}

void TLOneTileEditor::stepByStep(int64_t frames) {
    timeline_.stepByStep(frames);
    framePending_ = true;
    changed_ = true;
}

void TLOneTileEditor::fineTuneMoved(double offset, bool shift) {
    timeline_.fineTuneMoved(offset, shift);
    framePending_ = true;
    changed_ = true;
}

void TLOneTileEditor::showPendingFrame() {
    if (framePending_) showImageForTime();
}

// The pending flag is cleared before decoding, so a frame that cannot be read is not asked for
// again and again. In that case the previous picture and its caption stay together.
void TLOneTileEditor::showImageForTime() {
    framePending_ = false;
    changed_ = true;
    if (!currentPicRec_ || movieFileName_.empty()) return;
    const int64_t ts = captionTimeScale();
    const PictureRef img = frameSource_(movieFileName_, TimePair{timeline_.frameNumber(), ts, 0});
    if (!img) return;
    clipPicture_ = img;
    imgSize_ = timeline_.frameCaption(recordFrameTime_.timeValue, ts);
}

FilePanelRequest TLOneTileEditor::openPanelRequest() const {
    FilePanelRequest r;
    r.title = kOpenPanelTitle;
    r.allowedFileTypes = {"tlvclp", "tlframes"};
    r.directory = lastCImgUsedFolder_.value_or("");
    r.canCreateDirectories = false;
    // Clip packages and frame folders are folders on disk: the chooser picks folders, and the
    // extension is checked after the choice.
    r.canChooseDirectories = true;
    return r;
}

// Both checks come before the first assignment, so a refused path leaves the open clip and its
// timeline as they were.
TLOneTileEditor::ClipChoice TLOneTileEditor::loadCustomClip(const std::string& path) {
    if (!isClipPath(path)) return ClipChoice::NotAClip;
    int64_t frames = 0;
    int ts = 0, w = 0, h = 0;
    getVideoProperties(path, &frames, &ts, &w, &h);
    if (frames <= 0) return ClipChoice::NoFrames;
    timeline_.openClip(frames);
    currentClipFrameDuration_ = TimePair{frames, ts, 0};
    currentClipFrameTime_ = TimePair{1, ts, 0};
    movieFileName_ = path;
    // This uses the same aspect ratio and layout as applyChanges, so the overlay marks the part
    // that Apply will cut.
    if (w > 0 && h > 0) {
        usedPicSize_ = Size{double(w), double(h)};
        usedPicRect_ = makeRectForLibrary(nullptr, matrix_.aspectRatioX(), matrix_.aspectRatioY(), kTileLayout, w, h, 0);
    }
    showImageForTime();
    lastCImgUsedFolder_ = std::filesystem::path(path).parent_path().string();
    changed_ = true;
    return ClipChoice::Loaded;
}

// The frame comes from the timeline, not from the preview, so a slider move not yet decoded still
// counts.
bool TLOneTileEditor::applyChanges() {
    if (!changed_) return false;
    changed_ = false;
    framePending_ = false;
    // The record may have left the mosaic since the sheet opened: the mosaic is left alone.
    currentRecNo_ = matrix_.indexOfMosaicRecord(currentPicRec_);
    if (currentRecNo_ < 0 || movieFileName_.empty()) return false;
    const TimePair ft{timeline_.frameNumber(), currentClipFrameTime_.timeScale, currentClipFrameTime_.flags};
    const int aX = matrix_.aspectRatioX(), aY = matrix_.aspectRatioY();
    // The size starts at -1 so that a call that leaves it unset is caught by the check below,
    // before anything is written to the matrix.
    int w = -1, h = -1;
    const PicturePtr img = makeVideoFrameForLibraryFromTLClip(movieFileName_, aX, aY, kTileWidth, kTileLayout, ft, &w,
                                                              &h, 0);
    if (!img || w < 1 || h < 1) {
        logLine("applyChanges: no frame %lld of %s", (long long)ft.timeValue, movieFileName_.c_str());
        return false;
    }
    const Rect rect = makeRectForLibrary(nullptr, aX, aY, kTileLayout, w, h, 0);
    TLPicLibRec rec;
    rec.setAllFieldsPic(*img, movieFileName_, ft, ft, currentClipFrameDuration_, Size{double(w), double(h)}, rect,
                        matrix_.scanSampleW(), matrix_.scanSampleH());
    // The cell is fixed only after the replacement succeeded; a refused one keeps its fixed state.
    if (!matrix_.replaceCell(currentRecNo_, rec)) return false;
    matrix_.setFixedStateForCell(currentRecNo_, true);
    // The record holds the applied frame now; later captions measure from it.
    recordFrameTime_ = ft;
    return true;
}

void TLOneTileEditor::revertChanges() { showTileImage(currentPicRec_); }

std::optional<std::string> TLOneTileEditor::fileToReveal() const { return imgFileName_; }

// The name is cleared in the cropper before it is copied, so a temporary or embedded picture ends
// up without a file name here too. The scale goes back to 1 before the selection is made, and the
// fit to the scroll view comes last.
void TLOneTileEditor::adjustNewSourceForViewer() {
    const auto& name = cropper_.imageName();
    // A temporary or embedded picture has no file to show or read again.
    if (name && (manualtiles::customImageIsEmbedded(name) || *name == manualtiles::kEmbeddedImageName))
        cropper_.setImageName(std::nullopt);
    imgFileName_ = cropper_.imageName();
    const Size s = cropper_.imageSize();
    imgSize_ = fullSizeText(int(s.width), int(s.height));
    cropper_.setScale(1.0f);
    adjustCropAspectFor(0);
    scaleOutputPicture();
    changed_ = true;
}

// Only mode 0 does anything: it locks the selection to the matrix's aspect ratio and makes it as
// large as the picture allows.
void TLOneTileEditor::adjustCropAspectFor(int mode) {
    if (mode != 0) return;
    cropper_.selRect().setCropAspectRatioX(float(matrix_.aspectRatioX()), float(matrix_.aspectRatioY()));
    const Size S = cropper_.imageSize();
    if (S.width < 1 || S.height < 1) return;
    cropper_.selectMaxAtLocation(makeRect(0, 0, S.width, S.height), false);
}

// The smaller ratio wins so that the whole picture fits: 800 x 400 in a 400 x 300 view gives
// min(0.5, 0.75) = 0.5. Empty sizes return early, before the division.
void TLOneTileEditor::scaleOutputPicture() {
    const Size s = cropper_.imageSize();
    if (s.width * s.height < 1 || !(scrollViewSize_.width > 0) || !(scrollViewSize_.height > 0)) return;
    cropper_.setScale(float(std::min(scrollViewSize_.width / s.width, scrollViewSize_.height / s.height)));
}

} // namespace tl
