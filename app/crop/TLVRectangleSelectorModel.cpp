/*
 * Turns a choice of cells in a mosaic plan into a highlighted rectangle on a preview image.
 * drawMosaicPreview has to run first: it fills the pop-ups, composes the thumbnails and gives the
 * view model the image whose proportions the later geometry depends on. Pop-up choices, presets
 * and matrix selections then meet in adjustSelection, which moves the selection frame and stores
 * it in image pixels, so that the frame can be rebuilt after a resize. Rows count from the bottom
 * and y grows upwards, except in the picture's memory, where row 0 is the top.
 */
#include "app/crop/TLVRectangleSelectorModel.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/StringFormat.h"
#include "platform/graphics/VectorImage.h"

namespace tl {
namespace {

// The thumbnail composited over its cell of the preview; y0 and y1 count from the bottom.
void drawThumb(Picture& preview, const Picture& thumb, int x0, int x1, int y0, int y1) {
    const int w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0 || thumb.isEmpty()) return;
    auto scaled = Picture::make(w, h);
    if (!scaled) return;
    scaleARGB8888(thumb.buffer(), scaled->buffer());
    // Memory rows run from the top, so in a preview 90 pixels high a cell with y0 0 and y1 30
    // starts at row 90 - 30 = 60.
    ImageBuffer cell{preview.row(preview.height() - y1) + size_t(x0) * 4, size_t(h), size_t(w), preview.rowBytes()};
    alphaBlendARGB8888(scaled->buffer(), cell, cell);
}

// A cell number of a selection, truncated; a value beyond any grid stays far outside it.
int cellIndex(double v) { return int(std::clamp(v, -1e9, 1e9)); }

std::string itemTitle(int i, int count) {
    // With 5 items the middle is 2.0 and one title, "3=", is marked; with 4 it is 1.5, so floor
    // and ceil mark "2=" and "3=".
    const double middle = (count - 1) * 0.5;
    const bool marked = i == int(std::floor(middle)) || i == int(std::ceil(middle));
    return stringWithFormat(marked ? "%d=" : "%d", i + 1);
}

} // namespace

TLVRectangleSelectorViewModel::TLVRectangleSelectorViewModel() {
    setUpFromInterface();
    selRect().setVisibleHandleSize(1.0f);
}

Rect TLVRectangleSelectorViewModel::innerRectangle(const Rect& R, const Size& P) {
    if (!(P.width > 0 && P.height > 0)) return Rect{R.origin, {0, 0}};
    // The smaller ratio makes both sides fit: P of 100 x 100 in R of 400 x 200 gives k 2, a 200 x
    // 200 result and a left margin of 100.
    const double k = std::min(R.size.width / P.width, R.size.height / P.height);
    const Size s{k * P.width, k * P.height};
    return makeRect(R.origin.x + (R.size.width - s.width) / 2, R.origin.y + (R.size.height - s.height) / 2, s.width,
                    s.height);
}

Rect TLVRectangleSelectorViewModel::innerRectangle() const {
    return innerRectangle(makeRect(0, 0, bounds_.width, bounds_.height), imageSize());
}

double TLVRectangleSelectorViewModel::pixelsToView() const {
    const double pw = image() ? image()->width() : 0;
    return pw > 0 ? innerRectangle().size.width / pw : 0;
}

Rect TLVRectangleSelectorViewModel::makeAbsoluteRect() {
    const double k = pixelsToView();
    if (k <= 0) return absoluteRect_;
    const Rect I = innerRectangle(), F = selRect().frame();
    // With k 2 and the image drawn from x 100, a frame at x 140 and 60 wide becomes x 20 and 30
    // wide in pixels.
    absoluteRect_ = makeRect((F.origin.x - I.origin.x) / k, (F.origin.y - I.origin.y) / k, F.size.width / k,
                             F.size.height / k);
    return absoluteRect_;
}

void TLVRectangleSelectorViewModel::recallRelativePosition() {
    const double k = pixelsToView();
    if (k <= 0) return;
    const Rect I = innerRectangle(), A = absoluteRect_;
    // The inverse of makeAbsoluteRect; the size is capped so that rounding cannot make the frame
    // larger than the drawn image.
    selRect().setFrame(makeRect(A.origin.x * k + I.origin.x, A.origin.y * k + I.origin.y,
                                std::min(A.size.width * k, I.size.width), std::min(A.size.height * k, I.size.height)));
}

