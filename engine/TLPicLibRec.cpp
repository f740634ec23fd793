/*
 * Holds what is known about one tile or cell: its picture, its signature of scaled samples with
 * their mean colour, and its name, times and flags. A picture is either held directly or kept as
 * JPEG bytes that are decoded on first use and cached; thumbPic() hides the difference. Signatures
 * are made by scaling a picture to the sample size, and records are copied by sharing that data.
 * Archiving writes the fields under short keys, and reading drops the whole record if one of its
 * pictures is refused.
 */
#include "engine/TLPicLibRec.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>

#include "engine/TLFunctions.h"
#include "engine/TLLimits.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/VectorImage.h"
#include "platform/imageio/ImageIO.h"

namespace tl {
namespace {

// Pictures kept inside a record are only what the writer writes: a TIFF of at most
// kMaxThumbPixels. Anything else is refused, so that a few bytes can not declare a picture of
// gigabytes (nor be written back as one).
PictureRef decodeRecordPicture(const Bytes& tiff) {
    // The type is checked before any decoding, so other formats never reach the TIFF decoder. Null
    // tells both callers to log the refusal and mark the archive as failed.
    if (sniffImageType(tiff.data(), tiff.size()) != ImageFileType::TIFF) return nullptr;
    auto rep = decodeTIFFWithin(tiff.data(), tiff.size(), TLPicLibRec::kMaxThumbPixels);
    return rep ? ensureARGBImageRep(*rep) : nullptr;
}

void logRefusedPicture(const char* key, size_t bytes) {
    logLine("initWithCoder: TLPicLibRec %s picture refused (%zu bytes, not a TIFF of at most %lld pixels)", key,
            bytes, (long long)TLPicLibRec::kMaxThumbPixels);
}

// The image object of the "sp" key: the picture in its TIFF form. An image archived without
// that form reads back as no picture rather than failing the record.
class ArchivedImage : public Archivable {
public:
    explicit ArchivedImage(PictureRef p = nullptr) : picture(std::move(p)) {}
    std::string archiveClassName() const override { return "NSImage"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        if (!picture) return;
        // The alpha flag is set on a copy because the picture itself may be shared with other
        // records.
        Picture withAlpha = *picture;
        withAlpha.setAlpha(true);
        Bytes tiff;
        if (encodeTIFF(withAlpha, tiff)) coder.encodeData(tiff, "NSTIFFRepresentation");
    }
    static ArchivablePtr initWithCoder(KeyedUnarchiver& coder) {
        auto image = std::make_shared<ArchivedImage>();
        if (auto tiff = coder.decodeData("NSTIFFRepresentation")) {
            image->picture = decodeRecordPicture(*tiff);
            if (!image->picture) {
                logRefusedPicture("\"sp\"", tiff->size());
                coder.fail();
            }
        }
        return image;
    }
    PictureRef picture;
};

// Runs once at program start for its side effect. The names must equal the class names written
// into archives, or the reader can not tell which function builds the object; "NSImage" is what
// ArchivedImage reports as its own.
const bool kRegistered = [] {
    registerArchiveClass("TLPicLibRec", [](KeyedUnarchiver& coder) -> ArchivablePtr {
        return TLPicLibRec::initWithCoder(coder);
    });
    registerArchiveClass("NSImage", &ArchivedImage::initWithCoder);
    return true;
}();

// The prefix keeps the three times of a record apart: "ft" yields the keys "ft_tv", "ft_ts" and
// "ft_f". A scale of 600 survives the trip, while 4294967295 would come back as -1.
void encodeTime(KeyedArchiver& coder, const TimePair& t, const std::string& prefix) {
    coder.encodeInt64(t.timeValue, prefix + "_tv");
    // Only the low 32 bits of scale and flags are kept; they read back sign-extended.
    coder.encodeInt32(int32_t(uint32_t(uint64_t(t.timeScale))), prefix + "_ts");
    coder.encodeInt32(int32_t(uint32_t(uint64_t(t.flags))), prefix + "_f");
}

TimePair decodeTime(KeyedUnarchiver& coder, const std::string& prefix) {
    TimePair t;
    t.timeValue = coder.decodeInt64(prefix + "_tv");
    t.timeScale = int64_t(coder.decodeInt32(prefix + "_ts"));
    t.flags = int64_t(coder.decodeInt32(prefix + "_f"));
    return t;
}

DataRef decodeDataRef(KeyedUnarchiver& coder, const std::string& key) {
    auto d = coder.decodeData(key);
    return d ? makeData(std::move(*d)) : nullptr;
}

} // namespace

void TLPicLibRec::meanColorBytes(uint8_t out[4]) const {
    if (meanRGBColor_ && meanRGBColor_->size() >= 4) {
        std::copy_n(meanRGBColor_->data(), 4, out);
    } else {
        // Without a usable mean the answer is opaque black, alpha first as in the ARGB pictures.
        out[0] = 255;
        out[1] = out[2] = out[3] = 0;
    }
}

namespace {
std::atomic<uint64_t> gThumbnailDecodes{0};

// The decoded thumbnails are guarded by a few shared locks rather than one per record, so that
// records stay small. Decoding happens under the lock, so no tile is decoded twice.
std::mutex& decodeLockFor(const void* cache) {
    static std::mutex locks[64];
    // The low four bits are dropped because neighbouring objects seldom differ there: address
    // 0x1230 gives 291 % 64 = 35 and 0x1240 gives 36. Two caches can share a lock, so no code may
    // take a second one while holding the first.
    return locks[(reinterpret_cast<uintptr_t>(cache) >> 4) % 64];
}
} // namespace

TLPicLibRec::DecodedThumbnail& TLPicLibRec::DecodedThumbnail::operator=(const DecodedThumbnail& other) {
    if (this == &other) return *this;
    // The source's lock is released again before this object's lock is taken. Holding both could
    // deadlock, either on one shared mutex or between two threads that copy in opposite
    // directions.
    PictureRef picture = other.get();
    std::lock_guard<std::mutex> lock(decodeLockFor(this));
    picture_ = std::move(picture);
    return *this;
}

PictureRef TLPicLibRec::DecodedThumbnail::get() const {
    std::lock_guard<std::mutex> lock(decodeLockFor(this));
    return picture_;
}

void TLPicLibRec::DecodedThumbnail::reset() {
    std::lock_guard<std::mutex> lock(decodeLockFor(this));
    picture_ = nullptr;
}

PictureRef TLPicLibRec::DecodedThumbnail::getOrDecode(const Bytes& jpeg) const {
    std::lock_guard<std::mutex> lock(decodeLockFor(this));
    // A null result is not remembered, so bytes that give no picture are tried, and counted, again
    // at each call.
    if (!picture_) {
        gThumbnailDecodes.fetch_add(1, std::memory_order_relaxed);
        picture_ = makeARGBImageFromJpegData(jpeg);
    }
    return picture_;
}

uint64_t TLPicLibRec::thumbnailDecodes() { return gThumbnailDecodes.load(); }

PictureRef TLPicLibRec::thumbPic() const {
    // A picture held directly wins over the JPEG bytes. Code that sets new bytes and wants them
    // shown must therefore clear thumbPic_, as setThumbPicAsJpeg does.
    if (thumbPic_) return thumbPic_;
    if (!jpegData_ || jpegData_->empty()) return nullptr;
    // Library tiles keep their JPEG bytes; the picture is decoded once and shared.
    return decodedThumb_.getOrDecode(*jpegData_);
}

void TLPicLibRec::setJpegData(DataRef v) {
    jpegData_ = std::move(v);
    // The cached picture belongs to the old bytes; without this, thumbPic() would go on returning
    // it.
    decodedThumb_.reset();
}

void TLPicLibRec::setThumbPicAsJpeg(const Picture& picture) {
    Bytes jpeg;
    if (encodeJPEG(picture, 0.7, jpeg)) {
        setJpegData(makeData(std::move(jpeg)));
    } else {
        logLine("setThumbPicAsJpeg: can not encode a %dx%d picture", picture.width(), picture.height());
        setJpegData(nullptr);
    }
    thumbPic_ = nullptr;
}

void TLPicLibRec::setAllFieldsPic(const Picture& pic, const std::string& picName, TimePair frameTime,
                                  TimePair originalFrameTime, TimePair clipDuration, Size PicSize, Rect PicRect,
                                  int scanW, int scanH) {
    picName_ = picName;
    frameTime_ = frameTime;
    originalFrameTime_ = originalFrameTime;
    clipDuration_ = clipDuration;
    picSize_ = PicSize;
    picRect_ = PicRect;
    setThumbPicAsJpeg(pic);
    // A refused sample size skips only the signature: the name, times, sizes and picture are
    // already set, and the signature and mean stay what they were.
    if (!sampleSizeIsScorable(scanW, scanH)) {
        logLine("setAllFieldsPic: sample size %dx%d refused", scanW, scanH);
        return;
    }
    setSignatureFromPicture(pic, scanW, scanH);
}

void TLPicLibRec::setSignatureFromPicture(const Picture& pic, int scanW, int scanH) {
    if (!sampleSizeIsScorable(scanW, scanH)) return;
    // Zeroed, so a failed scale leaves a defined (black) signature rather than stale memory.
    Bytes scan(size_t(scanW) * size_t(scanH) * 4, 0);
    ImageBuffer dst{scan.data(), size_t(scanH), size_t(scanW), size_t(scanW) * 4};
    // An empty picture is not handed to the scaler but treated as a failed scale, so it takes the
    // same path: the error is logged and the zeroed samples are kept.
    long code = pic.isEmpty() ? kImageInvalidParameter
                              : scaleWithTwoStageRule(pic.buffer(), dst, twoStageSourceTest(pic.width(), pic.height()));
    if (code != kImageNoError) logLine("vImageScale_ARGB8888 exited with code %zd", (ssize_t)code);
    uint8_t mean[4];
    // The mean is taken from the scaled samples, not from the picture, so it always matches the
    // signature. It has to be computed before the samples are moved away on the next line.
    meanPicColor(scan.data(), long(scanW) * scanH, mean);
    scanData_ = makeData(std::move(scan));
    meanRGBColor_ = makeData(mean, 4);
}

// Copies what describes the picture, but not the deleted and fixed flags, the use count or the
// library number, which belong to the place the record has. Asking rec.thumbPic() may decode its
// JPEG here; afterwards this record holds the picture directly. Signature and mean are shared, not
// duplicated.
void TLPicLibRec::replaceWithLibRec(const TLPicLibRec& rec) {
    thumbPic_ = rec.thumbPic();
    picName_ = rec.picName_;
    frameTime_ = rec.frameTime_;
    originalFrameTime_ = rec.originalFrameTime_;
    clipDuration_ = rec.clipDuration_;
    largerImagePath_ = rec.largerImagePath_;
    picSize_ = rec.picSize_;
    picRect_ = rec.picRect_;
    scanData_ = rec.scanData_;
    meanRGBColor_ = rec.meanRGBColor_;
}

// A full copy of the state as well: the four fields that replaceWithLibRec leaves to its caller
// follow the other record here.
void TLPicLibRec::replaceAllFildsWithRec(const TLPicLibRec& rec) {
    replaceWithLibRec(rec);
    isDeleted_ = rec.isDeleted_;
    isFixed_ = rec.isFixed_;
    timesUsed_ = rec.timesUsed_;
    libraryNumber_ = rec.libraryNumber_;
}

std::string TLPicLibRec::humanReadableTime(const TimePair& time) { return timeByWords(time); }

std::string TLPicLibRec::actualPicFileName() const { return picName_ + "\nat " + humanReadableTime(frameTime_); }

std::string TLPicLibRec::actualPicFileNameOneString() const {
    return picName_ + " at: " + humanReadableTime(frameTime_);
}

int TLPicLibRec::comparePicName(const TLPicLibRec& other) const {
    return compareCaseInsensitive(picName_, other.picName_);
}

// An absent mean, signature or "sp" image is still written, as nil, while absent JPEG bytes,
// thumbnail and larger image path leave their keys out.
void TLPicLibRec::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeBool(isDeleted_, "dr");
    coder.encodeBool(isFixed_, "fr");
    coder.encodeInt32(timesUsed_, "tu");
    coder.encodeInt32(libraryNumber_, "ln");
    coder.encodeData(meanRGBColor_ ? std::optional<Bytes>(*meanRGBColor_) : std::nullopt, "mc");
    if (jpegData_) coder.encodeData(*jpegData_, "jd");
    if (thumbPic_) {
        // The thumbnail travels as TIFF with its alpha channel, within the size a reader accepts.
        Picture withAlpha = *thumbPic_;
        if (int64_t(withAlpha.width()) * withAlpha.height() > kMaxThumbPixels) {
            // The pixel count grows with the square of the sides, hence the root: a picture with
            // four times the limit gets f = 0.5, half the width and half the height. Fractions are
            // cut off, and neither side falls below 1.
            const double f = std::sqrt(double(kMaxThumbPixels) / (double(withAlpha.width()) * withAlpha.height()));
            const int w = std::max(1, int(withAlpha.width() * f)), h = std::max(1, int(withAlpha.height() * f));
            if (auto smaller = scaledNSImage(withAlpha, w, h)) withAlpha = *smaller;
        }
        withAlpha.setAlpha(true);
        Bytes tiff;
        if (encodeTIFF(withAlpha, tiff)) coder.encodeData(tiff, "idtp");
    }
    // Kept for older files; new records have none.
    if (scanPic_) {
        coder.encodeObject(std::make_shared<ArchivedImage>(scanPic_), "sp");
    } else {
        coder.encodeNil("sp");
    }
    coder.encodeData(scanData_ ? std::optional<Bytes>(*scanData_) : std::nullopt, "sd");
    coder.encodeString(picName_, "pn");
    if (largerImagePath_) coder.encodeString(*largerImagePath_, "lp");
    coder.encodeSize(picSize_, "ps");
    coder.encodeRect(picRect_, "pr");
    encodeTime(coder, frameTime_, "ft");
    encodeTime(coder, originalFrameTime_, "oft");
    encodeTime(coder, clipDuration_, "cd");
}

