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

#include <cmath>
#include <mutex>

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
    if (!redrawTimer_->isActive()) redrawTimer_->start();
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

const QImage& TLMatrixView::cellImage(int row, int column, int width, int height) {
    static const QImage none;
    const size_t k = size_t(row) * size_t(cacheColumns_) + size_t(column);
    if (k >= cache_.size()) return none;
    CachedCell& cell = cache_[k];
    const TLCellPictureKey key = model_.pictureKey(row, column, width, height);
    if (cell.key == key) return cell.image;
    cell.key = key;
    cell.image = QImage();
    if (key.record) {
        if (PictureRef picture = matrix_.cellPictureAtRow(row, column)) {
            QImage image = imageFromPicture(*picture);
            if (image.width() != width || image.height() != height)
                image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            cell.image = std::move(image);
            ++conversions_;
        }
    }
    return cell.image;
}

void TLMatrixView::paintEvent(QPaintEvent* event) {
    ++paints_;
    gridMayHaveChanged();
    QPainter painter(this);
    const QRect exposed = event->rect();
    painter.fillRect(exposed, palette().color(QPalette::Base));
    const qreal dpr = devicePixelRatioF();
    const QRectF e(exposed);
    const TLCellRange range = model_.cellsInRect(makeRect(e.x(), e.y(), e.width(), e.height()));
    if (range.isEmpty()) return;
    const Size cellSize = matrix_.cellSize();
    const int pw = std::max(1, int(std::lround(cellSize.width * dpr)));
    const int ph = std::max(1, int(std::lround(cellSize.height * dpr)));
    const std::vector<uint8_t> selection = matrix_.selectionSnapshot();
    const int columns = cacheColumns_;

    QPen white(Qt::white, 1.0);
    white.setDashPattern({4.0, 4.0});  // in pen widths: 4 on, 4 off
    white.setDashOffset(0);
    QPen black(Qt::black, 2.0);
    black.setDashPattern({2.0, 2.0});  // 4 points on, 4 off at width 2
    black.setDashOffset(2.0);          // a phase of 4 points
    for (int row = range.firstRow; row <= range.lastRow; ++row) {
        for (int column = range.firstColumn; column <= range.lastColumn; ++column) {
            const Rect r = model_.cellPaintRect(row, column, dpr);
            const QRectF target(r.origin.x, r.origin.y, r.size.width, r.size.height);
            const QImage& image = cellImage(row, column, pw, ph);
            if (!image.isNull()) painter.drawImage(target, image);
        }
    }
    // The outlines after every picture, so that a neighbour's picture does not cover them.
    for (int row = range.firstRow; row <= range.lastRow; ++row) {
        for (int column = range.firstColumn; column <= range.lastColumn; ++column) {
            const size_t k = size_t(row) * size_t(columns) + size_t(column);
            if (k >= selection.size() || !selection[k]) continue;
            const Rect r = model_.cellRect(row, column);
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
    }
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
