// The matrix's file operations: checking a library against the open project, the questions asked
// before opening one, saving and opening projects with their notifications, and the refusals that
// keep the open project and library as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "MatrixTestSupport.h"
#include "engine/TLMatrix.h"
#include "engine/TLRecordFile.h"
#include "platform/foundation/Log.h"

namespace fs = std::filesystem;
using namespace tl;
using Names = std::vector<std::string>;

namespace {

Bytes readAll(const std::string& path) { return tltest::readFile(path); }
void writeAll(const std::string& path, const Bytes& bytes) { tltest::writeFile(path, bytes); }

// The tests compare these texts as exact strings, spacing included, so a change of wording in the
// matrix has to be made here too.
const AlertRequest kSampleAlert{
    "This library can not be opened for currect project because the library has different sampling rate.",
    "Do  you want to close the current project and open the library?", "Close project and open Library", "Cancel",
    ""};
// Here the question is the message and the explanation is the informative text, the reverse of the
// sample-size alert.
const AlertRequest kAspectAlert{"Do you want to open the library and stretch mosaic?",
                                "This library has different tile aspect ratios. If you will open the library, mosaic "
                                "will be stretched out of proportions.",
                                "Open Library", "Cancel", ""};

// EXPECT lets the comparison go on after a mismatch, so one run reports all fields that differ.
void expectAlert(const AlertRequest& asked, const AlertRequest& want) {
    EXPECT_EQ(asked.messageText, want.messageText);
    EXPECT_EQ(asked.informativeText, want.informativeText);
    EXPECT_EQ(asked.defaultButton, want.defaultButton);
    EXPECT_EQ(asked.alternateButton, want.alternateButton);
    EXPECT_EQ(asked.otherButton, want.otherButton);
}

// These lists hold notification names in the order they are posted. They are compared as whole
// vectors, so a swapped, repeated or differently spelled name fails the test.
const Names kCloseProject{"ProjectWasSaved", "needToDisplayProjectName", "needValidateUI"};
const Names kCloseLibrary{"WeLoadedLibrary", "needValidateUI"};
const Names kOpenedLibrary{"WeLoadedLibrary", "ProjectWasCanged", "needValidateUI"};

// Keeps the order of the parts and any duplicates: closing a project and then opening a library
// gives needValidateUI twice, once from each list.
Names concat(std::initializer_list<Names> parts) {
    Names out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class MatrixFileTest : public tltest::MatrixTestBase {
protected:
    std::string lib(const std::string& name) const { return dir.file(name); }
    // GoogleTest builds a new fixture for each test, so no test finds files of another in this
    // folder.
    tltest::TempDir dir;
};

// --- canWeOpenLibFromPath ---------------------------------------------------------------------------

TEST_F(MatrixFileTest, CanWeOpenLibraryAnswers) {
    // Missing writes nothing, Short writes fewer bytes than a header has, and Library writes a
    // complete file with the row's sample size and ratio.
    enum class File { Missing, Short, Library };
    struct Case {
        const char* name;
        bool project;
        int projectScan;
        int aspectX, aspectY;
        File file;
        int libScan, ratioX, ratioY;
        int want;
    };
    // The rows also fix the order of the checks. Without a project the library fits whatever it
    // holds, even if it is missing; with one, a missing file comes first, then the sample size,
    // then the aspect. An aspect with a zero side, such as 3:0, counts as none and cannot differ.
    const Case cases[] = {
        {"no project", false, 0, 0, 0, File::Missing, 0, 0, 0, TLMatrix::kLibraryFits},
        {"no project, other sample", false, 0, 3, 2, File::Library, 5, 4, 3, TLMatrix::kLibraryFits},
        {"missing file", true, 4, 0, 0, File::Missing, 0, 0, 0, TLMatrix::kLibraryMissing},
        {"too short for a header", true, 4, 0, 0, File::Short, 0, 0, 0, TLMatrix::kLibraryMissing},
        {"sample size differs", true, 4, 1, 1, File::Library, 5, 1, 1, TLMatrix::kLibrarySampleDiffers},
        {"sample and aspect differ", true, 4, 1, 1, File::Library, 3, 2, 1, TLMatrix::kLibrarySampleDiffers},
        {"project without aspect", true, 4, 0, 0, File::Library, 4, 3, 2, TLMatrix::kLibraryFits},
        {"project with half an aspect", true, 4, 3, 0, File::Library, 4, 4, 3, TLMatrix::kLibraryFits},
        {"aspect X differs", true, 4, 3, 2, File::Library, 4, 4, 2, TLMatrix::kLibraryAspectDiffers},
        {"aspect Y differs", true, 4, 3, 2, File::Library, 4, 3, 3, TLMatrix::kLibraryAspectDiffers},
        {"fits", true, 4, 3, 2, File::Library, 4, 3, 2, TLMatrix::kLibraryFits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new matrix for each row keeps the project and aspect of one row from deciding the
        // answer of the next.
        TLMatrix m;
        if (c.project) makeProject(m, 2, 2, c.projectScan);
        m.setAspectRatioX(c.aspectX);
        m.setAspectRatioY(c.aspectY);
        const std::string path = lib(std::string(c.name) + ".tlvlib");
        // Ten bytes cannot hold the six 4-byte integers, 24 bytes in all, with which a library
        // starts.
        if (c.file == File::Short) writeAll(path, Bytes(10, 1));
        if (c.file == File::Library) {
            ASSERT_TRUE(tltest::writeMatrixLibrary(path, 2, c.ratioX, c.ratioY, c.libScan, c.libScan));
        }
        EXPECT_EQ(m.canWeOpenLibFromPath(path), c.want);
    }
}

// --- openLibFromPath ----------------------------------------------------------------------------------

TEST_F(MatrixFileTest, SampleSizeMismatchAsksEvenWithoutQuestionsAndCancelChangesNothing) {
    makeProject(matrix, 3, 2, 4);
    const std::string path = lib("five.tlvlib");
    ASSERT_TRUE(tltest::writeMatrixLibrary(path, 3, 1, 1, 5, 5));
    auto mosaic = matrix.mosaicData();

    // Both answers other than the default count as a refusal, with and without the noQuestions
    // flag, which makes four rounds on the same matrix. A round that changed something would also
    // upset the rounds after it.
    for (int answer : {kAlertAlternateReturn, kAlertOtherReturn}) {
        SCOPED_TRACE(answer);
        for (bool noQuestions : {true, false}) {
            alerts->setAnswers({answer});
            recorder.clear();
            // The list of asked alerts grows over the rounds, so each round checks for exactly one
            // more than before.
            const size_t askedBefore = alerts->asked().size();
            EXPECT_FALSE(matrix.openLibFromPath(path, noQuestions));
            ASSERT_EQ(alerts->asked().size(), askedBefore + 1);
            expectAlert(alerts->asked().back(), kSampleAlert);
            // This compares the array handles, not the records, so a mosaic that was closed and
            // rebuilt with equal contents would fail as well.
            EXPECT_EQ(matrix.mosaicData(), mosaic);
            EXPECT_EQ(matrix.libraryData(), nullptr);
            EXPECT_EQ(matrix.scanSampleW(), 4);
            EXPECT_EQ(matrix.numberOfRows(), 2);
            EXPECT_TRUE(recorder.names().empty());
        }
    }
}

TEST_F(MatrixFileTest, SampleSizeMismatchDefaultClosesTheProjectAndOpens) {
    makeProject(matrix, 3, 2, 4);
    const std::string path = lib("five.tlvlib");
    ASSERT_TRUE(tltest::writeMatrixLibrary(path, 3, 1, 1, 5, 5));
    alerts->setAnswers({kAlertDefaultReturn});
    // makeProject may post notifications of its own, so the recorder is emptied just before the
    // call under test.
    recorder.clear();
    EXPECT_TRUE(matrix.openLibFromPath(path, true));
    EXPECT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(matrix.mosaicData(), nullptr);
    EXPECT_EQ(matrix.planData(), nullptr);
    EXPECT_EQ(matrix.numberOfRows(), 0);
    EXPECT_EQ(matrix.numberOfColumns(), 0);
    ASSERT_NE(matrix.libraryData(), nullptr);
    EXPECT_EQ(matrix.libraryData()->size(), 3u);
    EXPECT_EQ(matrix.libraryName(), path);
    // With the project gone, the sample size is taken from the library: 5 instead of the project's
    // 4.
    EXPECT_EQ(matrix.scanSampleW(), 5);
    EXPECT_EQ(matrix.scanSampleH(), 5);
    // The project is closed completely before the library is announced, so a listener never sees
    // the 5 x 5 library beside the 4 x 4 project.
    EXPECT_EQ(recorder.names(), concat({kCloseProject, kOpenedLibrary}));
}

TEST_F(MatrixFileTest, DamagedLibraryIsRefusedBeforeTheProjectIsClosed) {
    makeProject(matrix, 3, 2, 4);
    const std::string path = lib("five.tlvlib");
    ASSERT_TRUE(tltest::writeMatrixLibrary(path, 3, 1, 1, 5, 5));
    const Bytes bytes = readAll(path);
    // Protects the iterator arithmetic below: end() - 40 on a shorter file would point before its
    // beginning.
    ASSERT_GT(bytes.size(), 40u);
    // The header stays whole and still names 5 x 5 samples, so a check of the header alone would
    // pass. Only reading the records shows that the last 40 bytes are gone.
    writeAll(path, Bytes(bytes.begin(), bytes.end() - 40));
    auto mosaic = matrix.mosaicData();
    // The answer allows the project to be closed, so the project can survive only because the
    // records are read before anything is closed.
    alerts->setAnswers({kAlertDefaultReturn});
    recorder.clear();
    EXPECT_FALSE(matrix.openLibFromPath(path, true));
    EXPECT_EQ(matrix.mosaicData(), mosaic);
    EXPECT_EQ(matrix.libraryData(), nullptr);
    EXPECT_TRUE(recorder.names().empty());
}

TEST_F(MatrixFileTest, LibraryWithForeignSignaturesIsRefused) {
    // A header that claims 4 x 4 samples over records of 5 x 5.
    std::vector<TLPicLibRecPtr> tiles{tltest::makeMatrixTile(0, 5, 5)};
    AtomicFileWriter w(lib("mixed.tlvlib"));
    // Written by hand in the order 1, count, ratio X, ratio Y, sample width, sample height. The
    // record's signature has 5 x 5 x 4 = 100 bytes where this header calls for 4 x 4 x 4 = 64.
    for (int v : {1, 1, 1, 1, 4, 4}) writeIntToFile(v, w);
    writeLibRecToFile(*tiles[0], w);
    // A failed write would make the open fail too, for the wrong reason, so the commit is asserted
    // first.
    ASSERT_TRUE(w.commit());
    EXPECT_FALSE(matrix.openLibFromPath(lib("mixed.tlvlib"), false));
    EXPECT_EQ(matrix.libraryData(), nullptr);
    // Nothing was open before, so the sample size must still be 0; the 4 from the refused header
    // must not have been stored.
    EXPECT_EQ(matrix.scanSampleW(), 0);
}

TEST_F(MatrixFileTest, AspectMismatchOpensSilentlyWithoutQuestions) {
    makeProject(matrix, 5, 3, 4);
    matrix.setAspectRatioX(1);
    matrix.setAspectRatioY(1);
    matrix.setCellSize(Size{50, 50});
    // Stretching into this view would give cells of 200 x 100, so the unchanged 50 x 50 below
    // shows that no stretching took place.
    view->content = Size{1000, 600};
    const std::string path = lib("wide.tlvlib");
    ASSERT_TRUE(tltest::writeMatrixLibrary(path, 2, 2, 1, 4, 4));
    recorder.clear();
    // The noQuestions flag silences the aspect question but not the sample-size one. The new ratio
    // is adopted, while the cells keep their size.
    EXPECT_TRUE(matrix.openLibFromPath(path, true));
    EXPECT_TRUE(alerts->asked().empty());
    EXPECT_EQ(matrix.aspectRatioX(), 2);
    EXPECT_EQ(matrix.aspectRatioY(), 1);
    EXPECT_FLOAT_EQ(matrix.aspectRatio(), 2.0f);
    EXPECT_EQ(matrix.cellSize(), (Size{50, 50}));  // not stretched
    EXPECT_EQ(view->contentSizeAsked.load(), 0);
    EXPECT_EQ(recorder.names(), kOpenedLibrary);
}

TEST_F(MatrixFileTest, AspectMismatchAsksAndCancelChangesNothing) {
    makeProject(matrix, 5, 3, 4);
    matrix.setAspectRatioX(1);
    matrix.setAspectRatioY(1);
    const std::string path = lib("wide.tlvlib");
    ASSERT_TRUE(tltest::writeMatrixLibrary(path, 2, 2, 1, 4, 4));
    alerts->setAnswers({kAlertAlternateReturn});
    recorder.clear();
    // Cancelling leaves the ratio at 1:1 and posts nothing, so the question must come before any
    // part of the library is stored.
    EXPECT_FALSE(matrix.openLibFromPath(path, false));
    ASSERT_EQ(alerts->asked().size(), 1u);
    expectAlert(alerts->asked()[0], kAspectAlert);
    EXPECT_EQ(matrix.libraryData(), nullptr);
    EXPECT_EQ(matrix.aspectRatioX(), 1);
    EXPECT_TRUE(recorder.names().empty());
}

TEST_F(MatrixFileTest, AspectMismatchDefaultStretchesIntoTheScrollView) {
    struct Case {
        Size content;
        int ratioX, ratioY;
        Size want;
    };
    // 5 columns x 3 rows: height = min(H / 3, W / 5 / aspect), width = aspect x height.
    const Case cases[] = {
        {{1000, 600}, 2, 1, {200, 100}},   // width-bound
        {{1000, 150}, 2, 1, {100, 50}},    // height-bound
        {{900, 900}, 1, 2, {150, 300}},    // tall tiles, height-bound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.content.width << " x " << c.content.height);
        TLMatrix m;
        m.setRedrawTarget(view);
        makeProject(m, 5, 3, 4);
        m.setAspectRatioX(1);
        m.setAspectRatioY(1);
        m.setCellSize(Size{40, 40});
        view->content = c.content;
        // The view is shared by all rounds, so its counter is reset to show that this round asked
        // for the content size.
        view->contentSizeAsked = 0;
        const std::string path = lib("stretch.tlvlib");
        ASSERT_TRUE(tltest::writeMatrixLibrary(path, 2, c.ratioX, c.ratioY, 4, 4));
        alerts->setAnswers({kAlertDefaultReturn});
        EXPECT_TRUE(m.openLibFromPath(path, false));
        EXPECT_GE(view->contentSizeAsked.load(), 1);
        const double aspect = double(c.ratioX) / c.ratioY;
        // For 1000 x 600 at 2:1 this is min(600 / 3, 1000 / 5 / 2) = min(200, 100) = 100, and the
        // width is 200. For 900 x 900 at 1:2 it is min(300, 360) = 300, and the width is 150.
        // Taking the smaller height keeps both directions inside the view.
        const double h = std::min(c.content.height / 3, c.content.width / 5 / aspect);
        EXPECT_DOUBLE_EQ(m.cellSize().height, h);
        EXPECT_DOUBLE_EQ(m.cellSize().width, aspect * h);
        // The table repeats the result as plain numbers, so a mistake in the formula above cannot
        // hide behind the same mistake in the matrix.
        EXPECT_DOUBLE_EQ(m.cellSize().width, c.want.width);
        EXPECT_DOUBLE_EQ(m.cellSize().height, c.want.height);
        // The bound direction fills the view exactly, as 5 x 200 = 1000 does, so a tiny allowance
        // is left for floating-point rounding.
        EXPECT_LE(m.frameSize().width, c.content.width + 1e-9);
        EXPECT_LE(m.frameSize().height, c.content.height + 1e-9);
    }
}

TEST_F(MatrixFileTest, LibraryWithoutProjectOpensWithoutQuestions) {
    // The same matrix is used twice, so the second library of 7 x 7 samples replaces one of 3 x 3.
    // Without a project a different sample size is no conflict and nothing is asked.
    for (int scan : {3, 7}) {
        SCOPED_TRACE(scan);
        const std::string path = lib("any" + std::to_string(scan) + ".tlvlib");
        // The scan size also serves as ratio X against a ratio Y of 5, which gives aspects of 3/5
        // and 7/5.
        ASSERT_TRUE(tltest::writeMatrixLibrary(path, 4, scan, 5, scan, scan));
        recorder.clear();
        EXPECT_TRUE(matrix.openLibFromPath(path, false));
        EXPECT_TRUE(alerts->asked().empty());
        EXPECT_EQ(matrix.libraryData()->size(), 4u);
        EXPECT_EQ(matrix.scanSampleW(), scan);
        EXPECT_EQ(matrix.aspectRatioX(), scan);
        EXPECT_EQ(matrix.aspectRatioY(), 5);
        EXPECT_FLOAT_EQ(matrix.aspectRatio(), float(scan) / 5.0f);
        EXPECT_EQ(recorder.names(), kOpenedLibrary);
    }
}

TEST_F(MatrixFileTest, LibraryWithoutAspectKeepsTheOldAspectIntegers) {
    ASSERT_TRUE(tltest::writeMatrixLibrary(lib("a.tlvlib"), 1, 3, 2, 4, 4));
    ASSERT_TRUE(tltest::writeMatrixLibrary(lib("b.tlvlib"), 1, 0, 5, 4, 4));
    ASSERT_TRUE(matrix.openLibFromPath(lib("a.tlvlib"), true));
    EXPECT_FLOAT_EQ(matrix.aspectRatio(), 1.5f);
    ASSERT_TRUE(matrix.openLibFromPath(lib("b.tlvlib"), true));
    EXPECT_FLOAT_EQ(matrix.aspectRatio(), 1.0f);
    EXPECT_EQ(matrix.aspectRatioX(), 3);
    EXPECT_EQ(matrix.aspectRatioY(), 2);
    EXPECT_EQ(matrix.libraryName(), lib("b.tlvlib"));
}

TEST_F(MatrixFileTest, MissingLibraryIsRefusedWithoutNotifications) {
    for (bool project : {false, true}) {
        SCOPED_TRACE(project);
        // Here the matrix is new and has never had a library, so its name must be nullopt and not
        // the path that failed to open.
        TLMatrix m;
        if (project) makeProject(m, 2, 2, 4);
        recorder.clear();
        EXPECT_FALSE(m.openLibFromPath(lib("none.tlvlib"), false));
        EXPECT_EQ(m.libraryData(), nullptr);
        EXPECT_EQ(m.libraryName(), std::nullopt);
        EXPECT_TRUE(recorder.names().empty());
    }
}

// --- saveProjToPath / openProjFromPath --------------------------------------------------------------

TEST_F(MatrixFileTest, SaveAndOpenRoundTrip) {
    // The 4:3 ratio and the three tiles differ from the project's 3 x 2 grid, so the checks below
    // can tell the library's values from the project's.
    ASSERT_TRUE(tltest::writeMatrixLibrary(lib("tiles.tlvlib"), 3, 4, 3, 4, 4));
    ASSERT_TRUE(matrix.openLibFromPath(lib("tiles.tlvlib"), true));
    makeProject(matrix, 3, 2, 4);
    const std::string path = dir.file("p.tlvproj");
    recorder.clear();
    ASSERT_TRUE(matrix.saveProjToPath(path));
    EXPECT_EQ(matrix.projectName(), path);
    // The progress pairs close before the project is named and reported as saved, so a listener to
    // the last two finds the save finished.
    EXPECT_EQ(recorder.names(), (Names{"ProcedureProgressStarted", "ProcedureProgressStartedIndefinit",
                                       "ProcedureProgressStoppedIndefinit", "ProcedureProgressStopped",
                                       "needToDisplayProjectName", "ProjectWasSaved"}));
    // The file starts 1, scanSampleW, scanSampleH, 1, 1, columns, rows.
    Bytes bytes = readAll(path);
    // Seven 4-byte integers are read next, which takes 28 bytes.
    ASSERT_GE(bytes.size(), 28u);
    // The cast reads the integers in the byte order of the host, so the expected values suppose a
    // little-endian machine, like the file.
    const int32_t* ints = reinterpret_cast<const int32_t*>(bytes.data());
    EXPECT_EQ((std::vector<int32_t>(ints, ints + 7)), (std::vector<int32_t>{1, 4, 4, 1, 1, 3, 2}));

    // A second matrix has none of this state, so what it shows below can only have come from the
    // project file and the library it names.
    TLMatrix other;
    other.setRedrawTarget(view);
    recorder.clear();
    ASSERT_TRUE(other.openProjFromPath(path));
    EXPECT_TRUE(alerts->asked().empty());
    // Closing and reopening happen inside the progress pairs. Both close lists appear although
    // nothing was open, and the library is loaded before WeLoadedProject, so a listener to that
    // name finds both in place.
    EXPECT_EQ(recorder.names(),
              concat({{"ProcedureProgressStarted", "ProcedureProgressStartedIndefinit"}, kCloseProject, kCloseLibrary,
                      kOpenedLibrary,
                      {"ProcedureProgressStoppedIndefinit", "ProcedureProgressStopped", "WeLoadedProject",
                       "needValidateUI", "ProjectWasSaved"}}));
    EXPECT_EQ(other.numberOfRows(), 2);
    EXPECT_EQ(other.numberOfColumns(), 3);
    EXPECT_EQ(other.projectName(), path);
    EXPECT_EQ(other.libraryName(), lib("tiles.tlvlib"));
    ASSERT_NE(other.libraryData(), nullptr);
    EXPECT_EQ(other.libraryData()->size(), 3u);
    EXPECT_EQ(other.scanSampleW(), 4);
    EXPECT_EQ(other.aspectRatioX(), 4);
    EXPECT_EQ(other.sourceImageName(), "/pictures/source.png");
    // makeProject gives a cell ten source pixels in each direction, so 3 columns and 2 rows make
    // 30 x 20.
    EXPECT_EQ(other.sourceImageWidth(), 30);
    EXPECT_EQ(other.sourceImageHeight(), 20);
    EXPECT_EQ(other.sourceImageRecSizeWidth(), 30);
    ASSERT_EQ(other.planData()->size(), 6u);
    ASSERT_EQ(other.mosaicData()->size(), 6u);
    // The records are new objects after the load, so the bytes behind the handles are compared,
    // not the handles.
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(*(*other.planData())[k]->scanData(), *(*matrix.planData())[k]->scanData());
        EXPECT_EQ(*(*other.mosaicData())[k]->meanRGBColor(), *(*matrix.mosaicData())[k]->meanRGBColor());
    }
}

TEST_F(MatrixFileTest, ProjectWithoutLibraryOpensWithoutLibrary) {
    makeProject(matrix, 2, 2, 4);
    const std::string path = dir.file("bare.tlvproj");
    ASSERT_TRUE(matrix.saveProjToPath(path));
    ASSERT_TRUE(tltest::writeMatrixLibrary(lib("open.tlvlib"), 1, 1, 1, 4, 4));
    TLMatrix other;
    // A library is opened first so that there is one to lose: a project that names none must not
    // inherit it.
    ASSERT_TRUE(other.openLibFromPath(lib("open.tlvlib"), true));
    ASSERT_TRUE(other.openProjFromPath(path));
    EXPECT_EQ(other.libraryData(), nullptr);  // the open library was closed, none named
    // Opening a project takes over its library name even when that is none. closeLibrary by itself
    // leaves the name alone.
    EXPECT_EQ(other.libraryName(), std::nullopt);
    EXPECT_EQ(other.mosaicData()->size(), 4u);
}

TEST_F(MatrixFileTest, ProjectWhoseLibraryHasOtherSamplesAsksOnOpen) {
    ASSERT_TRUE(tltest::writeMatrixLibrary(lib("five.tlvlib"), 2, 1, 1, 5, 5));
    makeProject(matrix, 2, 2, 4);
    // The name is set directly, without opening the library, since openLibFromPath would ask about
    // the 5 x 5 samples and close the project or refuse.
    matrix.setLibraryName(lib("five.tlvlib"));
    const std::string path = dir.file("p.tlvproj");
    ASSERT_TRUE(matrix.saveProjToPath(path));

    TLMatrix other;
    alerts->setAnswers({kAlertAlternateReturn});
    // Declining the library is not a failure of the project: the call answers true and the four
    // cells are there, only without tiles.
    ASSERT_TRUE(other.openProjFromPath(path));
    ASSERT_EQ(alerts->asked().size(), 1u);
    expectAlert(alerts->asked()[0], kSampleAlert);
    EXPECT_EQ(other.libraryData(), nullptr);
    EXPECT_EQ(other.mosaicData()->size(), 4u);
}

TEST_F(MatrixFileTest, ProjectOpensOnAWorkerWhileTheMainThreadAnswers) {
    ASSERT_TRUE(tltest::writeMatrixLibrary(lib("five.tlvlib"), 2, 1, 1, 5, 5));
    makeProject(matrix, 2, 2, 4);
    matrix.setLibraryName(lib("five.tlvlib"));
    const std::string path = dir.file("p.tlvproj");
    ASSERT_TRUE(matrix.saveProjToPath(path));

    TLMatrix other;
    alerts->setAnswers({kAlertAlternateReturn});
    recorder.clear();
    // Both flags are written by the worker and read here, so they are atomic.
    std::atomic<bool> done{false}, result{false};
    std::thread worker([&] {
        // The result is stored before done is set, so once this thread sees done it also sees the
        // final result.
        result = other.openProjFromPath(path);
        done = true;
    });
    // The worker waits for an answer that is given on this thread, so joining at once would leave
    // both waiting. EXPECT is used because an ASSERT would return with the thread still joinable,
    // and its destructor would then end the process.
    EXPECT_TRUE(dispatcher.drainUntil([&] { return done.load(); }));
    worker.join();
    // Notifications may still be queued when the worker is done; they are delivered before the
    // recorder is read.
    dispatcher.drain();
    EXPECT_TRUE(result.load());
    EXPECT_EQ(alerts->asked().size(), 1u);
    const Names names = recorder.names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "ProcedureProgressStarted");
    EXPECT_EQ(names.back(), "ProjectWasSaved");
}

// These paths are turned down before the progress starts, so not even the progress notifications
// appear. A file that exists but cannot be read does post them, as the next test shows.
TEST_F(MatrixFileTest, MissingProjectAnswersFalse) {
    makeProject(matrix, 2, 2, 4);
    auto mosaic = matrix.mosaicData();
    recorder.clear();
    EXPECT_FALSE(matrix.openProjFromPath(dir.file("nothing.tlvproj")));
    EXPECT_FALSE(matrix.openProjFromPath(""));
    EXPECT_FALSE(matrix.openProjFromPath(dir.path().string()));  // a folder is no project file
    EXPECT_EQ(matrix.mosaicData(), mosaic);
    EXPECT_TRUE(recorder.names().empty());
}

TEST_F(MatrixFileTest, DamagedProjectLeavesTheOpenProjectAndLibrary) {
    ASSERT_TRUE(tltest::writeMatrixLibrary(lib("tiles.tlvlib"), 3, 1, 1, 4, 4));
    ASSERT_TRUE(matrix.openLibFromPath(lib("tiles.tlvlib"), true));
    makeProject(matrix, 3, 2, 4);
    const std::string good = dir.file("good.tlvproj");
    ASSERT_TRUE(matrix.saveProjToPath(good));
    // The cases are made from a good file by cutting or overwriting bytes, so each differs from a
    // readable project in one respect.
    const Bytes original = readAll(good);

    struct Case {
        const char* name;
        std::function<Bytes()> bytes;
    };
    const Case cases[] = {
        {"empty", [] { return Bytes{}; }},
        {"header only", [&] { return Bytes(original.begin(), original.begin() + 40); }},
        {"truncated records", [&] { return Bytes(original.begin(), original.end() - 100); }},
        {"foreign bytes", [] {
             Bytes b(5000);
             for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 131 + 7);
             return b;
         }},
        {"grid that does not match the counts", [&] {
             Bytes b = original;
             // Byte 20 is the low byte of the sixth integer, the columns. Changing 3 to 9 claims 9
             // x 2 = 18 cells where the file holds 6 records in each list.
             b[20] = 9;  // cellsX
             return b;
         }},
        {"huge count", [&] {
             Bytes b = original;
             // The four bytes make 2,147,483,647 rows. Times 3 columns this overflows 32 bits, so
             // the size must be checked before it is used to count or allocate.
             b[24] = 0xff, b[25] = 0xff, b[26] = 0xff, b[27] = 0x7f;  // cellsY
             return b;
         }},
    };
    auto plan = matrix.planData();
    auto mosaic = matrix.mosaicData();
    auto library = matrix.libraryData();
    // All cases run on one matrix, so state damaged by one refusal would also show in the later
    // ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.tlvproj");
        writeAll(path, c.bytes());
        recorder.clear();
        // A new capture for each case makes sure that the message counted below belongs to this
        // file.
        LogCapture log;
        EXPECT_FALSE(matrix.openProjFromPath(path));
        EXPECT_GE(log.count(), 1u);
        EXPECT_EQ(matrix.planData(), plan);
        EXPECT_EQ(matrix.mosaicData(), mosaic);
        EXPECT_EQ(matrix.libraryData(), library);
        EXPECT_EQ(matrix.projectName(), good);
        EXPECT_EQ(matrix.numberOfRows(), 2);
        EXPECT_EQ(matrix.numberOfColumns(), 3);
        // The progress pairs must be closed on failure too, or the display would stay busy. No
        // close or load name appears between them, which shows that the file is judged before the
        // open project is touched.
        EXPECT_EQ(recorder.names(), (Names{"ProcedureProgressStarted", "ProcedureProgressStartedIndefinit",
                                           "ProcedureProgressStoppedIndefinit", "ProcedureProgressStopped"}));
    }
}

