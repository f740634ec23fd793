#include "app/TLMatrixView.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/TLController.h"
#include "platform/qt/QtPicture.h"

namespace tl {

// Takes redraw requests on any thread; the widget repaints on the main thread, at most once per
// frame of the screen, however many requests came.
class TLMatrixRedrawTarget : public RedrawTarget {
public:
    explicit TLMatrixRedrawTarget(TLMatrixView* view) : view_(view) {}
    void setNeedsDisplay() override {
        if (pending_.exchange(true)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (view_) QMetaObject::invokeMethod(view_, [v = view_] { v->redrawRequested(); }, Qt::QueuedConnection);
    }
    void setNeedsDisplayInRect(const Rect&) override { setNeedsDisplay(); }
    Size scrollContentSize() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return visible_;
    }
    void setVisible(Size s) {
        std::lock_guard<std::mutex> lock(mutex_);
        visible_ = s;
    }
    void detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        view_ = nullptr;
    }
    bool takePending() { return pending_.exchange(false); }

private:
    mutable std::mutex mutex_;
    TLMatrixView* view_;
    Size visible_;
    std::atomic<bool> pending_{false};
};

namespace {
constexpr int kFrameMs = 16;  // one frame of a 60 Hz screen
constexpr int kSlowestFrameMs = 200;
constexpr size_t kMaxScaledTiles = 20000;  // shared tile pictures kept before they are made again
constexpr int64_t kMaxBackingPixels = 3000 * 3000;  // the largest grid kept whole in one picture
// A paint makes at least this many cell pictures, then more only within the milliseconds below.
constexpr int kMinPicturesPerPaint = 256;
constexpr int kFetchBudgetMs = 6;    // reading the pictures, under the cells lock
constexpr int kConvertBudgetMs = 6;  // converting and scaling them, after it
constexpr int kCellsPerLockHold = 8192;
constexpr int kLockWaitMs = 3;  // the longest wait for the cells lock when the last picture can be shown

QIcon iconFor(const PictureRef& picture) {
    if (!picture) return {};
    return QIcon(QPixmap::fromImage(imageFromPicture(*picture).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}
} // namespace

TLMatrixView::TLMatrixView(TLMatrix& matrix, TLController& controller, QWidget* parent)
    : QWidget(parent),
      matrix_(matrix),
      controller_(controller),
      model_(matrix),
      target_(std::make_shared<TLMatrixRedrawTarget>(this)),
      redrawTimer_(new QTimer(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    redrawTimer_->setSingleShot(true);
    redrawTimer_->setInterval(kFrameMs);
    connect(redrawTimer_, &QTimer::timeout, this, &TLMatrixView::flushRedraw);
    matrix_.setRedrawTarget(target_);
    gridMayHaveChanged();
}

TLMatrixView::~TLMatrixView() {
    target_->detach();
    matrix_.setRedrawTarget(nullptr);
}

void TLMatrixView::setVisibleSize(Size size) { target_->setVisible(size); }

QSize TLMatrixView::sizeHint() const {
    const Size f = matrix_.frameSize();
    return QSize(int(std::ceil(f.width)), int(std::ceil(f.height)));
}

void TLMatrixView::redrawRequested() {
    // At the screen's rate, but a paint that takes long (a grid of 200,000 cells) leaves the
    // window as much time again for input before the next.
    if (!redrawTimer_->isActive()) redrawTimer_->start(std::clamp(2 * lastPaintMs_, kFrameMs, kSlowestFrameMs));
}

void TLMatrixView::flushRedraw() {
    redrawTimer_->stop();
    target_->takePending();
    gridMayHaveChanged();
    update();
}

void TLMatrixView::gridMayHaveChanged() {
    const QSize frame = sizeHint();
    if (frame != lastFrame_) {
        lastFrame_ = frame;
        setFixedSize(frame.expandedTo(QSize(1, 1)));
    }
    int rows, columns;
    matrix_.getNumberOfRows(rows, columns);
    if (rows != cacheRows_ || columns != cacheColumns_) {
        cacheRows_ = rows;
        cacheColumns_ = columns;
        cache_.assign(size_t(std::max(rows, 0)) * size_t(std::max(columns, 0)), CachedCell{});
    }
}

void TLMatrixView::paintEvent(QPaintEvent* event) {
    ++paints_;
    QPainter painter(this);
    const QRect exposed = event->rect();
    const QColor base = palette().color(QPalette::Base);
    const qreal dpr = devicePixelRatioF();
    const QRectF e(exposed);
    // What the exposed cells show is read in one hold of the cells lock: a worker placing tiles
    // takes that lock for every cell, and waiting for it once per cell and field made the main
    // thread wait for most of a render. The slow part, converting and scaling the pictures of the
    // cells that changed, runs after the lock is let go. A paint makes pictures for a few
    // milliseconds at most (a render changes every cell, and a grid can show 200,000); cells left
    // over keep their old picture and the next frame goes on with them.
    const auto start = std::chrono::steady_clock::now();
    auto withinBudget = [&](int made, int budgetMs) {
        return made < kMinPicturesPerPaint || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(budgetMs);
    };
    struct Drawn {
        size_t k;
        QRectF target;
        TLCellPictureKey key;  // the key fresh was made for
        PictureRef fresh;      // set when the cell's picture must be converted
        const void* thumb;     // the tile's thumbnail when the cell shows it as it is
    };
    std::vector<Drawn> drawn;
    std::vector<Rect> outlines;  // of the selected cells
    int pw = 1, ph = 1;
    bool deferred = false;
    TLCellRange range;
    bool whole = false;
    std::vector<uint8_t> selection;
    // Waiting for the lock while a worker holds it long (a render starting copies every cell's
    // signature) would stop the window: a grid kept whole shows its last picture instead and
    // the next frame tries again.
    const auto dpr0 = dpr;
    auto lockOrShowLast = [&]() -> std::unique_lock<TLMatrix::CellsMutex> {
        std::unique_lock<TLMatrix::CellsMutex> lock(matrix_.cellsMutex(), std::try_to_lock);
        const bool canWait = backing_.isNull() || backing_.devicePixelRatio() != dpr0 ||
                             backing_.size() != QSize(int(std::ceil(width() * dpr0)), int(std::ceil(height() * dpr0)));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
        while (!lock.owns_lock()) {
            if (canWait) {
                lock.lock();
            } else if (std::chrono::steady_clock::now() > until) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                (void)lock.try_lock();
            }
        }
        return lock;
    };
    {
        auto lock = lockOrShowLast();
        if (!lock.owns_lock()) {
            painter.drawImage(e, backing_, QRectF(e.x() * dpr, e.y() * dpr, e.width() * dpr, e.height() * dpr));
            redrawRequested();
            return;
        }
        gridMayHaveChanged();
        range = model_.cellsInRect(makeRect(e.x(), e.y(), e.width(), e.height()));
        if (range.isEmpty()) {
            painter.fillRect(exposed, base);
            return;
        }
        const Size cellSize = matrix_.cellSize();
        pw = std::max(1, int(std::lround(cellSize.width * dpr)));
        ph = std::max(1, int(std::lround(cellSize.height * dpr)));
        if (QSize(pw, ph) != scaledSize_) {
            scaled_.clear();
            scaledSize_ = QSize(pw, ph);
        }
        // A grid of small cells shows tens of thousands of them at once: it is kept whole in one
        // picture, into which only the cells that changed are drawn, and each paint copies the
        // exposed part of it. A grid too large for that draws the exposed cells one by one.
        const QSize device(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
        whole = int64_t(device.width()) * device.height() <= kMaxBackingPixels;
        if (!whole) {
            backing_ = QImage();
        } else if (backing_.size() != device || backing_.devicePixelRatio() != dpr) {
            backing_ = QImage(device, QImage::Format_RGB32);
            backing_.setDevicePixelRatio(dpr);
            backing_.fill(base);
            for (CachedCell& cell : cache_) cell.inBacking = false;
        }
        selection = matrix_.selectionSnapshot();
    }
    // The cells in bands of rows, each read in one hold of the lock, so that a worker placing
    // tiles goes on between them.
    const int bandRows = std::max(1, kCellsPerLockHold / (range.lastColumn - range.firstColumn + 1));
    std::vector<TLCellPictureKey> keys;
    int fetched = 0;
    for (int firstRow = range.firstRow; firstRow <= range.lastRow; firstRow += bandRows) {
        const TLCellRange band{firstRow, std::min(range.lastRow, firstRow + bandRows - 1), range.firstColumn,
                               range.lastColumn};
        auto lock = lockOrShowLast();
        if (!lock.owns_lock()) {  // these rows keep their last picture
            deferred = true;
            continue;
        }
        model_.pictureKeys(band, pw, ph, keys);
        size_t i = 0;
        for (int row = band.firstRow; row <= band.lastRow; ++row) {
            for (int column = range.firstColumn; column <= range.lastColumn; ++column) {
                const TLCellPictureKey& key = keys[i++];
                const size_t k = size_t(row) * size_t(cacheColumns_) + size_t(column);
                if (k >= cache_.size()) continue;
                if (k < selection.size() && selection[k]) outlines.push_back(model_.cellRect(row, column));
                CachedCell& cell = cache_[k];
                const void* thumb = key.viewMode != 2 ? key.thumb : nullptr;
                PictureRef fresh;
                if (!(cell.key == key)) {
                    auto shared = thumb ? scaled_.find(thumb) : scaled_.end();
                    if (!key.record || shared != scaled_.end()) {
                        cell.key = key;
                        cell.image = key.record ? shared->second.image : QImage();
                        cell.inBacking = false;
                        if (key.record) ++conversions_;
                    } else if (withinBudget(fetched, kFetchBudgetMs)) {
                        ++fetched;
                        fresh = matrix_.cellPictureAtRow(row, column);
                        if (!fresh) {
                            cell.key = key;
                            cell.image = QImage();
                            cell.inBacking = false;
                        }
                    } else {
                        deferred = true;
                    }
                }
                if (whole && cell.inBacking && !fresh) continue;
                const Rect r = model_.cellPaintRect(row, column, dpr);
                drawn.push_back({k, QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height), key, std::move(fresh), thumb});
            }
        }
    }
    // Cells showing a tile as it is share its screen picture (a render places each tile many
    // times); the entry holds the thumbnail, so its address names it while the entry lives.
    if (scaled_.size() > kMaxScaledTiles) scaled_.clear();
    QPainter onBacking;
    if (!backing_.isNull()) {
        onBacking.begin(&backing_);
    } else {
        painter.fillRect(exposed, base);
    }
    int converted = 0;
    for (Drawn& d : drawn) {
        CachedCell& cell = cache_[d.k];
        if (d.fresh) {
            const bool shared = d.thumb && d.fresh.get() == d.thumb;
            auto it = shared ? scaled_.find(d.thumb) : scaled_.end();
            if (it != scaled_.end()) {
                cell.image = it->second.image;
            } else if (withinBudget(converted, kFetchBudgetMs + kConvertBudgetMs)) {
                ++converted;
                QImage image = imageFromPicture(*d.fresh);
                if (image.width() != pw || image.height() != ph)
                    image = image.scaled(pw, ph, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                if (shared) scaled_.emplace(d.thumb, ScaledTile{d.fresh, image});
                cell.image = std::move(image);
            } else {
                deferred = true;  // the old picture stays, under its old key
                if (onBacking.isActive()) continue;
                d.fresh = nullptr;
            }
            if (d.fresh) {
                cell.key = d.key;
                cell.inBacking = false;
                ++conversions_;
            }
        }
        if (onBacking.isActive()) {
            onBacking.fillRect(d.target, base);
            if (!cell.image.isNull()) onBacking.drawImage(d.target, cell.image);
            cell.inBacking = true;
        } else if (!cell.image.isNull()) {
            painter.drawImage(d.target, cell.image);
        }
    }
    lastPaintMs_ = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (deferred) redrawRequested();
    if (onBacking.isActive()) {
        onBacking.end();
        painter.drawImage(e, backing_, QRectF(e.x() * dpr, e.y() * dpr, e.width() * dpr, e.height() * dpr));
    }

    QPen white(Qt::white, 1.0);
    white.setDashPattern({4.0, 4.0});  // in pen widths: 4 on, 4 off
    white.setDashOffset(0);
    QPen black(Qt::black, 2.0);
    black.setDashPattern({2.0, 2.0});  // 4 points on, 4 off at width 2
    black.setDashOffset(2.0);          // a phase of 4 points
    // The outlines after every picture, so that a neighbour's picture does not cover them.
    for (const Rect& r : outlines) {
        // From the bottom-left corner up, across, down and back.
        QPainterPath path;
        path.moveTo(r.minX(), r.maxY());
        path.lineTo(r.minX(), r.minY());
        path.lineTo(r.maxX(), r.minY());
        path.lineTo(r.maxX(), r.maxY());
        path.closeSubpath();
        painter.strokePath(path, white);
        painter.strokePath(path, black);
    }
    const int columns = cacheColumns_;
    if (auto preview = matrix_.manualReplacementPreview(); preview && preview->picture) {
        const int k = matrix_.manualSelectedCellNo();
        if (columns > 0 && k >= 0) {
            const Rect r = model_.cellPaintRect(k / columns, k % columns, dpr);
            painter.drawImage(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height), imageFromPicture(*preview->picture));
        }
    }
}

void TLMatrixView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (controller_.enableState().dsbModelEdits()) return;  // the selection is the job's input
    const QPointF p = event->position();
    if (auto cell = model_.mousePressed(Point{p.x(), p.y()}, event->modifiers() & Qt::ShiftModifier))
        emit cellClicked(cell->row, cell->column);
}

void TLMatrixView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || controller_.enableState().dsbModelEdits()) return;
    const QPointF p = event->position();
    if (auto cell = model_.mouseDragged(Point{p.x(), p.y()})) emit cellClicked(cell->row, cell->column);
}

