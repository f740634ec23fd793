// The video scenario record: texts, comparison, swap, attributes and its queue archive.
#include <gtest/gtest.h>

#include "engine/TLLimits.h"
#include "engine/TLVScenarioRec.h"
#include "support/TestSupport.h"

using tl::TLVScenarioRec;

namespace {

// Builds a fresh record on each call, so a test can edit its copy without touching another's. The
// four start cells all differ (left 0, top 3, right 1, bottom 2), which makes mixed-up sides show
// in the expected texts.
std::shared_ptr<TLVScenarioRec> sample() {
    auto r = std::make_shared<TLVScenarioRec>();
    r->setProjectInUse("/home/ann/Mosaics/Beach.tlvproj");
    r->setFps(25);
    // 0.1 has no exact binary form, while the other fractions here (0.25, 0.5, 0.75) do. The
    // offset is therefore the one setting that changes when a value passes through single
    // precision.
    r->setTimeOffset(0.1);
    r->setBeginingDuration(2.0);
    r->setBeginingLeft(0);
    r->setBeginingTop(3);
    r->setBeginingRight(1);
    r->setBeginingBottom(2);
    r->setBeginingCorrection(0.25);
    r->setBeginingBlending(0.5);
    r->setTransitionDuration(3.0);
    r->setTransitionType(1);
    r->setEndingDuration(1.0);
    r->setEndingLeft(0);
    r->setEndingTop(29);
    r->setEndingRight(39);
    r->setEndingBottom(0);
    r->setEndingCorrection(0.75);
    r->setEndingBlending(1.0);
    return r;
}

} // namespace

TEST(ScenarioRec, NewRecordIsEmptyWithItsCurveNames) {
    TLVScenarioRec r;
    EXPECT_EQ(r.projectInUse(), "");
    EXPECT_EQ(r.fps(), 0.0);
    // An unset name is absent rather than an empty string, unlike the project path above.
    EXPECT_FALSE(r.serialOutputName());
    // The transition type is an index into this list, so the order matters: type 1 in the sample
    // prints as "Fast - Slow".
    EXPECT_EQ(r.transitionTypeArray(),
              (std::vector<std::string>{"Linear", "Fast - Slow", "Slow - Fast", "Slow - Fast - Slow"}));
}

TEST(ScenarioRec, DescriptionsCountCellsFromZeroAndTextsFromOne) {
    auto r = sample();
    // The short text gives raw cells in the order left/top/right/bottom, with the project's folder
    // cut off. The table text below goes left, right, top, bottom and adds one to each, so top 3
    // becomes T:4.
    EXPECT_EQ(r->description(), "Beach.tlvproj - 0/3/1/2 - 0/29/39/0");
    EXPECT_EQ(r->descriptionForTableWithLoading(true),
              "Load: Beach.tlvproj\n"
              "Offset:0.10\n"
              "Start: 2.00 sec. L:1 R:2 T:4 B:3 (c:0.25 + b:0.50)\n"
              "Transition: 3.00 sec. Type: Fast - Slow\n"
              "End: 1.00 sec. L:1 R:40 T:30 B:1 (c:0.75 + b:1.00)\n"
              "--- Length: 6.00 sec. (150 frames)");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: without loading, the "Load:" line is gone and the offset comes first.
    EXPECT_EQ(r->descriptionForTableWithLoading(false).rfind("Offset:0.10\nStart:", 0), 0u);

    tl::StyledText s = r->attributedDescription();
    EXPECT_EQ(s.plainText(),
              "Offset: 0.10 (Beach.tlvproj)\n"
              "Start: 2.00 sec. L:1 R:2 T:4 B:3 (c:0.25 + b:0.50)\n"
              "Transition: 3.00 sec. Type: Fast - Slow\n"
              "End: 1.00 sec. L:1 R:40 T:30 B:1 (c:0.75 + b:1.00)");
    // Only the labels are bold, each as a run of its own that ends at the colon, without the space
    // that follows.
    std::vector<std::string> bold;
    for (const auto& run : s.runs)
        if (run.bold) bold.push_back(run.text);
    EXPECT_EQ(bold, (std::vector<std::string>{"Offset:", "Start:", "Transition:", "End:"}));
}

