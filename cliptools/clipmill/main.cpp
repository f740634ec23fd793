// Clipmill: movie files in, clip packages out, through the ffmpeg program.
#include "cliptools/clipmill/ClipmillWindow.h"
#include "cliptools/shared/ClipToolMain.h"

int main(int argc, char** argv) { return tl::runListWindowTool<tl::ClipmillWindow>(argc, argv, "Clipmill", "clipmill"); }
