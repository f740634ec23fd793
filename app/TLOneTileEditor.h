#pragma once
// The one-tile editor without a window: it opens one cell's record, shows the clip frame under
// the slider with its time caption, lets the user step, fine-tune and choose another clip package
// or frame folder, and Apply cuts a new tile from the frame shown into the cell, fixed. Nothing
// touches the cell before Apply. The sheet (OneTileEditorSheet) binds its controls to this class.
//
// Moving a slider only asks for a frame (requestFrame); the sheet decodes the latest request when
// its event loop is free (showPendingFrame), so a drag over a long clip decodes one frame per
// pass, not one per step of the slider.
#include <functional>
#include <optional>
#include <string>

#include "app/TLClipTimeline.h"
#include "app/crop/CroppingImageModel.h"
#include "engine/TLPicLibRec.h"
#include "platform/desktop/FilePanels.h"
#include "platform/graphics/Geometry.h"

namespace tl {

class TLMatrix;
class UserDefaults;

namespace onetile {
inline constexpr const char* kEmbeddedImageText = "This is embedded image. Press Help (?) button below for details.";
inline constexpr const char* kNoSizeText = "Full Size n/a";
inline constexpr const char* kOpenPanelTitle = "Open Custom Image for Cell";
inline constexpr const char* kHelpAnchor = "helpOneTileEditor";
inline constexpr const char* kImageWasLoaded = "OneTileImageWasLoaded";
inline constexpr const char* kCropperEndsLiveResize = "OneTileCropperEndsLiveResize";
inline constexpr const char* kCropperChanged = "OneTileCropperChanged";
// Apply cuts a tile this wide, from the centre (layout 4), without margin.
inline constexpr int kTileWidth = 64;
inline constexpr int kTileLayout = 4;
// "Full Size %d x %d pixels".
std::string fullSizeText(int width, int height);
// Whether a chosen path names a clip package or a frame folder (by its extension, in any case).
bool isClipPath(const std::string& path);
} // namespace onetile

// Where TLOneTileView draws a source picture of usedPicSize in bounds, and the part usedPicRect
// (in source pixels, y from the top) that the tile uses; pixW and pixH (0: no limit) cap the
// picture's drawn size. Both results are in the view's own y-down units. Invalid for an empty
// bounds or picture, so nothing divides by a zero size.
struct TLOneTileOverlay {
    Rect picture;
    Rect used;
    bool valid = false;
};
TLOneTileOverlay oneTileOverlay(const Rect& bounds, const Size& usedPicSize, const Rect& usedPicRect, int pixW, int pixH);

class TLOneTileEditor {
public:
    using FrameSource = std::function<PictureRef(const std::string& clipPath, const TimePair& time)>;

    TLOneTileEditor(TLMatrix& matrix, CroppingImageModel& cropper);

    // The folder the custom-clip chooser starts in (read, never written here).
    void readDefaults(const UserDefaults& defaults);
    // Where frames come from (the clip reader by default); tests count the decodes.
    void setFrameSource(FrameSource source) { frameSource_ = std::move(source); }

    // Opens a record: the slider's range, the picture and the caption; clears changed.
    void showTileImage(const TLPicLibRecPtr& record);
    // The sheet closes: the still image leaves the cropping view.
    void closeTileImage();
    // Apply: true when the cell got a new tile.
    bool applyChanges();
    void revertChanges();

    // The chooser for another clip: clip packages and frame folders, which are folders on disk.
    FilePanelRequest openPanelRequest() const;
    enum class ClipChoice { Loaded, NotAClip, NoFrames };
    // A chosen path: its extension is checked, then its frame count; nothing changes unless Loaded.
    ClipChoice loadCustomClip(const std::string& path);

    // --- the time controls -------------------------------------------------------------------
    TLClipTimeline& timeline() { return timeline_; }
    const TLClipTimeline& timeline() const { return timeline_; }
    bool allowCycling() const { return timeline_.allowCycling(); }
    void setAllowCycling(bool on) { timeline_.setAllowCycling(on); }
    // The clip slider moved to v: the frame is asked for, not decoded yet.
    void sliderMoved(double v);
    void stepByStep(int64_t frames);
    void fineTunePressed() { timeline_.fineTunePressed(); }
    void fineTuneMoved(double offset, bool shift);
    void fineTuneReleased() { timeline_.fineTuneReleased(); }
    bool framePending() const { return framePending_; }
    // Decodes the latest asked-for frame, if one is pending.
    void showPendingFrame();
    // The frame under the slider, decoded now.
    void showImageForTime();

    // --- what the sheet shows ----------------------------------------------------------------
    const TLPicLibRecPtr& currentPicRec() const { return currentPicRec_; }
    int currentRecNo() const { return currentRecNo_; }
    const PictureRef& clipPicture() const { return clipPicture_; }
    // The file name shown, or the embedded-image text while none is set.
    std::string imgFileName() const { return imgFileName_ ? *imgFileName_ : onetile::kEmbeddedImageText; }
    const std::optional<std::string>& imgFileOnlyName() const { return imgFileName_; }
    const std::string& imgSize() const { return imgSize_; }
    const std::string& movieFileName() const { return movieFileName_; }
    const std::optional<std::string>& lastCImgUsedFolder() const { return lastCImgUsedFolder_; }
    TimePair currentClipFrameTime() const { return currentClipFrameTime_; }
    TimePair currentClipFrameDuration() const { return currentClipFrameDuration_; }
    Rect defaultUsedPicRect() const { return defaultUsedPicRect_; }
    Size defaultUsedPicSize() const { return defaultUsedPicSize_; }
    // What the overlay marks: the record's used part of its picture, or after another clip was
    // chosen the centre cut that Apply would take from that clip's frames.
    Rect usedPicRect() const { return usedPicRect_; }
    Size usedPicSize() const { return usedPicSize_; }
    bool changed() const { return changed_; }
    void setChangedStateON() { changed_ = true; }
    // The file to show in the file manager: the stored name only (nullopt for an embedded picture).
    std::optional<std::string> fileToReveal() const;

    // --- the cropping view of a still image ----------------------------------------------------
    CroppingImageModel& cropper() { return cropper_; }
    void setScrollViewSize(const Size& size) { scrollViewSize_ = size; }
    // A picture was loaded or dropped into the cropping view.
    void adjustNewSourceForViewer();
    void adjustCropAspectFor(int mode);
    void scaleOutputPicture();

private:
    // The time scale of the captions: the record's own, 25 for a still picture.
    int64_t captionTimeScale() const;

    TLMatrix& matrix_;
    CroppingImageModel& cropper_;
    FrameSource frameSource_;
    TLClipTimeline timeline_;
    TLPicLibRecPtr currentPicRec_;
    // The record's own frame time as opened: the captions measure from it.
    TimePair recordFrameTime_;
    int currentRecNo_ = -1;
    TimePair currentClipFrameTime_;
    TimePair currentClipFrameDuration_;
    std::string movieFileName_;
    std::optional<std::string> imgFileName_;
    std::string imgSize_ = onetile::kNoSizeText;
    std::optional<std::string> lastCImgUsedFolder_;
    Rect defaultUsedPicRect_;
    Size defaultUsedPicSize_;
    Rect usedPicRect_;
    Size usedPicSize_;
    PictureRef clipPicture_;
    bool changed_ = false;
    bool framePending_ = false;
    Size scrollViewSize_;
};

} // namespace tl
