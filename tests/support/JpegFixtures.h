#pragma once
// JPEG files written by libjpeg itself, in forms our own encoder never makes (grey, CMYK,
// progressive, with an ICC profile), for the decoder tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs size_t and FILE first
#include <vector>

#include <jpeglib.h>

namespace tltest {

// samples: w x h x components bytes, top row first. Every component is sampled 1 x 1; CMYK files
// get libjpeg's Adobe marker and inverted inks. arithmetic: arithmetic-coded instead of Huffman.
std::vector<uint8_t> libjpegFile(int w, int h, int components, J_COLOR_SPACE space, const std::vector<uint8_t>& samples,
                                 const std::vector<uint8_t>& icc = {}, bool progressive = false,
                                 bool arithmetic = false);

} // namespace tltest