TEST(ScenarioRec, FrameCountRoundsEachPhaseInSinglePrecision) {
    struct Case { int64_t fps; double a, b, c; float frames; };
    // Each phase is rounded before the sum. At 30 fps, 0.51 s is 15.3 frames, so three phases give
    // 15 + 15 + 15 = 45, where rounding the total of 45.9 would give 46. At 25 fps, 0.5 s is 12.5
    // frames and the half goes up, so two phases give 13 + 13 = 26. A rate of zero gives zero
    // frames.
    for (const Case& k : {Case{25, 2.0, 3.0, 1.0, 150}, Case{30, 0.5, 0.5, 0.5, 45}, Case{30, 0.51, 0.51, 0.51, 45},
                          Case{25, 0.5, 0.0, 0.5, 26}, Case{0, 1, 1, 1, 0}}) {
        TLVScenarioRec r;
        r.setFps(k.fps);
        r.setBeginingDuration(k.a);
        r.setTransitionDuration(k.b);
        r.setEndingDuration(k.c);
        EXPECT_EQ(r.frameCount(), k.frames) << k.fps << " " << k.a;
    }
}

// The result has three values: 1 when settings and project match, 0 when only the project differs,
// and -1 when a setting differs.
TEST(ScenarioRec, CompareLooksAtSettingsThenProject) {
    auto a = sample();
    auto b = sample();
    b->setOutputWidth(1920);
    b->setSerialOutputName("other");
    EXPECT_EQ(a->compare(*b), 1);  // output fields are not compared
    b->setProjectInUse("/elsewhere.tlvproj");
    EXPECT_EQ(a->compare(*b), 0);
    struct Edit { const char* name; std::function<void(TLVScenarioRec&)> f; };
    // The project stays the same in all these edits, so -1 can come only from the one changed
    // setting. A field dropped from the comparison would return 1 and fail under its own name.
    for (const Edit& e : std::vector<Edit>{
             // Every one of the 18 settings on its own.
             {"fps", [](auto& r) { r.setFps(30); }},
             {"offset", [](auto& r) { r.setTimeOffset(0.1000001); }},
             {"start duration", [](auto& r) { r.setBeginingDuration(2.5); }},
             {"start left", [](auto& r) { r.setBeginingLeft(7); }},
             {"start bottom", [](auto& r) { r.setBeginingBottom(9); }},
             {"start right", [](auto& r) { r.setBeginingRight(8); }},
             {"start top", [](auto& r) { r.setBeginingTop(4); }},
             {"start correction", [](auto& r) { r.setBeginingCorrection(0.3); }},
             {"start blending", [](auto& r) { r.setBeginingBlending(0.6); }},
             {"transition duration", [](auto& r) { r.setTransitionDuration(3.5); }},
             {"curve", [](auto& r) { r.setTransitionType(3); }},
             {"end duration", [](auto& r) { r.setEndingDuration(1.5); }},
             {"end left", [](auto& r) { r.setEndingLeft(5); }},
             {"end bottom", [](auto& r) { r.setEndingBottom(6); }},
             {"end right", [](auto& r) { r.setEndingRight(38); }},
             {"end top", [](auto& r) { r.setEndingTop(28); }},
             {"end correction", [](auto& r) { r.setEndingCorrection(0.7); }},
             {"end blending", [](auto& r) { r.setEndingBlending(0.99); }},
         }) {
        // Starting again from the sample keeps edits from piling up; otherwise an earlier
        // difference would hide a setting that is not compared.
        auto c = sample();
        e.f(*c);
        EXPECT_EQ(a->compare(*c), -1) << e.name;
    }
}

TEST(ScenarioRec, SwapMirrorsTheCurveAndTwiceRestores) {
    auto r = sample();
    r->setBeginingLeft(4);  // so that every start and end pair differs
    // The swap works in place, so a copy by value is needed to compare against after the second
    // swap.
    const TLVScenarioRec original = *r;
    r->swapStartAndEnd();
    // Every start setting trades places with its end setting; the transition stays.
    EXPECT_EQ(r->beginingDuration(), 1.0);
    EXPECT_EQ(r->beginingLeft(), 0);
    EXPECT_EQ(r->beginingTop(), 29);
    EXPECT_EQ(r->beginingRight(), 39);
    EXPECT_EQ(r->beginingBottom(), 0);
    EXPECT_EQ(r->beginingCorrection(), 0.75);
    EXPECT_EQ(r->beginingBlending(), 1.0);
    EXPECT_EQ(r->endingDuration(), 2.0);
    EXPECT_EQ(r->endingLeft(), 4);
    EXPECT_EQ(r->endingTop(), 3);
    EXPECT_EQ(r->endingRight(), 1);
    EXPECT_EQ(r->endingBottom(), 2);
    EXPECT_EQ(r->endingCorrection(), 0.25);
    EXPECT_EQ(r->endingBlending(), 0.5);
    EXPECT_EQ(r->transitionDuration(), 3.0);
    // Exchanging start and end plays the curve backwards, so "Fast - Slow" (1) becomes "Slow -
    // Fast" (2). Types 0 and 3 are symmetric and keep their number, as checked below.
    EXPECT_EQ(r->transitionType(), 2);
    r->swapStartAndEnd();
    EXPECT_EQ(r->compare(original), 1);
    r->setTransitionType(3);
    r->swapStartAndEnd();
    EXPECT_EQ(r->transitionType(), 3);
    r->setTransitionType(0);
    r->swapStartAndEnd();
    EXPECT_EQ(r->transitionType(), 0);
}

