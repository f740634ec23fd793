/*
 * Carries one zoom scenario between export attributes, the keyed archive of a queue file and the
 * texts that describe it. Attributes come in through initForProject and go out through dictionary;
 * the archive is written by encodeWithCoder and read by initWithCoder, whose keys have to match.
 * Cells are held counted from 0, with -1 for a view not chosen, and two of the texts shift them to
 * count from 1. The archive and initForProject cover the project, offset, frame rate, both views
 * and the transition; output name, size, thumbs flag and caption keep their defaults there until a
 * setter fills them.
 */
#include "engine/TLVScenarioRec.h"

#include <cmath>
#include <limits>

#include "engine/TLLimits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringFormat.h"

namespace tl {
namespace {

// The constant exists for its initializer, which registers the class before records are read. The
// string has to equal archiveClassName(), or archived records would not find this factory.
const bool kRegistered = [] {
    registerArchiveClass("TLVScenarioRec", [](KeyedUnarchiver& coder) -> ArchivablePtr {
        return TLVScenarioRec::initWithCoder(coder);
    });
    return true;
}();

// Attribute values are numbers of any kind; a missing key reads 0.
double number(const PlistDict& attributes, const char* key) {
    auto it = attributes.find(key);
    return it == attributes.end() ? 0.0 : it->second.doubleValue();
}
int64_t integer(const PlistDict& attributes, const char* key) {
    auto it = attributes.find(key);
    return it == attributes.end() ? 0 : it->second.integerValue();
}
// Fractional attributes travel in single precision.
double single(const PlistDict& attributes, const char* key) { return double(float(number(attributes, key))); }

// Products in single precision, each rounded half away from zero.
float framesOf(double seconds, double fps) { return std::round(float(seconds) * float(fps)); }

// Views count cells from 1 in the texts; a value set beyond any grid shows as it is instead of overflowing.
long fromOne(int64_t cell) { return long(cell < std::numeric_limits<int64_t>::max() ? cell + 1 : cell); }

// A view's column or row from a queue file: a cell of some grid, or -1 for a view not chosen yet
// (a line may be queued before its blocks are picked); anything else refuses the record.
int64_t decodeCell(KeyedUnarchiver& c, const char* key) {
    const int64_t v = c.decodeInt64(key);
    // The upper bound is the general limit, not the grid of the record's own project, which is not
    // consulted here. A cell that passes may therefore still lie outside that project's mosaic.
    if (v < -1 || v >= kMaxGridCells) {
        logLine("initWithCoder: TLVScenarioRec %s %lld lies outside every grid", key, (long long)v);
        // Decoding goes on after a refusal: the 0 is just a filler, and initWithCoder drops the
        // whole record at its end. A record with two bad cells so logs two lines.
        c.fail();
        return 0;
    }
    return v;
}

} // namespace

// No separator is put between runs; they have to bring their own spaces and line breaks, as those
// of attributedDescription do.
std::string StyledText::plainText() const {
    std::string s;
    for (const auto& r : runs) s += r.text;
    return s;
}

// The position of a name is the stored transitionType: 0 is Linear, 3 is Slow - Fast - Slow.
// Reordering the list would change the meaning of existing queue files and break swapStartAndEnd,
// which relies on 1 and 2 being mirror images.
TLVScenarioRec::TLVScenarioRec()
    : transitionTypeArray_{"Linear", "Fast - Slow", "Slow - Fast", "Slow - Fast - Slow"} {}

std::shared_ptr<TLVScenarioRec> TLVScenarioRec::initForProject(const std::string& projectPath,
                                                               const PlistDict& a) {
    auto r = std::make_shared<TLVScenarioRec>();
    r->projectInUse_ = projectPath;
    // The fraction is cut off, not rounded: 29.97 becomes 29.
    r->fps_ = int64_t(float(number(a, "videoFramesPerSecond")));
    // Rounding to single precision here lets the value pass through the archive, which stores
    // floats, unchanged, so the exact comparison in compare still holds afterwards.
    r->timeOffset_ = single(a, "videoInitialOffset");
    r->beginingDuration_ = single(a, "videoBeginningDuration");
    r->beginingLeft_ = integer(a, "videoBeginningLeft");
    r->beginingBottom_ = integer(a, "videoBeginningBottom");
    r->beginingRight_ = integer(a, "videoBeginningRight");
    r->beginingTop_ = integer(a, "videoBeginningTop");
    r->beginingCorrection_ = single(a, "videoBeginningCorrection");
    r->beginingBlending_ = single(a, "videoBeginningBlending");
    r->transitionDuration_ = single(a, "videoTransitionDuration");
    r->transitionType_ = integer(a, "videoTransitionSpeedType");
    r->endingDuration_ = single(a, "videoEndingDuration");
    r->endingLeft_ = integer(a, "videoEndingLeft");
    r->endingBottom_ = integer(a, "videoEndingBottom");
    r->endingRight_ = integer(a, "videoEndingRight");
    r->endingTop_ = integer(a, "videoEndingTop");
    r->endingCorrection_ = single(a, "videoEndingCorrection");
    r->endingBlending_ = single(a, "videoEndingBlending");
    return r;
}

std::string TLVScenarioRec::transitionTypeName() const {
    // The type is not checked when it is set or decoded, so the range test belongs here. The
    // negative test comes before the cast to size_t, which would turn -1 into a huge index.
    if (transitionType_ < 0 || transitionType_ >= int64_t(transitionTypeArray_.size())) return "";
    return transitionTypeArray_[size_t(transitionType_)];
}

PlistDict TLVScenarioRec::dictionary() const {
    // Fractions are narrowed to float and widened again, the same precision that initForProject
    // reads them in.
    auto f = [](double v) { return PlistValue(double(float(v))); };
    PlistDict d;
    // A nil name or caption leaves out just its own entry.
    if (serialOutputName_) d["fileName"] = *serialOutputName_;
    // The size passes through 32 bits, so values above 2147483647 do not come out as they were
    // set.
    d["outWidth"] = PlistValue(int64_t(int32_t(outputWidth_)));
    d["outHeight"] = PlistValue(int64_t(int32_t(outputHeight_)));
    d["useStillThumbsAsFrames"] = PlistValue(useThumbs_);
    d["videoFramesPerSecond"] = f(double(fps_));
    d["videoInitialOffset"] = f(timeOffset_);
    d["videoBeginningDuration"] = f(beginingDuration_);
    // Cells go out as stored, counted from 0 and with -1 kept; the shift to 1 is for texts.
    d["videoBeginningLeft"] = PlistValue(beginingLeft_);
    d["videoBeginningBottom"] = PlistValue(beginingBottom_);
    d["videoBeginningRight"] = PlistValue(beginingRight_);
    d["videoBeginningTop"] = PlistValue(beginingTop_);
    d["videoBeginningCorrection"] = f(beginingCorrection_);
    d["videoBeginningBlending"] = f(beginingBlending_);
    d["videoTransitionDuration"] = f(transitionDuration_);
    d["videoTransitionSpeedType"] = PlistValue(int64_t(int32_t(transitionType_)));
    d["videoEndingDuration"] = f(endingDuration_);
    d["videoEndingLeft"] = PlistValue(endingLeft_);
    d["videoEndingBottom"] = PlistValue(endingBottom_);
    d["videoEndingRight"] = PlistValue(endingRight_);
    d["videoEndingTop"] = PlistValue(endingTop_);
    d["videoEndingCorrection"] = f(endingCorrection_);
    d["videoEndingBlending"] = f(endingBlending_);
    d["addTextCaption"] = PlistValue(addTextCaption_);
    // The caption text is written whenever it is set, even while addTextCaption is false, so a
    // reader has to look at both entries.
    if (textCaption_) d["textCaption"] = *textCaption_;
    return d;
}

// The result is no ordering and can not serve a sort. Settings are tested before the project, so
// two records that differ in both answer -1. Output name, size, thumbs and reload flags and the
// caption do not count.
int TLVScenarioRec::compare(const TLVScenarioRec& o) const {
    // Fractions are compared exactly, without a tolerance.
    bool same = fps_ == o.fps_ && timeOffset_ == o.timeOffset_ && beginingDuration_ == o.beginingDuration_ &&
                beginingLeft_ == o.beginingLeft_ && beginingBottom_ == o.beginingBottom_ &&
                beginingRight_ == o.beginingRight_ && beginingTop_ == o.beginingTop_ &&
                beginingCorrection_ == o.beginingCorrection_ && beginingBlending_ == o.beginingBlending_ &&
                transitionDuration_ == o.transitionDuration_ && transitionType_ == o.transitionType_ &&
                endingDuration_ == o.endingDuration_ && endingLeft_ == o.endingLeft_ &&
                endingBottom_ == o.endingBottom_ && endingRight_ == o.endingRight_ && endingTop_ == o.endingTop_ &&
                endingCorrection_ == o.endingCorrection_ && endingBlending_ == o.endingBlending_;
    if (!same) return -1;
    return projectInUse_ == o.projectInUse_ ? 1 : 0;
}

// Offset, frame rate and transition duration stay, and a second call restores the record. Types 0
// and 3 are their own mirror images. The else below matters: with two separate ifs, type 1 would
// become 2 and then 1 again.
void TLVScenarioRec::swapStartAndEnd() {
    std::swap(beginingDuration_, endingDuration_);
    std::swap(beginingLeft_, endingLeft_);
    std::swap(beginingBottom_, endingBottom_);
    std::swap(beginingRight_, endingRight_);
    std::swap(beginingTop_, endingTop_);
    std::swap(beginingCorrection_, endingCorrection_);
    std::swap(beginingBlending_, endingBlending_);
    // The reversed move mirrors its speed curve.
    if (transitionType_ == 1) transitionType_ = 2;
    else if (transitionType_ == 2) transitionType_ = 1;
}

// Unlike the other texts, this one shows cells as stored, from 0, and in the order left, top,
// right, bottom.
std::string TLVScenarioRec::description() const {
    return stringWithFormat("%s - %ld/%ld/%ld/%ld - %ld/%ld/%ld/%ld", lastPathComponent(projectInUse_).c_str(),
                            long(beginingLeft_), long(beginingTop_), long(beginingRight_), long(beginingBottom_),
                            long(endingLeft_), long(endingTop_), long(endingRight_), long(endingBottom_));
}

StyledText TLVScenarioRec::attributedDescription() const {
    // The cells are taken as left, right, top, bottom, not in the order the archive uses. All four
    // have the same type, so swapped arguments would compile and show wrong numbers. Cell 0 shows
    // as 1, and an unchosen -1 as 0.
    auto view = [](double d, int64_t l, int64_t r, int64_t t, int64_t b, double c, double bl) {
        return stringWithFormat(" %2.2f sec. L:%ld R:%ld T:%ld B:%ld (c:%2.2f + b:%2.2f)", d, fromOne(l),
                                fromOne(r), fromOne(t), fromOne(b), c, bl);
    };
    StyledText s;
    s.runs = {
        {"Offset:", true},
        {stringWithFormat(" %2.2f (%s)\n", timeOffset_, lastPathComponent(projectInUse_).c_str()), false},
        {"Start:", true},
        {view(beginingDuration_, beginingLeft_, beginingRight_, beginingTop_, beginingBottom_, beginingCorrection_,
              beginingBlending_) + "\n",
         false},
        {"Transition:", true},
        {stringWithFormat(" %2.2f sec. Type: %s\n", transitionDuration_, transitionTypeName().c_str()), false},
        {"End:", true},
        {view(endingDuration_, endingLeft_, endingRight_, endingTop_, endingBottom_, endingCorrection_,
              endingBlending_),
         false},
    };
    return s;
}

// The initial offset is not part of the length.
double TLVScenarioRec::lengthInSeconds() const { return beginingDuration_ + transitionDuration_ + endingDuration_; }

float TLVScenarioRec::frameCount() const {
    double f = fps();
    // Each part is rounded by itself before adding, so the sum can differ from the rounded total:
    // three parts of 0.5 s at 25 fps give 13 + 13 + 13 = 39, while 1.5 s at once would give 38.
    return framesOf(beginingDuration_, f) + framesOf(transitionDuration_, f) + framesOf(endingDuration_, f);
}

std::string TLVScenarioRec::descriptionForTableWithLoading(bool withLoading) const {
    // The arguments are matched to the format by position alone, so a change to one needs the same
    // change in the other.
    std::string body = stringWithFormat(
        "Offset:%2.2f\nStart: %2.2f sec. L:%ld R:%ld T:%ld B:%ld (c:%2.2f + b:%2.2f)\nTransition: %2.2f sec. "
        "Type: %s\nEnd: %2.2f sec. L:%ld R:%ld T:%ld B:%ld (c:%2.2f + b:%2.2f)\n--- Length: %2.2f sec. (%2.0f frames)",
        timeOffset_, beginingDuration_, fromOne(beginingLeft_), fromOne(beginingRight_), fromOne(beginingTop_),
        fromOne(beginingBottom_), beginingCorrection_, beginingBlending_, transitionDuration_,
        transitionTypeName().c_str(), endingDuration_, fromOne(endingLeft_), fromOne(endingRight_),
        fromOne(endingTop_), fromOne(endingBottom_), endingCorrection_, endingBlending_, lengthInSeconds(),
        double(frameCount()));
    // The caller decides on the Load line; the record's own reloadProject flag is not consulted.
    if (!withLoading) return body;
    return "Load: " + lastPathComponent(projectInUse_) + "\n" + body;
}

// The keys, with their spelling "begining", are the file format: a changed key no longer matches
// queue files already written.
void TLVScenarioRec::encodeWithCoder(KeyedArchiver& c) const {
    c.encodeString(projectInUse_, "projectInUse");
    c.encodeFloat(float(timeOffset_), "timeOffset");
    // Whole frame rates up to 16777216 fit a float exactly, so ordinary ones come back unchanged.
    c.encodeFloat(float(fps_), "fps");
    c.encodeFloat(float(beginingDuration_), "beginingDuration");
    c.encodeInt64(beginingLeft_, "beginingLeft");
    c.encodeInt64(beginingTop_, "beginingTop");
    c.encodeInt64(beginingRight_, "beginingRight");
    c.encodeInt64(beginingBottom_, "beginingBottom");
    c.encodeFloat(float(beginingCorrection_), "beginingCorrection");
    c.encodeFloat(float(beginingBlending_), "beginingBlending");
    c.encodeFloat(float(transitionDuration_), "transitionDuration");
    c.encodeInt64(transitionType_, "transitionType");
    c.encodeFloat(float(endingDuration_), "endingDuration");
    c.encodeInt64(endingLeft_, "endingLeft");
    c.encodeInt64(endingTop_, "endingTop");
    c.encodeInt64(endingRight_, "endingRight");
    c.encodeInt64(endingBottom_, "endingBottom");
    c.encodeFloat(float(endingCorrection_), "endingCorrection");
    c.encodeFloat(float(endingBlending_), "endingBlending");
}

std::shared_ptr<TLVScenarioRec> TLVScenarioRec::initWithCoder(KeyedUnarchiver& c) {
    auto r = std::make_shared<TLVScenarioRec>();
    r->projectInUse_ = c.decodeString("projectInUse").value_or("");
    r->timeOffset_ = c.decodeFloat("timeOffset");
    // fps is stored as a float and read back truncated; an absurd value reads as 0.
    float fps = c.decodeFloat("fps");
    // The test has to precede the cast, because converting NaN or a value beyond the int64_t range
    // is undefined. The sign is not tested, so -5 stays -5.
    r->fps_ = std::isfinite(fps) && std::fabs(fps) < 1e9f ? int64_t(fps) : 0;
    r->beginingDuration_ = c.decodeFloat("beginingDuration");
    r->beginingLeft_ = decodeCell(c, "beginingLeft");
    r->beginingTop_ = decodeCell(c, "beginingTop");
    r->beginingRight_ = decodeCell(c, "beginingRight");
    r->beginingBottom_ = decodeCell(c, "beginingBottom");
    r->beginingCorrection_ = c.decodeFloat("beginingCorrection");
    r->beginingBlending_ = c.decodeFloat("beginingBlending");
    r->transitionDuration_ = c.decodeFloat("transitionDuration");
    // An unknown type does not refuse the record, unlike a bad cell; its name then reads as "".
    r->transitionType_ = c.decodeInt64("transitionType");
    r->endingDuration_ = c.decodeFloat("endingDuration");
    r->endingLeft_ = decodeCell(c, "endingLeft");
    r->endingTop_ = decodeCell(c, "endingTop");
    r->endingRight_ = decodeCell(c, "endingRight");
    r->endingBottom_ = decodeCell(c, "endingBottom");
    r->endingCorrection_ = c.decodeFloat("endingCorrection");
    r->endingBlending_ = c.decodeFloat("endingBlending");
    // One check after the last field covers every cell refused by decodeCell, so no half-read
    // record leaves this method.
    if (c.failed()) return nullptr;
    return r;
}

Bytes TLVScenarioRec::archivedQueue(const std::vector<std::shared_ptr<TLVScenarioRec>>& queue) {
    // The copy is needed because a vector of record pointers does not convert to one of base
    // pointers. The new pointers share ownership of the records, which are not copied.
    std::vector<std::shared_ptr<const Archivable>> roots(queue.begin(), queue.end());
    return KeyedArchiver::archivedDataWithRootArray(roots);
}

std::optional<std::vector<std::shared_ptr<TLVScenarioRec>>> TLVScenarioRec::unarchivedQueue(const uint8_t* data,
                                                                                           size_t size) {
    auto objects = KeyedUnarchiver::unarchiveArrayWithData(data, size);
    if (!objects) return std::nullopt;
    std::vector<std::shared_ptr<TLVScenarioRec>> queue;
    // The queue is read whole or not at all: one object of another class, or a null one, discards
    // the records before it too. An empty array gives an empty queue, which is not the same as
    // nullopt.
    for (auto& o : *objects) {
        auto rec = std::dynamic_pointer_cast<TLVScenarioRec>(o);
        if (!rec) return std::nullopt;
        queue.push_back(std::move(rec));
    }
    return queue;
}

} // namespace tl
