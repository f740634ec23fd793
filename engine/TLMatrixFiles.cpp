// TLMatrix: opening, saving and closing projects and libraries.
#include <algorithm>
#include <filesystem>

#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "engine/TLRecordFile.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/desktop/Alerts.h"
#include "platform/foundation/Log.h"

namespace tl {
namespace {

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Shallow copies of the records (their data and pictures are shared and immutable), taken under
// the cells lock so a file can be written from them while a worker goes on changing the originals.
bool snapshotRecords(const TLRecordArrayRef& array, std::vector<TLPicLibRecPtr>& out) {
    out.clear();
    if (!array) return true;
    out.reserve(array->size());
    for (const auto& rec : *array) {
        if (!rec) return false;
        out.push_back(std::make_shared<TLPicLibRec>(*rec));
    }
    return true;
}

} // namespace

bool TLMatrix::saveProjToPath(const std::string& path) {
    post(notif::kProcedureProgressStarted);
    post(notif::kProcedureProgressStartedIndefinit);

    TLProjectFileContents project;
    project.sampleWidth = scanSampleW();
    project.sampleHeight = scanSampleH();
    project.sourceImageWidth = sourceImageWidth();
    project.sourceImageHeight = sourceImageHeight();
    project.sourceImageRecOriginX = sourceImageRecOriginX();
    project.sourceImageRecOriginY = sourceImageRecOriginY();
    project.sourceImageRecSizeWidth = sourceImageRecSizeWidth();
    project.sourceImageRecSizeHeight = sourceImageRecSizeHeight();
    project.libraryFileName = libraryName();
    project.sourceImageName = sourceImageName();
    bool ok;
    {
        auto lock = lockCells();
        project.cellsX = columns_;
        project.cellsY = rows_;
        ok = snapshotRecords(planData_, project.planData) && snapshotRecords(mosaicData_, project.mosaicData);
    }
    if (!ok) logLine("saveProjToPath: the project holds an empty record slot");

    // Both files are written to temporary files first; the library replaces its file before the
    // project does, so a failure anywhere leaves both old files as they were and the project on
    // disk never names tile numbers that its library file does not hold.
    AtomicFileWriter projectFile, libraryFile;
    ok = ok && prepareProjectFile(path, project, projectFile);
    bool writeLibrary = false;
    if (ok && libraryWasModified()) {
        // Tiles were removed: the library on disk must follow the renumbered one in memory. The
        // flag stays set, so every later save writes it again until another library is set.
        TLLibraryHeader header;
        std::vector<TLPicLibRecPtr> records;
        bool haveLibrary;
        {
            auto lock = lockCells();
            haveLibrary = libraryData_ != nullptr;
            ok = snapshotRecords(libraryData_, records);
        }
        const std::optional<std::string> name = libraryName();
        if (haveLibrary) {
            writeLibrary = true;
            header.version = 1;
            header.count = int32_t(records.size());
            header.ratioX = aspectRatioX();
            header.ratioY = aspectRatioY();
            header.sampleW = scanSampleW();
            header.sampleH = scanSampleH();
            if (!ok) {
                logLine("saveProjToPath: the library holds an empty record slot");
            } else if (!name || name->empty()) {
                logLine("saveProjToPath: the changed library has no file to go to");
                ok = false;
            } else if (!prepareLibraryFile(*name, header, records, libraryFile)) {
                logLine("saveProjToPath: can not rewrite the library %s", name->c_str());
                ok = false;
            }
        }
    }
    if (ok && writeLibrary && !libraryFile.commit()) {
        logLine("saveProjToPath: can not replace the library %s", libraryFile.path().c_str());
        ok = false;
    }
    ok = ok && projectFile.commit();
    const bool projectWritten = ok;
    if (projectWritten) {
        setProjectName(path);
    } else {
        logLine("saveProjToPath: can not write the project %s", path.c_str());
    }

    // The progress display ends whatever happened; only a complete save counts as saved.
    post(notif::kProcedureProgressStoppedIndefinit);
    post(notif::kProcedureProgressStopped);
    if (projectWritten) post(notif::kNeedToDisplayProjectName);
    if (ok) post(notif::kProjectWasSaved);
    return ok;
}

bool TLMatrix::openProjFromPath(const std::string& path) {
    if (!fileExists(path)) {
        logLine("openProjFromPath: no project file at %s", path.c_str());
        return false;
    }
    post(notif::kProcedureProgressStarted);
    post(notif::kProcedureProgressStartedIndefinit);

    // The whole file is read and checked before anything open is closed, so a damaged or foreign
    // file leaves the project and library as they were.
    std::optional<TLProjectFileContents> contents = readProjectFile(path);
    if (contents && (contents->cellsX < 0 || contents->cellsY < 0 || contents->sampleWidth < 0 ||
                     contents->sampleHeight < 0 ||
                     int64_t(contents->cellsX) * int64_t(contents->cellsY) > kMaxCells)) {
        logLine("openProjFromPath: %s has an impossible grid", path.c_str());
        contents.reset();
    }
    if (!contents) {
        logLine("openProjFromPath: can not read the project %s", path.c_str());
        post(notif::kProcedureProgressStoppedIndefinit);
        post(notif::kProcedureProgressStopped);
        return false;
    }

    closeProject();
    closeLibrary();

    setSourceImageWidth(contents->sourceImageWidth);
    setSourceImageHeight(contents->sourceImageHeight);
    setSourceImageRecOriginX(contents->sourceImageRecOriginX);
    setSourceImageRecOriginY(contents->sourceImageRecOriginY);
    setSourceImageRecSizeWidth(contents->sourceImageRecSizeWidth);
    setSourceImageRecSizeHeight(contents->sourceImageRecSizeHeight);
    setSourceImageName(contents->sourceImageName);

    setPlanData(makeRecordArray(std::move(contents->planData)));
    setMosaicData(makeRecordArray(std::move(contents->mosaicData)));
    setScanSampleW(contents->sampleWidth);
    setScanSampleH(contents->sampleHeight);
    setProjectName(path);
    setLibraryName(contents->libraryFileName);

    // A project whose library is missing opens without a library.
    if (contents->libraryFileName) openLibFromPath(*contents->libraryFileName, true);

    renewRows(contents->cellsY, contents->cellsX);

    post(notif::kProcedureProgressStoppedIndefinit);
    post(notif::kProcedureProgressStopped);
    post(notif::kWeLoadedProject);
    post(notif::kNeedValidateUI);
    post(notif::kProjectWasSaved);
    return true;
}

int TLMatrix::canWeOpenLibFromPath(const std::string& path) const {
    if (!mosaicData()) return kLibraryFits;
    if (!fileExists(path)) return kLibraryMissing;
    std::optional<TLLibraryHeader> header = readLibraryHeader(path);
    if (!header) {
        // Too short for a header: nothing of it could be opened.
        logLine("canWeOpenLibFromPath: %s has no library header", path.c_str());
        return kLibraryMissing;
    }
    if (scanSampleW() != header->sampleW || scanSampleH() != header->sampleH) return kLibrarySampleDiffers;
    const int ax = aspectRatioX(), ay = aspectRatioY();
    // A project without a tile aspect yet takes any.
    if (int64_t(ax) * int64_t(ay) == 0) return kLibraryFits;
    if (ax != header->ratioX || ay != header->ratioY) return kLibraryAspectDiffers;
    return kLibraryFits;
}

bool TLMatrix::openLibFromPath(const std::string& path, bool noQuestions) {
    bool closeProjectFirst = false;
    bool stretch = false;
    switch (canWeOpenLibFromPath(path)) {
    case kLibraryMissing:
        return false;
    case kLibrarySampleDiffers: {
        // Asked whatever the caller wants: the library can not serve the open project at all.
        AlertRequest request;
        request.messageText =
            "This library can not be opened for currect project because the library has different sampling rate.";
        request.informativeText = "Do  you want to close the current project and open the library?";
        request.defaultButton = "Close project and open Library";
        request.alternateButton = "Cancel";
        request.otherButton = "";
        if (runAlert(request) != kAlertDefaultReturn) return false;
        closeProjectFirst = true;
        break;
    }
    case kLibraryAspectDiffers:
        if (!noQuestions) {
            AlertRequest request;
            request.messageText = "Do you want to open the library and stretch mosaic?";
            request.informativeText = "This library has different tile aspect ratios. If you will open the library, "
                                      "mosaic will be stretched out of proportions.";
            request.defaultButton = "Open Library";
            request.alternateButton = "Cancel";
            request.otherButton = "";
            if (runAlert(request) != kAlertDefaultReturn) return false;
            stretch = true;
        }
        break;
    default:
        break;
    }

    if (!fileExists(path)) return false;
    // Read and checked whole before the project is closed, so a damaged file changes nothing.
    std::optional<TLLibraryFileContents> library = readLibraryFile(path);
    if (!library) {
        logLine("openLibFromPath: can not read the library %s", path.c_str());
        return false;
    }
    if (closeProjectFirst) closeProject();

    const TLLibraryHeader header = library->header;
    setLibraryData(makeRecordArray(std::move(library->records)));
    setLibraryName(path);
    setScanSampleW(header.sampleW);
    setScanSampleH(header.sampleH);

    if (int64_t(header.ratioX) * int64_t(header.ratioY) >= 1) {
        setAspectRatioX(header.ratioX);
        setAspectRatioY(header.ratioY);
        setAspectRatio(float(header.ratioX) / float(header.ratioY));
    } else {
        setAspectRatio(1.0f);
    }

    if (stretch) {
        // Fit the grid into what the window shows, with cells of the library's aspect.
        const std::shared_ptr<RedrawTarget> target = redrawTarget();
        const Size content = target ? target->scrollContentSize() : Size{};
        int rows, columns;
        getNumberOfRows(rows, columns);
        const double aspect = aspectRatio();
        if (rows < 1 || columns < 1 || !(content.width > 0) || !(content.height > 0) || !(aspect > 0)) {
            logLine("openLibFromPath: no grid or view to stretch");
        } else {
            const double height = std::min(content.height / rows, content.width / columns / aspect);
            const double width = aspect * height;
            setCellSize(Size{cellSize().width, height});
            sizeToCells();
            setCellSize(Size{width, height});
            sizeToCells();
        }
    }

    post(notif::kWeLoadedLibrary);
    post(notif::kProjectWasCanged);
    post(notif::kNeedValidateUI);
    return true;
}

bool TLMatrix::closeProject() {
    setPlanData(nullptr);
    setMosaicData(nullptr);
    renewRows(0, 0);
    post(notif::kProjectWasSaved);
    post(notif::kNeedToDisplayProjectName);
    post(notif::kNeedValidateUI);
    return true;
}

bool TLMatrix::closeLibrary() {
    setLibraryData(nullptr);
    post(notif::kWeLoadedLibrary);
    post(notif::kNeedValidateUI);
    return true;
}

} // namespace tl