TEST(ScenarioRec, AttributesRoundTripAndLeaveOutOnlyMissingValues) {
    auto r = sample();
    // The widened float survives narrowing unchanged, so the round trip can be compared exactly.
    r->setTimeOffset(double(0.1f));  // attributes carry single precision
    r->setOutputWidth(1920);
    r->setOutputHeight(1080);
    r->setUseThumbs(true);
    r->setAddTextCaption(true);
    // Without a name or caption only those two entries are missing.
    tl::PlistDict d = r->dictionary();
    EXPECT_FALSE(d.count("fileName"));
    EXPECT_FALSE(d.count("textCaption"));
    EXPECT_EQ(d.size(), 22u);
    EXPECT_EQ(d["outWidth"].integerValue(), 1920);
    // The kind of each value counts as well as its content: a flag must be stored as a boolean and
    // the frame rate as a real, not as integers.
    EXPECT_TRUE(d["useStillThumbsAsFrames"].isBool());
    EXPECT_TRUE(d["videoFramesPerSecond"].isReal());
    EXPECT_EQ(d["videoEndingRight"].integerValue(), 39);

    r->setSerialOutputName("Beach zoom");
    r->setTextCaption("Hello");
    d = r->dictionary();
    EXPECT_EQ(d["fileName"].stringValue(), "Beach zoom");
    EXPECT_EQ(d["textCaption"].stringValue(), "Hello");

    auto back = TLVScenarioRec::initForProject(r->projectInUse(), d);
    // A result of 1 also proves that all 18 compared settings are in the dictionary, since the
    // sample sets most of them to nonzero values.
    EXPECT_EQ(back->compare(*r), 1);
    EXPECT_FALSE(back->serialOutputName());  // not a scenario field

    // Missing keys are no error: the settings read as zero.
    auto empty = TLVScenarioRec::initForProject("p", {});
    EXPECT_EQ(empty->fps(), 0.0);
    EXPECT_EQ(empty->endingRight(), 0);
}

TEST(ScenarioRec, QueueArchiveRoundTripsInSinglePrecision) {
    auto a = sample();
    // These three values are set so that their return to defaults after reading shows the archive
    // leaves them out.
    a->setSerialOutputName("not archived");
    a->setOutputWidth(640);
    a->setReloadProject(true);
    auto b = sample();
    b->swapStartAndEnd();
    tl::Bytes bytes = TLVScenarioRec::archivedQueue({a, b});
    auto q = TLVScenarioRec::unarchivedQueue(bytes.data(), bytes.size());
    // The checks below dereference the result, so the test must stop here if reading failed.
    ASSERT_TRUE(q);
    ASSERT_EQ(q->size(), 2u);
    const auto& r = *(*q)[0];
    EXPECT_EQ(r.timeOffset(), double(0.1f));
    EXPECT_NE(r.timeOffset(), 0.1);
    EXPECT_FALSE(r.serialOutputName());
    EXPECT_EQ(r.outputWidth(), 0);
    EXPECT_FALSE(r.reloadProject());
    // The short text holds only the project and the cells, so the narrowed offset does not affect
    // it.
    EXPECT_EQ(r.description(), a->description());
    EXPECT_EQ((*q)[1]->transitionType(), 2);
    EXPECT_EQ((*q)[1]->description(), b->description());

    // Input that cannot be read gives an empty result, both for an archive cut in half and for a
    // complete archive whose root is a string instead of a queue.
    EXPECT_FALSE(TLVScenarioRec::unarchivedQueue(bytes.data(), bytes.size() / 2));
    tl::Bytes other = tl::KeyedArchiver::archivedDataWithRootString(std::string("x"));
    EXPECT_FALSE(TLVScenarioRec::unarchivedQueue(other.data(), other.size()));
}

