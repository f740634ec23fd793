// Reelstitch: pictures, clip packages and frame folders in, a movie out.
#include "cliptools/reelstitch/ReelstitchWindow.h"
#include "cliptools/shared/ClipToolMain.h"

int main(int argc, char** argv) {
    return tl::runListWindowTool<tl::ReelstitchWindow>(argc, argv, "Reelstitch", "reelstitch");
}
