/*
 * Each mismatch becomes a test failure rather than a return value. The record comparison hands
 * byte blocks and pictures to two helpers, whose fatal checks end just that helper, so one run can
 * report several differing fields.
 */
#pragma once
// Field-by-field comparison of picture records, for the tests of coding and record files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/TLPicLibRec.h"

namespace tltest {

using tl::DataRef;
using tl::PictureRef;
using tl::TLPicLibRec;

inline void expectSameData(const DataRef& a, const DataRef& b, const char* what) {
    // Two nulls pass. One null fails and returns here, so b is safe to dereference whenever a is
    // set.
    ASSERT_EQ(a == nullptr, b == nullptr) << what;
    if (a) {
        EXPECT_EQ(*a, *b) << what;
    }
}

inline void expectSamePicture(const PictureRef& a, const PictureRef& b, const char* what) {
    ASSERT_EQ(a == nullptr, b == nullptr) << what;
    if (!a) return;
    // Equal sizes must hold before the loop, which takes its row count and row length from a alone
    // and would otherwise read past a smaller b.
    ASSERT_EQ(a->width(), b->width()) << what;
    ASSERT_EQ(a->height(), b->height()) << what;
    // Compares width * 4 bytes per row, 12 for a width of 3, so bytes beyond the pixels don't
    // count. The first differing row ends the comparison.
    for (int y = 0; y < a->height(); ++y)
        ASSERT_EQ(0, std::memcmp(a->row(y), b->row(y), size_t(a->width()) * 4)) << what << " row " << y;
}

inline void expectSameRecord(const TLPicLibRec& a, const TLPicLibRec& b, const std::string& where) {
    // Adds where to failures inside the helpers too, whose own messages name just the field.
    SCOPED_TRACE(where);
    EXPECT_EQ(a.isDeleted(), b.isDeleted());
    EXPECT_EQ(a.isFixed(), b.isFixed());
    EXPECT_EQ(a.timesUsed(), b.timesUsed());
    EXPECT_EQ(a.libraryNumber(), b.libraryNumber());
    expectSameData(a.meanRGBColor(), b.meanRGBColor(), "meanRGBColor");
    expectSameData(a.jpegData(), b.jpegData(), "jpegData");
    expectSameData(a.scanData(), b.scanData(), "scanData");
    expectSamePicture(a.thumbPicField(), b.thumbPicField(), "thumbPic");
    expectSamePicture(a.scanPic(), b.scanPic(), "scanPic");
    EXPECT_EQ(a.picName(), b.picName());
    EXPECT_EQ(a.largerImagePath(), b.largerImagePath());
    EXPECT_EQ(a.picSize(), b.picSize());
    EXPECT_EQ(a.picRect(), b.picRect());
    EXPECT_EQ(a.frameTime(), b.frameTime());
    EXPECT_EQ(a.originalFrameTime(), b.originalFrameTime());
    EXPECT_EQ(a.clipDuration(), b.clipDuration());
}

} // namespace tltest
