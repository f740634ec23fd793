/*
 * Gives the engine and its observers one shared set of notification texts. The text is the
 * contract, not the constant's name, and the two can differ, as in kNeedValidateUI and
 * "needValidateUI", so neither can be derived from the other.
 */
#pragma once
// Names of the notifications that carry the engine's news to the interface, letter for letter
// (typos included: the observers match on these exact texts).
namespace tl::notif {

// A start has to be paired with a stop on every way out; makePlanFromARGBRep posts the stop even
// when it refuses its input. The percent message carries a number on a scale up to 100.
inline constexpr const char* kProcedureProgressStarted = "ProcedureProgressStarted";
inline constexpr const char* kProcedureProgressPercent = "ProcedureProgressPercent";
inline constexpr const char* kProcedureProgressStopped = "ProcedureProgressStopped";
inline constexpr const char* kProcedureProgressStartedIndefinit = "ProcedureProgressStartedIndefinit";
inline constexpr const char* kProcedureProgressStoppedIndefinit = "ProcedureProgressStoppedIndefinit";

// After building a plan, the engine posts the progress stop first, then this, needValidateUI and
// ProjectWasCanged, when the new data is already in place.
inline constexpr const char* kWeLoadedProject = "WeLoadedProject";
inline constexpr const char* kWeLoadedLibrary = "WeLoadedLibrary";
inline constexpr const char* kNeedValidateUI = "needValidateUI";
inline constexpr const char* kNeedToDisplayProjectName = "needToDisplayProjectName";
inline constexpr const char* kProjectWasCanged = "ProjectWasCanged";
inline constexpr const char* kProjectWasSaved = "ProjectWasSaved";
inline constexpr const char* kProcedureRenderingBegin = "ProcedureRenderingBegin";
inline constexpr const char* kProcedureRenderingEnd = "ProcedureRenderingEnd";

inline constexpr const char* kProcedureExportProgressStarted = "ProcedureExportProgressStarted";
inline constexpr const char* kProcedureExportProgressPercent = "ProcedureExportProgressPercent";
inline constexpr const char* kProcedureExportProgressStopped = "ProcedureExportProgressStopped";
inline constexpr const char* kProcedureExportProgressStartedIndefinit = "ProcedureExportProgressStartedIndefinit";
inline constexpr const char* kProcedureExportProgressStoppedIndefinit = "ProcedureExportProgressStoppedIndefinit";
inline constexpr const char* kProcedureMovieExportProgressStarted = "ProcedureMovieExportProgressStarted";
inline constexpr const char* kProcedureMovieExportProgressText = "ProcedureMovieExportProgressText";
inline constexpr const char* kProcedureMovieExportProgressPercent = "ProcedureMovieExportProgressPercent";
inline constexpr const char* kProcedureMovieExportProgressStopped = "ProcedureMovieExportProgressStopped";

// Carries the mosaic record to edit, whereas the output setup message below is posted without a
// payload.
inline constexpr const char* kShowOneTileEditor = "showOneTileEditor";
inline constexpr const char* kShowOutputSetupForSelectedRegion = "showOutputSetupForSelectedRegion";

} // namespace tl::notif
