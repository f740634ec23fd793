// Tilvane-Video: the photomosaic application.
#include "app/TLApplication.h"

int main(int argc, char** argv) { return tl::runTilvaneVideo(argc, argv); }