std::vector<CropSegment> TLVRectangleSelectorViewModel::drawGrid(const Rect& I, int rows, int cols) {
    std::vector<CropSegment> path;
    for (int i = 0; i < rows; ++i) {
        const double y = I.origin.y + i * I.size.height / rows;
        path.push_back({{I.origin.x, y}, {I.origin.x + I.size.width, y}});
    }
    for (int i = 0; i < cols; ++i) {
        const double x = I.origin.x + i * I.size.width / cols;
        path.push_back({{x, I.origin.y}, {x, I.origin.y + I.size.height}});
    }
    return path;
}

CropDrawing TLVRectangleSelectorViewModel::gridDrawing() const {
    CropDrawing d;
    d.clip = makeRect(0, 0, bounds_.width, bounds_.height);
    if (!image() || image()->isEmpty()) return d;
    std::vector<std::vector<Point>> lines;
    for (const CropSegment& s : drawGrid(innerRectangle(), rows_, cols_)) lines.push_back({s.from, s.to});
    if (lines.empty()) return d;
    // White goes first and is twice as wide, so 0.3 of it stays visible on either side of the
    // black line.
    CropDrawStep white;
    white.lines = lines;
    white.color = CropColor::white(0.4);
    white.lineWidth = 1.2;
    CropDrawStep black;
    black.lines = std::move(lines);
    black.color = CropColor::black(0.7);
    black.lineWidth = 0.6;
    d.steps = {std::move(white), std::move(black)};
    return d;
}

// --- The controller ----------------------------------------------------------------------------

Size TLVRectangleSelectorModel::previewSize(int rows, int columns, int aspectX, int aspectY, double viewHeight) {
    if (rows <= 0 || columns <= 0) return {0, 0};
    // A tile aspect of 0 (a plan without one) is drawn square.
    if (aspectX <= 0 || aspectY <= 0) aspectX = aspectY = 1;
    // Height leads and width follows from the tile shape: 2 rows, 3 columns, 16:9 tiles and a view
    // 200 high give ph 400 and pw 16 * 3 * 400 / (9 * 2) = 1066.67, floored to 1066.
    double ph = std::max(4.0 * rows, 2.0 * viewHeight);
    double pw = double(aspectX) * columns * ph / (double(aspectY) * rows);
    const double over = std::max(pw, ph) / kMaxPreviewSide;
    // Both sides shrink by one factor to keep the proportions; 1 row of 20 such tiles would be
    // 14222 x 400 and becomes 4096 x 115.
    if (over > 1) {
        pw /= over;
        ph /= over;
    }
    return {std::max(1.0, std::floor(pw)), std::max(1.0, std::floor(ph))};
}

void TLVRectangleSelectorModel::drawMosaicPreview(const TLVSelectorMosaic& m) {
    for (PopUp& p : popUps_) p = PopUp{};
    const int R = std::max(0, m.rows), C = std::max(0, m.columns);
    rows_ = R;
    cols_ = C;
    view_.setRows(R);
    view_.setCols(C);
    if (R == 0 || C == 0) {
        view_.setImage(nullptr);
        view_.setAbsoluteRect(Rect{});
        return;
    }
    for (int i = 0; i < C; ++i) {
        popUps_[kCellLeft].items.push_back(itemTitle(i, C));
        popUps_[kCellRight].items.push_back(itemTitle(i, C));
    }
    for (int i = 0; i < R; ++i) {
        popUps_[kCellTop].items.push_back(itemTitle(i, R));
        popUps_[kCellBottom].items.push_back(itemTitle(i, R));
    }
    popUps_[kCellLeft].selectedIndex = 0;
    popUps_[kCellRight].selectedIndex = C - 1;
    popUps_[kCellTop].selectedIndex = R - 1;
    popUps_[kCellBottom].selectedIndex = 0;

    const Size P = previewSize(R, C, m.aspectRatioX, m.aspectRatioY, view_.boundsSize().height);
    const int PW = int(P.width), PH = int(P.height);
    auto preview = Picture::make(PW, PH);
    if (!preview) {
        view_.setImage(nullptr);
        return;
    }
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            const size_t k = size_t(r) * size_t(C) + size_t(c);
            if (k >= m.thumbs.size() || !m.thumbs[k]) continue;
            // Each cell ends where its neighbour starts, with no gap from rounding: 3 columns over
            // 100 pixels break at 0, 33, 66 and 100. The 64-bit product keeps c * PW from
            // overflowing on large grids.
            drawThumb(*preview, *m.thumbs[k], int(int64_t(c) * PW / C), int(int64_t(c + 1) * PW / C),
                      int(int64_t(r) * PH / R), int(int64_t(r + 1) * PH / R));
        }
    // From here the order matters: innerRectangle needs the new image, the selection needs the
    // crop ratio, and makeAbsoluteRect records the frame that selectMaxAtLocation has set.
    view_.setImage(std::move(preview));
    view_.selRect().setFrame(makeRect(20, 20, 50, 50));
    view_.setScale(1.0f);
    view_.selRect().setCropAspectRatioX(float(PW), float(PH));
    view_.selectMaxAtLocation(view_.innerRectangle(), false);
    view_.makeAbsoluteRect();
}

