#pragma once
// The cell grid of TLMatrix on screen. It paints only the cells of the exposed rectangle, keeps
// each cell's screen picture (converted and scaled once) until the cell's record, the view mode
// or the cell size changes, and coalesces redraw requests from any thread to the screen's rate.
// Mouse gestures and geometry go through TLCellGridModel; the context menu comes from the
// controller's menu model.
#include <QWidget>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/TLCellGridModel.h"

class QMenu;
class QTimer;

namespace tl {

class TLController;
class TLMatrixRedrawTarget;

class TLMatrixView : public QWidget {
    Q_OBJECT
public:
    TLMatrixView(TLMatrix& matrix, TLController& controller, QWidget* parent = nullptr);
    ~TLMatrixView() override;

    TLCellGridModel& model() { return model_; }
    // The scroll area's content size, for fitting the grid.
    void setVisibleSize(Size size);
    // How many cell pictures were made since the start, from their tile's shared screen picture or
    // converted afresh (for tests and the benchmark).
    int64_t conversions() const { return conversions_; }
    // How many times the widget painted (for tests of the redraw coalescing).
    int64_t paints() const { return paints_; }
    // The menu that a right click at pos opens now (the test opens it by hand).
    QMenu* buildContextMenu(QPoint pos, Qt::KeyboardModifiers modifiers);
    // Carries out a pending redraw request at once.
    void flushRedraw();

    QSize sizeHint() const override;

signals:
    // A cell was clicked or reached by a drag.
    void cellClicked(int row, int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class TLMatrixRedrawTarget;
    void redrawRequested();
    void gridMayHaveChanged();

    struct CachedCell {
        TLCellPictureKey key;
        QImage image;
        bool inBacking = false;  // drawn into backing_ as key says
    };

    TLMatrix& matrix_;
    TLController& controller_;
    TLCellGridModel model_;
    std::shared_ptr<TLMatrixRedrawTarget> target_;
    QTimer* redrawTimer_;
    struct ScaledTile {
        PictureRef thumbnail;  // keeps the address that keys it
        QImage image;
    };
    std::vector<CachedCell> cache_;
    std::unordered_map<const void*, ScaledTile> scaled_;
    QSize scaledSize_;
    QImage backing_;  // the whole grid, for grids of small cells
    int cacheRows_ = -1, cacheColumns_ = -1;
    int64_t conversions_ = 0;
    int64_t paints_ = 0;
    int lastPaintMs_ = 0;  // how long the last paint read and made cell pictures
    QSize lastFrame_;
};

} // namespace tl