TEST_F(MatrixFileTest, SaveIntoMissingFolderFails) {
    makeProject(matrix, 2, 2, 4);
    const std::string path = dir.file("no/such/folder/p.tlvproj");
    recorder.clear();
    EXPECT_FALSE(matrix.saveProjToPath(path));
    // The matrix takes the path as its project name only after a successful save; before that it
    // has none.
    EXPECT_EQ(matrix.projectName(), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(recorder.names(), (Names{"ProcedureProgressStarted", "ProcedureProgressStartedIndefinit",
                                       "ProcedureProgressStoppedIndefinit", "ProcedureProgressStopped"}));
}

// A file-size limit makes the writes fail part way, with the old project file in place.
TEST_F(MatrixFileTest, FailedSaveKeepsTheExistingProjectFile) {
    makeProject(matrix, 2, 2, 4);
    const std::string path = dir.file("p.tlvproj");
    ASSERT_TRUE(matrix.saveProjToPath(path));
    const Bytes before = readAll(path);

    // The new grid has 64 cells instead of 4, so its file is sure to be larger than the saved one,
    // whose size becomes the limit.
    makeProject(matrix, 8, 8, 4);  // a larger project, and projectName is nil again
    matrix.setProjectName(path);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered. With the hard limit left alone, an unprivileged process can
    // raise it again afterwards.
    struct rlimit small = old;
    small.rlim_cur = before.size();  // the larger project can not fit
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that the save can report.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    recorder.clear();
    // The result is kept and checked later, so no assertion can leave the test while the limit and
    // the ignored signal are still in force.
    const bool saved = matrix.saveProjToPath(path);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved);
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(matrix.projectName(), path);
    const Names names = recorder.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "ProjectWasSaved"), 0);
    EXPECT_EQ(names.back(), "ProcedureProgressStopped");
    // No temporary file is left beside it.
    int files = 0;
    // The folder held just the project file before, so a second regular file would be a leftover
    // of the failed save.
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST_F(MatrixFileTest, SaveIntoAReadOnlyFolderFailsAndKeepsTheEditedState) {
    // A subfolder is made read-only, not the temporary folder itself, so the rest of the fixture
    // stays writable.
    const fs::path folder = dir.path() / "ro";
    fs::create_directory(folder);
    const std::string path = (folder / "p.tlvproj").string();
    makeProject(matrix, 2, 2, 4);
    ASSERT_TRUE(matrix.saveProjToPath(path));
    const Bytes before = readAll(path);

    // An edit after the save: cell 0 now shows tile 7.
    {
        // Cells are changed under the matrix's lock, and the inner block gives it up before the
        // save begins.
        auto lock = matrix.lockCells();
        (*matrix.mosaicData())[0]->setLibraryNumber(7);
    }
    recorder.clear();
    bool saved = true;
    {
        // The guard covers only the save. It ends with the block, so the checks and the removal of
        // the folder run with the permissions restored.
        tltest::ReadOnlyFolderGuard readOnly(folder);
        LogCapture log;
        saved = matrix.saveProjToPath(path);
        EXPECT_TRUE(log.contains(path)) << log.text();
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(readAll(path), before);
    // The failed save must not roll the cell back or reload it: the edit lives only in memory and
    // can still be saved elsewhere.
    EXPECT_EQ((*matrix.mosaicData())[0]->libraryNumber(), 7);
    EXPECT_EQ(matrix.projectName(), path);
    const Names names = recorder.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "ProjectWasSaved"), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(MatrixFileTest, EverySaveAfterTileRemovalRewritesTheLibrary) {
    const std::string libPath = lib("tiles.tlvlib");
    ASSERT_TRUE(tltest::writeMatrixLibrary(libPath, 3, 2, 1, 4, 4));
    const Bytes original = readAll(libPath);
    ASSERT_TRUE(matrix.openLibFromPath(libPath, true));
    makeProject(matrix, 2, 2, 4);
    // Tile removal replaces the library by a shorter one and marks it.
    auto tiles = *matrix.libraryData();
    // The array is a copy, so the open library is not changed by this. Removing index 1 leaves the
    // first and the third tile.
    tiles.erase(tiles.begin() + 1);
    matrix.setLibraryData(makeRecordArray(tiles));
    matrix.setLibraryWasModified(true);

    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        // The file is put back to three tiles before each save, so a count of 2 afterwards must
        // come from that very save.
        writeAll(libPath, original);
        ASSERT_TRUE(matrix.saveProjToPath(dir.file("p.tlvproj")));
        auto header = readLibraryHeader(libPath);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->count, 2);
        EXPECT_EQ(header->ratioX, 2);
        EXPECT_EQ(header->ratioY, 1);
        EXPECT_EQ(header->sampleW, 4);
        auto contents = readLibraryFile(libPath);
        ASSERT_TRUE(contents);
        // The second record is now the tile that was third, which shows that the shortened array
        // was written and not just a smaller count.
        EXPECT_EQ(contents->records[1]->picName(), tiles[1]->picName());
        // A save does not clear the mark, and for that reason the second round rewrites the
        // library again. Code that clears it on saving would break that round.
        EXPECT_TRUE(matrix.libraryWasModified());
    }
}

