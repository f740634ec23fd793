#pragma once
// The tile-usage statistic without any widget: for the mosaic in the matrix, one row per picture
// used as a tile (names equal ignoring case count as one) with its count and positions, the
// description of a row, the picture a row shows, and the statistic file. TLStatistic shows it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/TLMatrix.h"
#include "library/TLIPhotoFileRec.h"
#include "platform/graphics/Picture.h"

namespace tl {

// One row: the record (largerImagePath the name, tag the count, originalPath the positions) and,
// beside it, what the row shows, kept from the row's first cell: a clip frame's name carries its
// time, so no file of that name exists to show.
struct TLStatisticRow {
    TLIPhotoFileRecPtr record;
    std::string picName;  // the tile's file, without the time
    PictureRef thumbPic;
    bool clipFrame = false;
};

class TLStatisticModel {
public:
    // Rebuilds the rows from the matrix's mosaic: cells without a tile are left out.
    void calculateStatistic(const TLMatrix& matrix);
    const std::vector<TLStatisticRow>& rows() const { return rows_; }
    int cellsWithTile() const { return cellsWithTile_; }
    // The line above the list.
    std::string statHeader() const;
    // "Image used %d times at positions %@" for a row ("" outside the list).
    std::string longDescription(size_t row) const;
    // A 100 x 100 thumbnail of the row's file when it is a readable picture, else the kept one.
    PictureRef displayImgForStat(size_t row) const;

    // One row as the file holds it: "count" , "name" , "positions" and a line feed, as UTF-16LE
    // after its own byte-order mark FF FE.
    static std::vector<uint8_t> statisticLine(const TLIPhotoFileRec& record);
    std::vector<uint8_t> statisticFileBytes() const;
    // Writes the file through a temporary; on failure nothing is replaced and an alert names the file.
    bool saveStatisticToFile(const std::string& path) const;

private:
    std::vector<TLStatisticRow> rows_;
    int cellsWithTile_ = 0;
};

} // namespace tl
