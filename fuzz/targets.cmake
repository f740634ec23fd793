# The fuzz targets: each name N is fuzz/fuzz_N.cpp (a plain libFuzzer entry point) and kept inputs
# in tests/fuzz/N/. Add a reader: write its fuzz_N.cpp and one line here; the fuzz build and the
# regression replay of the test build both read this list.
set(TL_FUZZ_TARGETS
  jpeg
  png
  gif
  tiff
  image
  epeg
  plist_xml
  plist_binary
  keyed_archive
  tlvlib
  tlvproj
  defaults
  clip_info
  movie_file
  album_xml
  queue
)
# Readers that live in the window programs' libraries: built and replayed when TL_BUILD_GUI is on.
set(TL_FUZZ_GUI_TARGETS
  archived_color
  ffmpeg_output
  sequence_mask
)