bool TLVRectangleSelectorModel::hasBlock() const {
    for (const PopUp& p : popUps_)
        if (p.selectedIndex < 0 || p.selectedIndex >= int(p.items.size())) return false;
    return true;
}

void TLVRectangleSelectorModel::choose(PopUpId id, int index) {
    if (id < kCellLeft || id > kCellTop) return;
    PopUp& p = popUps_[id];
    if (index < 0 || index >= int(p.items.size())) return;
    p.selectedIndex = index;
    adjustSelection(id);
}

void TLVRectangleSelectorModel::adjustSelection(PopUpId sender) {
    if (!hasBlock()) return;
    int& left = popUps_[kCellLeft].selectedIndex;
    int& right = popUps_[kCellRight].selectedIndex;
    int& top = popUps_[kCellTop].selectedIndex;
    int& bottom = popUps_[kCellBottom].selectedIndex;
    switch (sender) {
    // The pop-up just chosen wins: with columns 1 to 3 selected, choosing left 5 pulls right to 5
    // as well.
    case kCellLeft: if (right < left) right = left; break;
    case kCellRight: if (right < left) left = right; break;
    case kCellTop: if (top < bottom) bottom = top; break;
    case kCellBottom: if (top < bottom) top = bottom; break;
    case kNoSender: break;
    }
    const Rect I = view_.innerRectangle();
    const double cw = I.size.width / cols_, ch = I.size.height / rows_;
    const double x = I.origin.x + left * cw, y = I.origin.y + bottom * ch;
    // The far edges lie past the last cell, hence right + 1: columns 1 to 2 of 3 across a width of
    // 300 start at 100 and are 200 wide.
    view_.selectMaxAtLocation(makeRect(x, y, I.origin.x + (right + 1) * cw - x, I.origin.y + (top + 1) * ch - y),
                              false);
    view_.makeAbsoluteRect();
}

// Indexes are clamped into the grid, but kNoSender repairs no order, so callers pass left no
// greater than right and bottom no greater than top.
void TLVRectangleSelectorModel::setMarginsLeft(int left, int top, int right, int bottom) {
    if (!hasBlock()) return;
    auto select = [this](PopUpId id, int index) {
        PopUp& p = popUps_[id];
        p.selectedIndex = std::clamp(index, 0, int(p.items.size()) - 1);
    };
    select(kCellLeft, left);
    select(kCellTop, top);
    select(kCellRight, right);
    select(kCellBottom, bottom);
    adjustSelection(kNoSender);
}

void TLVRectangleSelectorModel::selectAllCells() { setMarginsLeft(0, rows_ - 1, cols_ - 1, 0); }

void TLVRectangleSelectorModel::selectCenterRowCells() {
    // An even count takes the lower middle row: 4 rows give (4 - 1) / 2 = 1, the item titled "2=".
    const int c = (rows_ - 1) / 2;
    setMarginsLeft(0, c, cols_ - 1, c);
}

void TLVRectangleSelectorModel::selectCenterColCells() {
    const int c = (cols_ - 1) / 2;
    setMarginsLeft(c, rows_ - 1, c, 0);
}

void TLVRectangleSelectorModel::selectBottomLeftCells() { setMarginsLeft(0, 0, 0, 0); }
void TLVRectangleSelectorModel::selectTopLeftCells() { setMarginsLeft(0, rows_ - 1, 0, rows_ - 1); }
void TLVRectangleSelectorModel::selectBottomRightCells() { setMarginsLeft(cols_ - 1, 0, cols_ - 1, 0); }
void TLVRectangleSelectorModel::selectTopRightCells() {
    setMarginsLeft(cols_ - 1, rows_ - 1, cols_ - 1, rows_ - 1);
}

void TLVRectangleSelectorModel::useMatrixSelection(const Rect& b) {
    if (!(b.size.width >= 1 && b.size.height >= 1)) return;
    // Sizes become inclusive last cells: x 2, y 1, width 3 and height 2 select columns 2 to 4 and
    // rows 1 to 2.
    setMarginsLeft(cellIndex(b.origin.x), cellIndex(b.origin.y + b.size.height - 1),
                   cellIndex(b.origin.x + b.size.width - 1), cellIndex(b.origin.y));
}

} // namespace tl
