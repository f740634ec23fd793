#pragma once
// What the main window says when a project or library file can not be saved or opened: the
// alert's texts, naming the file and, for a save, the reason found on the disk. No Qt, so that the
// texts are tested without a window.
#include <string>

#include "platform/desktop/Alerts.h"

namespace tl {

enum class TLFileKind { project, library };

// Why writing path failed, as far as the disk tells: the folder is missing or not writable, the
// file is read-only, or the disk is full. A plain "could not be written" when none of these holds.
std::string writeFailureReason(const std::string& path);
inline constexpr const char* kWriteFailedReason = "The file could not be written.";

// "The project could not be saved." with the file and the reason under it.
AlertRequest saveFailureAlert(TLFileKind kind, const std::string& path, const std::string& reason);
// "The project could not be opened." with the file under it; the open one stays as it was.
AlertRequest openFailureAlert(TLFileKind kind, const std::string& path);

} // namespace tl