namespace {

unsigned modifierFlags(Qt::KeyboardModifiers m) {
    unsigned f = 0;
    if (m & Qt::ShiftModifier) f |= kTLShiftKeyMask;
    if (m & Qt::ControlModifier) f |= kTLControlKeyMask;
    if (m & Qt::AltModifier) f |= kTLAlternateKeyMask;
    if (m & Qt::MetaModifier) f |= kTLCommandKeyMask;
    return f;
}

// Shows the items of a menu model for the held modifiers; chosen items go back to the controller.
// Alt pressed or released while the menu is open swaps the alternate items in and out.
class ModelMenu : public QMenu {
public:
    ModelMenu(TLMenuModel model, TLController& controller, unsigned flags, QWidget* parent)
        : QMenu(parent), model_(std::move(model)), controller_(controller) {
        setTitle(QString::fromStdString(model_.title));
        fill(flags);
    }
    void fill(unsigned flags) {
        clear();
        flags_ = flags;
        for (const TLMenuItem& item : model_.shownItems(flags)) {
            if (item.isSeparator) {
                addSeparator();
                continue;
            }
            const QString text = QString::fromStdString(item.attributedTitle.empty() ? item.title : item.attributedTitle);
            if (!item.enabled || item.action.empty()) {
                // A caption of several lines.
                auto* label = new QLabel(text);
                label->setContentsMargins(24, 4, 12, 4);
                label->setEnabled(false);
                auto* wa = new QWidgetAction(this);
                wa->setDefaultWidget(label);
                wa->setEnabled(false);
                addAction(wa);
                continue;
            }
            QAction* a = addAction(iconFor(item.image), QString(text).replace('\n', "  \u2014  "));
            a->setData(QString::fromStdString(item.title));
            TLMenuItem chosen = item;
            connect(a, &QAction::triggered, this, [this, chosen] { controller_.performMenuAction(chosen); });
        }
    }

protected:
    // Alt is ours while the menu is open: the menu's own handling would close it.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() != Qt::Key_Alt) return QMenu::keyPressEvent(e);
        setAlternate(true);
        e->accept();
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (e->key() != Qt::Key_Alt) return QMenu::keyReleaseEvent(e);
        setAlternate(false);
        e->accept();
    }
    // Where Alt never arrives as a key (a window manager keeps it), its state is asked while the
    // menu is open; only a change of that state counts, so a key event is not undone.
    void showEvent(QShowEvent* e) override {
        QMenu::showEvent(e);
        lastAsked_ = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
        if (!poll_) {
            poll_ = new QTimer(this);
            poll_->setInterval(50);
            connect(poll_, &QTimer::timeout, this, [this] {
                const bool alt = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
                if (alt == lastAsked_) return;
                lastAsked_ = alt;
                setAlternate(alt);
            });
        }
        poll_->start();
    }
    void hideEvent(QHideEvent* e) override {
        if (poll_) poll_->stop();
        QMenu::hideEvent(e);
    }

private:
    void setAlternate(bool on) {
        const unsigned flags = on ? flags_ | kTLAlternateKeyMask : flags_ & ~unsigned(kTLAlternateKeyMask);
        if (flags != flags_) fill(flags);
    }

    TLMenuModel model_;
    TLController& controller_;
    unsigned flags_ = 0;
    QTimer* poll_ = nullptr;
    bool lastAsked_ = false;
};

} // namespace

QMenu* TLMatrixView::buildContextMenu(QPoint pos, Qt::KeyboardModifiers modifiers) {
    const Point p = model_.matrixPoint(Point{double(pos.x()), double(pos.y())});
    TLMenuModel model = controller_.menuForEvent(TLMenuEvent{p, modifierFlags(modifiers)});
    auto* menu = new ModelMenu(std::move(model), controller_, modifierFlags(modifiers), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

void TLMatrixView::contextMenuEvent(QContextMenuEvent* event) {
    // Alt held as the menu opens shows the alternate items at once, whatever the event carries.
    const Qt::KeyboardModifiers held = event->modifiers() | (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
    QMenu* menu = buildContextMenu(event->pos(), held);
    menu->popup(event->globalPos());
}

} // namespace tl
