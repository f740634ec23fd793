#pragma once
// A small generated mosaic for the export tests: every cell holds a still tile of its own colour
// (thumbnail only, so the frame writer uses it in place of a clip), tile aspect 1:1.
#include <cstdint>
#include <string>

#include "engine/MatrixTestSupport.h"

namespace tltest {

// Cell k's colour: every cell of a grid up to 6 x 5 differs.
inline void outputCellColour(int k, uint8_t rgb[3]) {
    rgb[0] = uint8_t(40 + 40 * (k % 6));
    rgb[1] = uint8_t(30 + 45 * (k / 6));
    rgb[2] = uint8_t(220 - 7 * k);
}

// Fills matrix with a columns x rows mosaic of coloured tiles.
inline void makeColouredMosaic(tl::TLMatrix& matrix, int columns, int rows) {
    auto pic = patternPicture(columns * 10, rows * 10);
    ASSERT_TRUE(matrix.makePlanFromARGBRep(*pic, columns, rows, 2, 2, tl::makeRect(0, 0, columns * 10, rows * 10),
                                           std::string("/pictures/source.png")));
    matrix.setAspectRatioX(1);
    matrix.setAspectRatioY(1);
    for (int k = 0; k < columns * rows; ++k) {
        uint8_t rgb[3];
        outputCellColour(k, rgb);
        auto rec = tl::TLPicLibRec::make();
        auto tile = solidPicture(40, 40, 255, rgb[0], rgb[1], rgb[2]);
        rec->setAllFieldsPic(*tile, "/nowhere/" + std::to_string(k) + ".jpg", tl::TimePair{}, tl::TimePair{},
                             tl::TimePair{}, tl::Size{40, 40}, tl::makeRect(0, 0, 40, 40), 2, 2);
        rec->setThumbPic(tile);
        ASSERT_TRUE(matrix.replaceCell(k, *rec));
    }
}

} // namespace tltest