// Reads the keys of encodeWithCoder. A refused picture only marks the coder as failed and reading
// goes on; the test at the end then returns null instead of a half-filled record.
std::shared_ptr<TLPicLibRec> TLPicLibRec::initWithCoder(KeyedUnarchiver& coder) {
    auto rec = make();
    rec->isDeleted_ = coder.decodeBool("dr");
    rec->isFixed_ = coder.decodeBool("fr");
    rec->timesUsed_ = coder.decodeInt32("tu");
    rec->libraryNumber_ = coder.containsValueForKey("ln") ? coder.decodeInt32("ln") : 0;
    rec->meanRGBColor_ = decodeDataRef(coder, "mc");
    rec->jpegData_ = decodeDataRef(coder, "jd");
    if (auto tiff = coder.decodeData("idtp")) {
        rec->thumbPic_ = decodeRecordPicture(*tiff);
        if (!rec->thumbPic_) {
            logRefusedPicture("thumbnail", tiff->size());
            coder.fail();
        }
    }
    rec->scanData_ = decodeDataRef(coder, "sd");
    // The cast also covers a nil entry or an object of another class: both leave the record
    // without this picture.
    if (auto image = std::dynamic_pointer_cast<ArchivedImage>(coder.decodeObject("sp"))) rec->scanPic_ = image->picture;
    rec->picName_ = coder.decodeString("pn").value_or("");
    rec->largerImagePath_ = coder.decodeString("lp");
    rec->picSize_ = coder.decodeSize("ps");
    rec->picRect_ = coder.decodeRect("pr");
    rec->frameTime_ = decodeTime(coder, "ft");
    rec->originalFrameTime_ = decodeTime(coder, "oft");
    rec->clipDuration_ = decodeTime(coder, "cd");
    if (coder.failed()) return nullptr;
    return rec;
}

// Null covers unreadable data, an object of another class and a signature of the wrong length. A
// negative expectedScanBytes turns the length test off; otherwise a missing signature counts as 0
// bytes, so it fails where, say, 400 bytes are expected for 10 x 10 samples.
std::shared_ptr<TLPicLibRec> TLPicLibRec::fromArchivedData(const uint8_t* data, size_t size, long expectedScanBytes) {
    (void)kRegistered;
    auto obj = KeyedUnarchiver::unarchiveObjectWithData(data, size);  // never throws
    auto rec = std::dynamic_pointer_cast<TLPicLibRec>(obj);
    if (!rec) return nullptr;
    if (expectedScanBytes >= 0) {
        long have = rec->scanData_ ? long(rec->scanData_->size()) : 0;
        if (have != expectedScanBytes) {
            logLine("readLibRecFromFile: signature of %ld bytes where %ld were expected", have, expectedScanBytes);
            return nullptr;
        }
    }
    return rec;
}

} // namespace tl
