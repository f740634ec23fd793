#pragma once
// One video zoom scenario over the mosaic: hold a start block of cells, move to an end block along a
// speed curve, hold the end block; colour correction and blending at either end. The export queue
// keeps a list of these and archives it; a queued export turns one into export attributes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

namespace tl {

// A short text of bold and plain runs, for a label that shows a scenario's summary.
struct StyledText {
    struct Run {
        std::string text;
        bool bold = false;
        bool operator==(const Run&) const = default;
    };
    std::vector<Run> runs;
    // The runs' text without styles.
    std::string plainText() const;
};

class TLVScenarioRec : public Archivable {
public:
    // A record with every field zero, NO or empty.
    TLVScenarioRec();
    // A record for project path with the scenario fields taken from export attributes.
    static std::shared_ptr<TLVScenarioRec> initForProject(const std::string& projectPath,
                                                          const PlistDict& attributes);

    const std::string& projectInUse() const { return projectInUse_; }
    void setProjectInUse(std::string v) { projectInUse_ = std::move(v); }
    const std::optional<std::string>& serialOutputName() const { return serialOutputName_; }
    void setSerialOutputName(std::optional<std::string> v) { serialOutputName_ = std::move(v); }
    double timeOffset() const { return timeOffset_; }
    void setTimeOffset(double v) { timeOffset_ = v; }
    double fps() const { return double(fps_); }
    void setFps(int64_t v) { fps_ = v; }

    double beginingDuration() const { return beginingDuration_; }
    void setBeginingDuration(double v) { beginingDuration_ = v; }
    int64_t beginingLeft() const { return beginingLeft_; }
    void setBeginingLeft(int64_t v) { beginingLeft_ = v; }
    int64_t beginingTop() const { return beginingTop_; }
    void setBeginingTop(int64_t v) { beginingTop_ = v; }
    int64_t beginingRight() const { return beginingRight_; }
    void setBeginingRight(int64_t v) { beginingRight_ = v; }
    int64_t beginingBottom() const { return beginingBottom_; }
    void setBeginingBottom(int64_t v) { beginingBottom_ = v; }
    double beginingCorrection() const { return beginingCorrection_; }
    void setBeginingCorrection(double v) { beginingCorrection_ = v; }
    double beginingBlending() const { return beginingBlending_; }
    void setBeginingBlending(double v) { beginingBlending_ = v; }

    double transitionDuration() const { return transitionDuration_; }
    void setTransitionDuration(double v) { transitionDuration_ = v; }
    int64_t transitionType() const { return transitionType_; }
    void setTransitionType(int64_t v) { transitionType_ = v; }

    double endingDuration() const { return endingDuration_; }
    void setEndingDuration(double v) { endingDuration_ = v; }
    int64_t endingLeft() const { return endingLeft_; }
    void setEndingLeft(int64_t v) { endingLeft_ = v; }
    int64_t endingTop() const { return endingTop_; }
    void setEndingTop(int64_t v) { endingTop_ = v; }
    int64_t endingRight() const { return endingRight_; }
    void setEndingRight(int64_t v) { endingRight_ = v; }
    int64_t endingBottom() const { return endingBottom_; }
    void setEndingBottom(int64_t v) { endingBottom_ = v; }
    double endingCorrection() const { return endingCorrection_; }
    void setEndingCorrection(double v) { endingCorrection_ = v; }
    double endingBlending() const { return endingBlending_; }
    void setEndingBlending(double v) { endingBlending_ = v; }

    int64_t outputWidth() const { return outputWidth_; }
    void setOutputWidth(int64_t v) { outputWidth_ = v; }
    int64_t outputHeight() const { return outputHeight_; }
    void setOutputHeight(int64_t v) { outputHeight_ = v; }
    bool useThumbs() const { return useThumbs_; }
    void setUseThumbs(bool v) { useThumbs_ = v; }
    bool reloadProject() const { return reloadProject_; }
    void setReloadProject(bool v) { reloadProject_ = v; }
    bool addTextCaption() const { return addTextCaption_; }
    void setAddTextCaption(bool v) { addTextCaption_ = v; }
    const std::optional<std::string>& textCaption() const { return textCaption_; }
    void setTextCaption(std::optional<std::string> v) { textCaption_ = std::move(v); }

    // "Linear", "Fast - Slow", "Slow - Fast", "Slow - Fast - Slow".
    const std::vector<std::string>& transitionTypeArray() const { return transitionTypeArray_; }
    // The name of transitionType, or "" when it is out of range.
    std::string transitionTypeName() const;

    // The export attributes of this record; missing values (a nil name or caption) are left out.
    PlistDict dictionary() const;
    // -1 when the scenario settings differ; else 1 for the same project, 0 for another.
    int compare(const TLVScenarioRec& other) const;
    void swapStartAndEnd();

    std::string description() const;
    StyledText attributedDescription() const;
    std::string descriptionForTableWithLoading(bool withLoading) const;
    // Seconds of the whole scenario, and its frame count as the queue table shows it.
    double lengthInSeconds() const;
    float frameCount() const;

    std::string archiveClassName() const override { return "TLVScenarioRec"; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    static std::shared_ptr<TLVScenarioRec> initWithCoder(KeyedUnarchiver& coder);

    // A queue file's contents: an archived array of records; nullopt for damaged or foreign data.
    static Bytes archivedQueue(const std::vector<std::shared_ptr<TLVScenarioRec>>& queue);
    static std::optional<std::vector<std::shared_ptr<TLVScenarioRec>>> unarchivedQueue(const uint8_t* data,
                                                                                       size_t size);

private:
    std::string projectInUse_;
    std::optional<std::string> serialOutputName_;
    double timeOffset_ = 0;
    int64_t fps_ = 0;
    double beginingDuration_ = 0;
    int64_t beginingLeft_ = 0, beginingTop_ = 0, beginingRight_ = 0, beginingBottom_ = 0;
    double beginingCorrection_ = 0, beginingBlending_ = 0;
    double transitionDuration_ = 0;
    int64_t transitionType_ = 0;
    double endingDuration_ = 0;
    int64_t endingLeft_ = 0, endingTop_ = 0, endingRight_ = 0, endingBottom_ = 0;
    double endingCorrection_ = 0, endingBlending_ = 0;
    int64_t outputWidth_ = 0, outputHeight_ = 0;
    bool useThumbs_ = false;
    bool reloadProject_ = false;
    std::vector<std::string> transitionTypeArray_;
    bool addTextCaption_ = false;
    std::optional<std::string> textCaption_;
};

using TLVScenarioRecPtr = std::shared_ptr<TLVScenarioRec>;

} // namespace tl
