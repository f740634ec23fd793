#pragma once
// Seed inputs for every fuzz target, made by the project's own writers (and giflib for GIF, which
// the project only reads): small, sound files of each kind, in folders named after the targets.
#include <string>

namespace tlfuzz {

// Writes <dir>/<target>/<name> files; false when a folder or file could not be made.
bool writeFuzzSeeds(const std::string& dir);

} // namespace tlfuzz