// Reads the archive with an independent parser, following its object references by hand from the
// root to the first record and its class. The offset is rounded to six places because the stored
// single-precision value is slightly above 0.1.
TEST(ScenarioRec, QueueArchiveReadsWithPlistlib) {
    if (!tltest::pythonAvailable()) GTEST_SKIP() << "no python3";
    tltest::TempDir dir;
    tltest::writeFile(dir.file("q.tlvque"), TLVScenarioRec::archivedQueue({sample()}));
    const char* script = R"PY(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
objs = a['$objects']
root = objs[a['$top']['root'].data]
rec = objs[root['NS.objects'][0].data]
cls = objs[rec['$class'].data]
print(cls['$classname'], objs[rec['projectInUse'].data], rec['fps'], rec['endingRight'], round(rec['timeOffset'], 6))
)PY";
    std::string out;
    ASSERT_EQ(tltest::runPython(script, {dir.file("q.tlvque")}, &out), 0) << out;
    EXPECT_EQ(out, "TLVScenarioRec /home/ann/Mosaics/Beach.tlvproj 25.0 39 0.1\n");
}

// Setters and archiving take any cell number; the range is checked on reading. Accepted values run
// from -1 to kMaxGridCells - 1, for each of the eight view fields.
TEST(ScenarioRec, QueueViewsOutsideEveryGridAreRefusedWhenRead) {
    struct Case {
        int64_t value;
        bool accepted;
    } cases[] = {
        {INT64_MAX, false}, {INT64_MIN, false}, {-2, false}, {-1, true},  // -1: not chosen yet
        {tl::kMaxGridCells, false}, {tl::kMaxGridCells - 1, true}, {0, true},
    };
    const char* views[] = {"left", "top", "right", "bottom"};
    // Fields 0 to 3 are the start view and 4 to 7 the end view, both in the order of the names
    // above, so field 5 reports as "end top".
    for (int field = 0; field < 8; ++field) {
        for (const Case& c : cases) {
            auto r = sample();
            switch (field) {
            case 0: r->setBeginingLeft(c.value); break;
            case 1: r->setBeginingTop(c.value); break;
            case 2: r->setBeginingRight(c.value); break;
            case 3: r->setBeginingBottom(c.value); break;
            case 4: r->setEndingLeft(c.value); break;
            case 5: r->setEndingTop(c.value); break;
            case 6: r->setEndingRight(c.value); break;
            default: r->setEndingBottom(c.value); break;
            }
            // A valid record goes first, so a refusal shows that one bad record rejects the whole
            // queue.
            tl::Bytes bytes = TLVScenarioRec::archivedQueue({sample(), r});
            auto q = TLVScenarioRec::unarchivedQueue(bytes.data(), bytes.size());
            EXPECT_EQ(bool(q), c.accepted) << (field < 4 ? "start " : "end ") << views[field % 4] << " " << c.value;
            if (q) EXPECT_EQ(q->at(1)->description(), r->description());
        }
    }
}

TEST(ScenarioRec, TextsOfViewsSetAtTheLimitDoNotOverflow) {
    TLVScenarioRec r;
    r.setProjectInUse("/p/A.tlvproj");
    // The texts add one to each cell, which would overflow here, so the largest value is printed
    // as it is. The end bottom is one lower and reaches the same number by the normal addition.
    r.setBeginingLeft(INT64_MAX);
    r.setEndingBottom(INT64_MAX - 1);
    EXPECT_EQ(r.descriptionForTableWithLoading(false),
              "Offset:0.00\n"
              "Start: 0.00 sec. L:9223372036854775807 R:1 T:1 B:1 (c:0.00 + b:0.00)\n"
              "Transition: 0.00 sec. Type: Linear\n"
              "End: 0.00 sec. L:1 R:1 T:1 B:9223372036854775807 (c:0.00 + b:0.00)\n"
              "--- Length: 0.00 sec. ( 0 frames)");
    EXPECT_EQ(r.attributedDescription().plainText(),
              "Offset: 0.00 (A.tlvproj)\n"
              "Start: 0.00 sec. L:9223372036854775807 R:1 T:1 B:1 (c:0.00 + b:0.00)\n"
              "Transition: 0.00 sec. Type: Linear\n"
              "End: 0.00 sec. L:1 R:1 T:1 B:9223372036854775807 (c:0.00 + b:0.00)");
}
