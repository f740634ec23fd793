#pragma once
// One cell whose tile, mean, plan mean and plan thumbnail all differ, and the pixels that colour
// correction and blending make of it, worked by hand:
//   tile T = (200, 100, 50), the mosaic cell's mean M = (180, 120, 60), the plan's mean
//   P = (100, 160, 30), the plan's thumbnail Q = (20, 220, 90).
//   Correction c shifts every channel by trunc((P - M) x c): c 0.5 gives (-40, 20, -15), c 1 gives
//   (-80, 40, -30). Blending b lays Q over the shifted tile at alpha a = round(255 b), each term
//   rounded: Q a / 255 + t - t a / 255. At b 0.5, a = 128: (200, 100, 50) becomes (110, 160, 70).
// Swapping P and M, shifting by T instead of M, dropping either step or truncating a to 127 all
// give other pixels.
#include <cstdint>

#include "engine/TLMatrix.h"
#include "engine/MatrixTestSupport.h"

namespace tltest {

struct CorrectionCase {
    float correction, blending;
    uint8_t rgb[3];
};

inline constexpr CorrectionCase kCorrectionCases[] = {
    {0, 0, {200, 100, 50}},     {0, 0.5f, {110, 160, 70}},     {0, 1, {20, 220, 90}},
    {0.5f, 0, {160, 120, 35}},  {0.5f, 0.5f, {90, 170, 62}},   {0.5f, 1, {20, 220, 90}},
    {1, 0, {120, 140, 20}},     {1, 0.5f, {70, 180, 55}},      {1, 1, {20, 220, 90}},
};

// A 1 x 1 mosaic of that cell; the pictures are width x height, so no scaling changes a pixel.
inline void makeCorrectionCell(tl::TLMatrix& matrix, int width, int height) {
    auto with = [&](uint8_t r, uint8_t g, uint8_t b, const uint8_t mean[3]) {
        auto rec = tl::TLPicLibRec::make();
        rec->setThumbPic(solidPicture(width, height, 255, r, g, b));
        const uint8_t argb[4] = {255, mean[0], mean[1], mean[2]};
        rec->setMeanRGBColor(tl::makeData(argb, 4));
        rec->setPicName("/tiles/cell.jpg");
        return rec;
    };
    const uint8_t tileMean[3] = {180, 120, 60}, planMean[3] = {100, 160, 30};
    matrix.renewRows(1, 1);
    matrix.setPlanData(tl::makeRecordArray({with(20, 220, 90, planMean)}));
    matrix.setMosaicData(tl::makeRecordArray({with(200, 100, 50, tileMean)}));
}

} // namespace tltest
