// The centring clip view's arithmetic: centring small documents, scroller decisions, constraints.
#include <gtest/gtest.h>

#include "app/crop/CenteringGeometry.h"

using namespace tl;

TEST(CenteringGeometryTest, ConstrainCentresSmallAndLimitsLarge) {
    // Smaller on both axes: centred, a negative origin rounded to whole units.
    EXPECT_EQ(CenteringGeometry::constrainScrollPoint({5, 5}, {101, 80}, {300, 200}), (Point{-100, -60}));
    // Larger: between 0 and document minus frame.
    EXPECT_EQ(CenteringGeometry::constrainScrollPoint({840, -90}, {1000, 1000}, {300, 200}), (Point{700, 0}));
    EXPECT_EQ(CenteringGeometry::constrainScrollPoint({100.4, 50.6}, {1000, 1000}, {300, 200}), (Point{100, 51}));
}

TEST(CenteringGeometryTest, CenterPointAndSetCenterPoint) {
    // A document that fits is its own centre.
    EXPECT_EQ(CenteringGeometry::centerPoint(makeRect(-100, -60, 300, 200), {101, 80}), (Point{51, 40}));
    EXPECT_EQ(CenteringGeometry::centerPoint(makeRect(100, 50, 300, 200), {1000, 1000}), (Point{250, 150}));
    // Centring a point near the edge scrolls only as far as the document allows.
    const Size doc{1000, 1000}, frame{300, 200};
    const Point o = CenteringGeometry::constrainScrollPoint(CenteringGeometry::originCentering({990, 10}, frame, doc),
                                                            doc, frame);
    EXPECT_EQ(o, (Point{700, 0}));
}

TEST(CenteringGeometryTest, UpdateScrollbarsDecidesAndCentres) {
    struct Case {
        const char* what;
        Size doc, frame;
        bool flagsBefore;
        bool horizontal, vertical;
        Point origin;
    };
    const std::vector<Case> cases{
        {"fits", {100, 80}, {300, 200}, false, false, false, {-100, -60}},
        {"wider only", {400, 100}, {300, 200}, false, true, false, {7, -43}},
        {"taller only", {100, 400}, {300, 200}, false, false, true, {-93, 9}},
        {"both", {400, 400}, {300, 200}, false, true, true, {7, 9}},
        {"fits once the scrollers go", {310, 210}, {300, 200}, true, false, false, {-3, -3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CenteringGeometry g;
        g.setDocumentSize(c.doc, c.flagsBefore ? Size{0, 0} : Size{1e6, 1e6});
        const Point p = g.updateScrollbars(c.frame, {7, 9});
        EXPECT_EQ(g.hasHorizontalScrollbar(), c.horizontal);
        EXPECT_EQ(g.hasVerticalScrollbar(), c.vertical);
        EXPECT_EQ(p, c.origin);
    }
}
