#pragma once
// The rectangle selector without a window: the panel in which a video scenario's start or end
// block of cells is picked. Four pop-ups name the block's left and right column and its bottom and
// top row (item i is cell i, titled i + 1; the middle ones carry a trailing "="); the preview shows
// the whole plan, one thumbnail per cell, with the cell grid over it, and highlights the largest
// rectangle with the mosaic's proportions that fits in the block, centred on it.
//
// The preview is a cropping model whose selection frame is in view units (scale 1): it is changed
// only by the pop-ups, the presets and the arrow keys (which move the drawing alone), never by the
// mouse, and it posts nothing.
#include <optional>
#include <string>
#include <vector>

#include "app/crop/CroppingImageModel.h"

namespace tl {

// The preview's view: where the image is drawn, the selection in image pixels, and the grid.
class TLVRectangleSelectorViewModel : public CroppingImageModel {
public:
    // Set up as the cropping views are, with 2 x 2 corner handles.
    TLVRectangleSelectorViewModel();

    // The view's size; its bounds start at the origin.
    void setBoundsSize(const Size& s) { bounds_ = s; }
    const Size& boundsSize() const { return bounds_; }

    // The largest rectangle with the proportions of P inside R, centred; empty for an empty P.
    static Rect innerRectangle(const Rect& R, const Size& P);
    // Where the preview image is drawn in the view.
    Rect innerRectangle() const;
    // The selection in pixels of the preview image, stored and returned.
    Rect makeAbsoluteRect();
    // The selection frame from absoluteRect after the view's size changed.
    void recallRelativePosition();
    // Lines at the bottom and left edges and between cells; none at the top and right edges.
    static std::vector<CropSegment> drawGrid(const Rect& I, int rows, int cols);
    // The grid over the drawn image, stroked white then black, as drawing steps.
    CropDrawing gridDrawing() const;

    const Rect& absoluteRect() const { return absoluteRect_; }
    void setAbsoluteRect(const Rect& r) { absoluteRect_ = r; }
    int rows() const { return rows_; }
    void setRows(int v) { rows_ = v; }
    int cols() const { return cols_; }
    void setCols(int v) { cols_ = v; }

private:
    // The factor from image pixels to view units, 0 without an image.
    double pixelsToView() const;

    Size bounds_;
    Rect absoluteRect_;
    int rows_ = 0, cols_ = 0;
};

// What the selector needs to know of the mosaic.
struct TLVSelectorMosaic {
    int rows = 0, columns = 0;
    int aspectRatioX = 0, aspectRatioY = 0;
    // The plan's thumbnails in plan order (row r from the bottom, column c: index r * columns + c);
    // a short list or a missing picture leaves its cells undrawn.
    std::vector<PictureRef> thumbs;
};

class TLVRectangleSelectorModel {
public:
    enum PopUpId { kNoSender = -1, kCellLeft = 0, kCellBottom = 1, kCellRight = 2, kCellTop = 3 };
    struct PopUp {
        std::vector<std::string> items;
        int selectedIndex = -1;
    };

    // The preview's sides are kept to this many pixels, so that a huge grid never makes a huge image.
    static constexpr int kMaxPreviewSide = 4096;

    TLVRectangleSelectorViewModel& previewImage() { return view_; }
    const TLVRectangleSelectorViewModel& previewImage() const { return view_; }
    const PopUp& popUp(PopUpId id) const { return popUps_[id]; }
    // A pop-up choice by the user (then adjustSelection with that pop-up).
    void choose(PopUpId id, int index);

    // The preview image's size for a grid and a view of the given height (0 x 0 for an empty grid).
    static Size previewSize(int rows, int columns, int aspectX, int aspectY, double viewHeight);
    // Rebuilds the pop-ups and the preview for the mosaic and selects the whole of it. A grid of 0
    // rows or columns leaves the pop-ups empty and the preview without an image.
    void drawMosaicPreview(const TLVSelectorMosaic& mosaic);
    // Keeps the block well ordered (by the pop-up just chosen) and shows it in the preview.
    void adjustSelection(PopUpId sender);
    void setMarginsLeft(int left, int top, int right, int bottom);
    void selectAllCells();
    void selectCenterRowCells();
    void selectCenterColCells();
    void selectBottomLeftCells();
    void selectTopLeftCells();
    void selectBottomRightCells();
    void selectTopRightCells();
    // The matrix's selected block (x, y a cell, width and height in cells); an empty one changes nothing.
    void useMatrixSelection(const Rect& selection);

    int timePosition() const { return timePosition_; }
    void setTimePosition(int p) { timePosition_ = p; }
    // Whether every pop-up has a cell chosen (false for an empty grid: OK then changes nothing).
    bool hasBlock() const;

private:
    int rows_ = 0, cols_ = 0;
    PopUp popUps_[4];
    TLVRectangleSelectorViewModel view_;
    int timePosition_ = 0;
};

} // namespace tl
