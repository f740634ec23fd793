#pragma once
// The one picture record: a library tile, a plan cell (the sample of one grid cell of the source
// image) or a mosaic cell (the tile placed in one grid cell). It carries where its picture came
// from, a thumbnail, the packed colour signature used for matching and its mean colour.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/TimePair.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Picture.h"

namespace tl {

// Data objects are immutable once stored, so records that copy one another share them.
using DataRef = std::shared_ptr<const Bytes>;
inline DataRef makeData(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }
inline DataRef makeData(const uint8_t* p, size_t n) { return std::make_shared<const Bytes>(p, p + n); }

class TLPicLibRec : public Archivable {
public:
    // Library numbers of a mosaic cell.
    static constexpr int32_t kEmptyCell = -1;
    static constexpr int32_t kCustomPicture = -999;
    // The largest picture a record holds in its "idtp" thumbnail: cell samples, tile pictures
    // (at most 64 wide, at any sensible aspect) and embedded custom tiles (450 on the long side)
    // all fit. A reader refuses a record with a larger one; the writer scales a larger held
    // picture down to fit, so that whatever it writes reads back.
    static constexpr int64_t kMaxThumbPixels = int64_t(512) * 512;

    TLPicLibRec() = default;
    static std::shared_ptr<TLPicLibRec> make() { return std::make_shared<TLPicLibRec>(); }

    bool isDeleted() const { return isDeleted_; }
    void setIsDeleted(bool v) { isDeleted_ = v; }
    bool isFixed() const { return isFixed_; }
    void setIsFixed(bool v) { isFixed_ = v; }
    int32_t timesUsed() const { return timesUsed_; }
    void setTimesUsed(int32_t v) { timesUsed_ = v; }
    int32_t libraryNumber() const { return libraryNumber_; }
    void setLibraryNumber(int32_t v) { libraryNumber_ = v; }

    const DataRef& meanRGBColor() const { return meanRGBColor_; }
    void setMeanRGBColor(DataRef v) { meanRGBColor_ = std::move(v); }
    // The 4 mean bytes (A, R, G, B), or 255, 0, 0, 0 when the record has none.
    void meanColorBytes(uint8_t out[4]) const;
    const DataRef& jpegData() const { return jpegData_; }
    void setJpegData(DataRef v);
    const DataRef& scanData() const { return scanData_; }
    void setScanData(DataRef v) { scanData_ = std::move(v); }
    PictureRef scanPic() const { return scanPic_; }
    void setScanPic(PictureRef v) { scanPic_ = std::move(v); }

    // The held thumbnail, or else the picture decoded from jpegData, or nullptr. A library tile's
    // JPEG is decoded once, when first asked for (placed or drawn), and the one immutable picture
    // is shared with every cell that shows the tile; copies of the record share it too. Safe to
    // call from several threads.
    PictureRef thumbPic() const;
    // Whether thumbPic answers without decoding.
    bool thumbPicIsReady() const { return thumbPic_ || !jpegData_ || jpegData_->empty() || decodedThumb_.get(); }
    // How many JPEG thumbnails all records have decoded so far (diagnostics and tests).
    static uint64_t thumbnailDecodes();
    // Just the field, without decoding.
    const PictureRef& thumbPicField() const { return thumbPic_; }
    void setThumbPic(PictureRef v) { thumbPic_ = std::move(v); }
    // Stores picture as JPEG at compression factor 0.7 and clears the held thumbnail.
    void setThumbPicAsJpeg(const Picture& picture);

    const std::string& picName() const { return picName_; }
    void setPicName(std::string v) { picName_ = std::move(v); }
    const std::optional<std::string>& largerImagePath() const { return largerImagePath_; }
    void setLargerImagePath(std::optional<std::string> v) { largerImagePath_ = std::move(v); }
    Size picSize() const { return picSize_; }
    void setPicSize(Size v) { picSize_ = v; }
    Rect picRect() const { return picRect_; }
    void setPicRect(Rect v) { picRect_ = v; }
    TimePair frameTime() const { return frameTime_; }
    void setFrameTime(TimePair v) { frameTime_ = v; }
    TimePair originalFrameTime() const { return originalFrameTime_; }
    void setOriginalFrameTime(TimePair v) { originalFrameTime_ = v; }
    TimePair clipDuration() const { return clipDuration_; }
    void setClipDuration(TimePair v) { clipDuration_ = v; }

    // Fills the record from a tile picture (ARGB): JPEG thumbnail, scanW x scanH signature, mean colour.
    void setAllFieldsPic(const Picture& pic, const std::string& picName, TimePair frameTime,
                         TimePair originalFrameTime, TimePair clipDuration, Size PicSize, Rect PicRect, int scanW,
                         int scanH);
    // The scanW x scanH signature and its mean colour made from pic (ARGB) by the two-stage
    // downscale; nothing changes for a sample size beyond the limit.
    void setSignatureFromPicture(const Picture& pic, int scanW, int scanH);
    // Copies the picture-describing fields of rec (not the bookkeeping ones).
    void replaceWithLibRec(const TLPicLibRec& rec);
    // Copies every field but jpegData and scanPic.
    void replaceAllFildsWithRec(const TLPicLibRec& rec);

    static std::string humanReadableTime(const TimePair& time);
    // "path\nat time": what the engine means by the same image.
    std::string actualPicFileName() const;
    std::string actualPicFileNameOneString() const;
    // Case-insensitive ordering by picName: negative, 0 or positive.
    int comparePicName(const TLPicLibRec& other) const;
    int comparePicNameDsc(const TLPicLibRec& other) const { return other.comparePicName(*this); }

    // Keyed coding.
    std::string archiveClassName() const override { return "TLPicLibRec"; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    static std::shared_ptr<TLPicLibRec> initWithCoder(KeyedUnarchiver& coder);

    // One record as the root of a keyed archive.
    Bytes archivedData() const { return KeyedArchiver::archivedDataWithRootObject(*this); }
    // nullptr for damaged or foreign bytes, and (when expectedScanBytes >= 0) for a signature of
    // another length than the file's sample size implies.
    static std::shared_ptr<TLPicLibRec> fromArchivedData(const uint8_t* data, size_t size,
                                                         long expectedScanBytes = -1);

private:
    bool isDeleted_ = false;
    bool isFixed_ = false;
    int32_t timesUsed_ = 0;
    int32_t libraryNumber_ = kEmptyCell;
    DataRef meanRGBColor_;
    DataRef jpegData_;
    PictureRef thumbPic_;
    // The picture decoded from jpegData_ (see thumbPic), behind a lock of its own, so that copies
    // of a record taken while another thread decodes stay sound.
    class DecodedThumbnail {
    public:
        DecodedThumbnail() = default;
        DecodedThumbnail(const DecodedThumbnail& other) : picture_(other.get()) {}
        DecodedThumbnail& operator=(const DecodedThumbnail& other);
        PictureRef get() const;
        void reset();
        // The picture, decoded from jpeg under the lock when it is not there yet.
        PictureRef getOrDecode(const Bytes& jpeg) const;

    private:
        mutable PictureRef picture_;
    };
    DecodedThumbnail decodedThumb_;
    PictureRef scanPic_;
    DataRef scanData_;
    std::string picName_;
    std::optional<std::string> largerImagePath_;
    Size picSize_;
    Rect picRect_;
    TimePair frameTime_;
    TimePair originalFrameTime_;
    TimePair clipDuration_;
};

using TLPicLibRecPtr = std::shared_ptr<TLPicLibRec>;

} // namespace tl