TEST_F(MatrixFileTest, LibraryIsRewrittenOnlyWhenOneIsOpen) {
    const std::string libPath = lib("tiles.tlvlib");
    ASSERT_TRUE(tltest::writeMatrixLibrary(libPath, 3, 1, 1, 4, 4));
    const Bytes original = readAll(libPath);
    ASSERT_TRUE(matrix.openLibFromPath(libPath, true));
    makeProject(matrix, 2, 2, 4);
    matrix.closeLibrary();
    // closeLibrary clears the mark, so it has to be set after closing. The matrix then has a mark
    // and a library name but no records, and writing in that state would replace the file with an
    // empty library.
    matrix.setLibraryWasModified(true);
    ASSERT_TRUE(matrix.saveProjToPath(dir.file("p.tlvproj")));
    EXPECT_EQ(readAll(libPath), original);
}

// The project and its changed library are saved as a pair: when the library can not be written,
// neither file is replaced, so the project on disk never names tiles its library does not hold.
TEST_F(MatrixFileTest, FailedLibraryRewriteKeepsBothOldFiles) {
    const std::string libPath = lib("tiles.tlvlib");
    ASSERT_TRUE(tltest::writeMatrixLibrary(libPath, 3, 1, 1, 4, 4));
    ASSERT_TRUE(matrix.openLibFromPath(libPath, true));
    makeProject(matrix, 2, 2, 4);
    const std::string path = dir.file("p.tlvproj");
    ASSERT_TRUE(matrix.saveProjToPath(path));
    const Bytes project = readAll(path), library = readAll(libPath);

    {
        auto lock = matrix.lockCells();
        (*matrix.mosaicData())[0]->setLibraryNumber(2);
    }
    matrix.setLibraryWasModified(true);
    // The folder of this path does not exist, so writing the library must fail while the project's
    // own path can still be written.
    matrix.setLibraryName(dir.file("gone/tiles.tlvlib"));
    // The first target would overwrite the saved project and the second would create a new file.
    // Neither may happen, and the project keeps its old name in both rounds.
    for (const std::string& target : {path, dir.file("new.tlvproj")}) {
        SCOPED_TRACE(target);
        recorder.clear();
        EXPECT_FALSE(matrix.saveProjToPath(target));
        EXPECT_EQ(matrix.projectName(), path);
        EXPECT_EQ(recorder.names(), (Names{"ProcedureProgressStarted", "ProcedureProgressStartedIndefinit",
                                           "ProcedureProgressStoppedIndefinit", "ProcedureProgressStopped"}));
        // The mark survives the failure, so a later save will try the library again.
        EXPECT_TRUE(matrix.libraryWasModified());
    }
    EXPECT_EQ(readAll(path), project);
    EXPECT_EQ(readAll(libPath), library);
    EXPECT_FALSE(fs::exists(dir.file("new.tlvproj")));
    // The library and the first project are the two entries; a third would be a temporary file
    // left behind by either writer.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Files whose records all hold signatures of a sample size the matcher can not score (beyond
// 16,384 pixels) are refused when they are opened, with the open state unchanged.
Bytes le32(int32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// Writes the length first and then the bytes, the form that records and strings share in both
// kinds of file.
void appendItem(Bytes& out, const Bytes& item) {
    append(out, le32(int32_t(item.size())));
    append(out, item);
}
// The sides are widened to size_t before they are multiplied, and a pixel takes four bytes: 128 x
// 128 gives 65,536 bytes.
TLPicLibRecPtr recordOfSamples(int w, int h) {
    auto rec = TLPicLibRec::make();
    rec->setScanData(makeData(Bytes(size_t(w) * size_t(h) * 4, 255)));
    rec->setPicName("/tiles/big.jpg");
    return rec;
}

TEST_F(MatrixFileTest, FilesBeyondTheSampleLimitAreRefusedOnOpening) {
    struct Case {
        int w, h;
        bool opens;
    };
    // The limit counts pixels, not sides: 128 x 128 = 16,384 is just allowed, 129 x 128 = 16,512
    // is not, and 16385 x 1 is over by a single pixel.
    const Case cases[] = {{128, 128, true}, {129, 128, false}, {16385, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        // The first row leaves its large project open. It is closed here, since otherwise opening
        // the small library would raise the sample-size question.
        matrix.closeProject();
        matrix.closeLibrary();
        ASSERT_TRUE(tltest::writeMatrixLibrary(lib("small.tlvlib"), 2, 1, 1, 2, 2));
        ASSERT_TRUE(matrix.openLibFromPath(lib("small.tlvlib"), true));
        const TLRecordArrayRef openLibrary = matrix.libraryData();

        Bytes library;
        for (int32_t v : {1, 1, 1, 1, c.w, c.h}) append(library, le32(v));
        // The record really has the size its header claims, so a refusal comes from the limit and
        // not from a mismatch.
        appendItem(library, recordOfSamples(c.w, c.h)->archivedData());
        writeAll(lib("big.tlvlib"), library);
        LogCapture log;
        EXPECT_EQ(matrix.openLibFromPath(lib("big.tlvlib"), true), c.opens);
        if (!c.opens) {
            // The small library must still be the same array under the same name, with its sample
            // size of 2.
            EXPECT_EQ(matrix.libraryData(), openLibrary);
            EXPECT_EQ(matrix.libraryName(), lib("small.tlvlib"));
            EXPECT_EQ(matrix.scanSampleW(), 2);
            EXPECT_FALSE(log.text().empty());
        }

        // A 1 x 1 project of those samples.
        matrix.closeLibrary();
        // With a project open, a refusal can be told by its untouched plan, its 2 columns and its
        // sample size of 2.
        makeProject(matrix, 2, 2, 2);
        const TLRecordArrayRef openPlan = matrix.planData();
        Bytes project;
        // The sample size stands second and third, and the grid of 1 x 1 sixth and seventh, as in
        // the file checked in SaveAndOpenRoundTrip.
        for (int32_t v : {1, c.w, c.h, 1, 1, 1, 1, 10, 10, 0, 0, 10, 10, 1, 1}) append(project, le32(v));
        append(project, le32(0x3f800000));
        append(project, le32(0x3f800000));
        // The project names no library, so the verdict rests on the project's own records and no
        // other file is opened.
        appendItem(project, KeyedArchiver::archivedDataWithRootString(std::nullopt));
        appendItem(project, KeyedArchiver::archivedDataWithRootString(std::string("/pictures/a.png")));
        // The plan and the mosaic are each a count followed by that many records. Both counts are
        // 1 to match the 1 x 1 grid.
        for (int part = 0; part < 2; ++part) {
            append(project, le32(1));
            appendItem(project, recordOfSamples(c.w, c.h)->archivedData());
        }
        writeAll(dir.file("big.tlvproj"), project);
        EXPECT_EQ(matrix.openProjFromPath(dir.file("big.tlvproj")), c.opens);
        if (!c.opens) {
            EXPECT_EQ(matrix.planData(), openPlan);
            EXPECT_EQ(matrix.scanSampleW(), 2);
            EXPECT_EQ(matrix.numberOfColumns(), 2);
        }
    }
}

TEST_F(MatrixFileTest, CloseProjectAndCloseLibrary) {
    ASSERT_TRUE(tltest::writeMatrixLibrary(lib("tiles.tlvlib"), 3, 1, 1, 4, 4));
    ASSERT_TRUE(matrix.openLibFromPath(lib("tiles.tlvlib"), true));
    // With ten source pixels to a cell, 20 columns give the source width of 200 that is expected
    // after the close.
    makeProject(matrix, 20, 20, 4);
    matrix.setProjectName("/projects/p.tlvproj");
    recorder.clear();
    EXPECT_TRUE(matrix.closeProject());
    EXPECT_EQ(recorder.names(), kCloseProject);
    EXPECT_EQ(matrix.numberOfRows(), 0);
    EXPECT_EQ(matrix.numberOfColumns(), 0);
    EXPECT_EQ(matrix.mosaicData(), nullptr);
    EXPECT_EQ(matrix.planData(), nullptr);
    // Closing drops the grid and its records, but the project name, the source size and the open
    // library stay as they were.
    EXPECT_EQ(matrix.projectName(), "/projects/p.tlvproj");
    EXPECT_EQ(matrix.sourceImageWidth(), 200);
    EXPECT_NE(matrix.libraryData(), nullptr);

    // The mark is set first so that the check below can show closeLibrary clearing it.
    matrix.setLibraryWasModified(true);
    recorder.clear();
    EXPECT_TRUE(matrix.closeLibrary());
    EXPECT_EQ(recorder.names(), kCloseLibrary);
    EXPECT_EQ(matrix.libraryData(), nullptr);
    EXPECT_FALSE(matrix.libraryWasModified());
    // The name outlives the library, so a set name does not mean that a library is open;
    // libraryData tells that.
    EXPECT_EQ(matrix.libraryName(), lib("tiles.tlvlib"));
}

} // namespace
