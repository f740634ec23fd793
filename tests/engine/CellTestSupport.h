#pragma once
// Matrices built record by record for the cell-level tests (erase, candidates, removal, selection,
// menus, edits, noise): 1 x 1 pixel signatures unless a test needs more, so a score is just the
// squared distance of a few bytes and every expected order can be worked out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MatrixTestSupport.h"
#include "engine/TLMatrix.h"

namespace tltest {

// A record whose signature is the given bytes (A, R, G, B per pixel).
inline tl::TLPicLibRecPtr signatureRecord(std::vector<uint8_t> signature, const std::string& picName,
                                          tl::TimePair frameTime = {}) {
    auto rec = tl::TLPicLibRec::make();
    const uint8_t r = signature.size() > 1 ? signature[1] : 0;
    const uint8_t g = signature.size() > 2 ? signature[2] : 0;
    const uint8_t b = signature.size() > 3 ? signature[3] : 0;
    rec->setThumbPic(solidPicture(2, 2, 255, r, g, b));
    const uint8_t mean[4] = {255, r, g, b};
    rec->setMeanRGBColor(tl::makeData(mean, 4));
    rec->setScanData(tl::makeData(std::move(signature)));
    rec->setPicName(picName);
    rec->setFrameTime(frameTime);
    rec->setPicSize(tl::Size{2, 2});
    rec->setPicRect(tl::makeRect(0, 0, 2, 2));
    return rec;
}

// A grey 1 x 1 signature.
inline tl::TLPicLibRecPtr greyRecord(uint8_t v, const std::string& picName, tl::TimePair frameTime = {}) {
    return signatureRecord({255, v, v, v}, picName, frameTime);
}

// A project of columns x rows cells with 1 x 1 grey plan samples planValue(k) (plan names ""), and
// a mosaic that copies the plan into records of its own, every cell empty (-1).
inline void makeCells(tl::TLMatrix& m, int columns, int rows, const std::function<uint8_t(int)>& planValue) {
    tl::TLRecordArray plan, mosaic;
    for (int k = 0; k < columns * rows; ++k) {
        plan.push_back(greyRecord(planValue(k), ""));
        auto cell = tl::TLPicLibRec::make();
        cell->replaceWithLibRec(*plan.back());
        mosaic.push_back(cell);
    }
    m.setScanSampleW(1);
    m.setScanSampleH(1);
    m.renewRows(rows, columns);
    m.setPlanData(tl::makeRecordArray(std::move(plan)));
    m.setMosaicData(tl::makeRecordArray(std::move(mosaic)));
}

// Library tiles "/tiles/<j>.jpg" with grey 1 x 1 signatures.
inline tl::TLRecordArrayRef greyLibrary(const std::vector<int>& values) {
    tl::TLRecordArray tiles;
    for (size_t j = 0; j < values.size(); ++j)
        tiles.push_back(greyRecord(uint8_t(values[j]), "/tiles/" + std::to_string(j) + ".jpg"));
    return tl::makeRecordArray(std::move(tiles));
}

inline tl::TLPicLibRec& cellRecord(const tl::TLMatrix& m, int k) { return *(*m.mosaicData())[size_t(k)]; }
inline tl::TLPicLibRec& libraryRecord(const tl::TLMatrix& m, int j) { return *(*m.libraryData())[size_t(j)]; }

// Puts library tile j into cell k as the render would.
inline void placeTile(tl::TLMatrix& m, int k, int j) {
    cellRecord(m, k).replaceWithLibRec(libraryRecord(m, j));
    cellRecord(m, k).setLibraryNumber(j);
}

// Cell k shows its plan sample again: empty, not fixed, the plan's picture and name.
inline bool showsPlan(const tl::TLMatrix& m, int k) {
    const tl::TLPicLibRec& cell = cellRecord(m, k);
    const tl::TLPicLibRec& sample = *(*m.planData())[size_t(k)];
    return cell.libraryNumber() == tl::TLPicLibRec::kEmptyCell && !cell.isFixed() &&
           cell.actualPicFileName() == sample.actualPicFileName() && cell.scanData() == sample.scanData() &&
           cell.thumbPicField() == sample.thumbPicField();
}

inline void selectCells(tl::TLMatrix& m, const std::vector<int>& cells) {
    m.deselectAllCells();
    for (int k : cells) m.setCellSelected(k, true);
}

inline std::vector<int> selectedCells(const tl::TLMatrix& m) {
    std::vector<int> out;
    const auto sel = m.selectionSnapshot();
    for (size_t k = 0; k < sel.size(); ++k)
        if (sel[k]) out.push_back(int(k));
    return out;
}

} // namespace tltest
