// The crop views on Qt, offscreen: the picture crossing, the selection drawn over the image,
// mouse drags, double clicks, arrow keys with auto-repeat, drops and the centring scroll area.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "app/QtTestSupport.h"
#include "app/crop/CenteringClipView.h"
#include "app/crop/QDCroppingImageView.h"
#include "platform/imageio/ImageIO.h"
#include "platform/qt/QtPicture.h"
#include "support/TestSupport.h"

using namespace tl;

namespace {

class CroppingViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        tltest::ensureApplication();
        scrollHolder = std::make_unique<CenteringClipView>();
        scrollHolder->resize(420, 320);
        view = new QDCroppingImageView;
        view->setImage(tltest::solidPicture(300, 200, 255, 40, 90, 160));
        view->setScale(1);
        view->resize(300, 200);
        scrollHolder->setDocumentView(view);
        view->setUpFromInterface();
        view->selRect().setFrame(makeRect(50, 0, 200, 200));
        view->selRect().setNumberOfColumns(4);
        view->selRect().setNumberOfRows(4);
        scrollHolder->show();
        QApplication::processEvents();
    }
    // Widget coordinates of a y-up view point.
    QPointF at(double x, double y) const { return QPointF(x, view->height() - y); }
    void send(QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, p, view->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
    }
    void dragView(QPointF from, QPointF to) {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }

    std::unique_ptr<CenteringClipView> scrollHolder;
    QDCroppingImageView* view = nullptr;
};

} // namespace

TEST(QtPictureTest, PicturesComeBackFromImages) {
    tltest::ensureApplication();
    auto pic = tltest::patternPicture(5, 3);
    auto back = pictureFromImage(imageFromPicture(*pic));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->hasAlpha());
    EXPECT_EQ(Bytes(back->data(), back->data() + back->byteCount()), Bytes(pic->data(), pic->data() + pic->byteCount()));
    // A translucent pixel keeps its alpha and the alpha mark.
    pic->setAlpha(true);
    pic->row(1)[2 * 4] = 77;
    back = pictureFromImage(imageFromPicture(*pic));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasAlpha());
    EXPECT_EQ(back->row(1)[2 * 4], 77);
    EXPECT_FALSE(pictureFromImage(QImage()));
}

TEST_F(CroppingViewTest, SelectionDrawnOverTheImage) {
    const QImage shot = tltest::saveScreenshot(*view, "CroppingViewTest_SelectionDrawnOverTheImage");
    tltest::saveScreenshot(*scrollHolder, "CroppingViewTest_SelectionDrawnOverTheImage_scroll");
    ASSERT_EQ(shot.size(), QSize(300, 200));
    // Inside the selection the image is untouched; outside it is veiled white.
    EXPECT_EQ(QColor(shot.pixel(125, 75)), QColor(40, 90, 160));
    const QColor veiled(shot.pixel(20, 100));
    EXPECT_GT(veiled.red(), 120);
    EXPECT_GT(veiled.blue(), 200);
    // The grid lines at each quarter of the selection change the image under them.
    for (int x : {100, 150, 200}) EXPECT_NE(QColor(shot.pixel(x, 75)), QColor(40, 90, 160)) << x;
    EXPECT_NE(QColor(shot.pixel(125, 100)), QColor(40, 90, 160));
    // A handle: white at the top-left corner.
    EXPECT_EQ(QColor(shot.pixel(51, 2)), QColor(Qt::white));
}

TEST_F(CroppingViewTest, DragsDoubleClickAndNotices) {
    QSignalSpy changed(view, &QDCroppingImageView::selectionChanged);
    QSignalSpy doubled(view, &QDCroppingImageView::cropperWasDoubleClicked);
    view->selRect().setCropAspectRatioX(0, 0);
    // Right edge from 250 to 280: the selection grows to 230 wide.
    dragView(at(250, 100), at(280, 100));
    EXPECT_EQ(view->selRect().frame(), makeRect(50, 0, 230, 200));
    EXPECT_EQ(changed.count(), 1);
    // A press outside the image and its grips changes nothing and tells nothing.
    view->selRect().setFrame(makeRect(100, 50, 100, 100));
    dragView(at(10, 10), at(40, 40));
    EXPECT_EQ(view->selRect().frame(), makeRect(100, 50, 100, 100));
    EXPECT_EQ(changed.count(), 1);
    // Cursors follow the grips.
    EXPECT_EQ(view->cursorShapeAt(at(100, 150)), Qt::SizeFDiagCursor);
    EXPECT_EQ(view->cursorShapeAt(at(200, 150)), Qt::SizeBDiagCursor);
    EXPECT_EQ(view->cursorShapeAt(at(150, 100)), Qt::SizeAllCursor);
    EXPECT_EQ(view->cursorShapeAt(at(150, 150)), Qt::SizeVerCursor);
    EXPECT_EQ(view->cursorShapeAt(at(10, 10)), Qt::ArrowCursor);

    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, at(150, 100).toPoint());
    ASSERT_EQ(doubled.count(), 1);
    EXPECT_EQ(doubled.at(0).at(0).value<QDCroppingImageView*>(), view);
}

TEST_F(CroppingViewTest, ArrowKeysGiveOneNoticeAfterRepeats) {
    QSignalSpy changed(view, &QDCroppingImageView::selectionChanged);
    view->setFocus();
    view->selRect().setFrame(makeRect(100, 50, 100, 100));
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(view, &first);
    for (int i = 0; i < 4; ++i) {
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), true);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(view, &up);
        QApplication::sendEvent(view, &down);
    }
    EXPECT_EQ(changed.count(), 0);
    QKeyEvent last(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(view, &last);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(view->selRect().frame(), makeRect(105, 50, 100, 100));
    QTest::keyClick(view, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(view->selRect().frame(), makeRect(105, 60, 100, 100));
    EXPECT_EQ(changed.count(), 2);
    // Other keys are not the selection's.
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(CroppingViewTest, DropsOfPictureFiles) {
    QSignalSpy loaded(view, &QDCroppingImageView::imageLoaded);
    view->setEditable(true);
    tltest::TempDir dir;
    Bytes png;
    ASSERT_TRUE(encodePNG(*tltest::solidPicture(64, 48, 255, 200, 10, 10), png));
    tltest::writeFile(dir.file("dropped.png"), png);
    tltest::writeFile(dir.file("notes.png"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});

    auto drop = [&](const std::string& path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        // A drop reaches the view only after its drag entered it, as with a real drag.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        QDropEvent e(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
        return e.isAccepted();
    };
    EXPECT_FALSE(drop(dir.file("notes.png")));
    EXPECT_EQ(view->image()->width(), 300);
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_TRUE(drop(dir.file("dropped.png")));
    EXPECT_EQ(view->image()->width(), 64);
    EXPECT_EQ(view->imageName(), dir.file("dropped.png"));
    EXPECT_EQ(loaded.count(), 1);
    // A clearing image tells nothing.
    view->setImage(nullptr);
    EXPECT_EQ(loaded.count(), 1);
}

TEST_F(CroppingViewTest, CentringScrollArea) {
    // The 300 x 200 document sits centred in the larger viewport.
    const QSize vp = scrollHolder->viewport()->size();
    EXPECT_EQ(view->pos(), QPoint((vp.width() - 300) / 2, (vp.height() - 200) / 2));
    EXPECT_EQ(scrollHolder->centerPoint(), (Point{150, 100}));
    EXPECT_FALSE(scrollHolder->geometry().hasHorizontalScrollbar());

    // A larger document scrolls; centring a point near its corner stops at the edge.
    view->setScale(4);
    view->resize(1200, 800);
    scrollHolder->documentSizeChanged();
    QApplication::processEvents();
    scrollHolder->setCenterPoint({1190, 10});
    const Rect b = scrollHolder->documentBounds();
    EXPECT_EQ(b.origin.x, 1200 - b.size.width);
    EXPECT_EQ(b.origin.y, 0);
    EXPECT_EQ(scrollHolder->verticalScrollBar()->value(), scrollHolder->verticalScrollBar()->maximum());
    scrollHolder->setCenterPoint({600, 400});
    EXPECT_EQ(scrollHolder->centerPoint(), (Point{600, 400}));
    tltest::saveScreenshot(*scrollHolder, "CroppingViewTest_CentringScrollArea");

    // A document just as large as the room without scrollers needs none, though they were shown.
    view->resize(scrollHolder->maximumViewportSize());
    scrollHolder->documentSizeChanged();
    QApplication::processEvents();
    EXPECT_FALSE(scrollHolder->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scrollHolder->verticalScrollBar()->isVisible());
    // Wider by one unit: only the horizontal scroller, the document centred in the height left.
    view->resize(scrollHolder->maximumViewportSize() + QSize(1, -40));
    scrollHolder->documentSizeChanged();
    QApplication::processEvents();
    EXPECT_TRUE(scrollHolder->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scrollHolder->verticalScrollBar()->isVisible());

    // Back to a small document: the scrollers go and it is centred again.
    view->setScale(1);
    view->resize(300, 200);
    scrollHolder->documentSizeChanged();
    QApplication::processEvents();
    EXPECT_FALSE(scrollHolder->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scrollHolder->verticalScrollBar()->isVisible());
    EXPECT_EQ(view->pos(), QPoint((vp.width() - 300) / 2, (vp.height() - 200) / 2));
}

TEST(CroppingViewOutsideScrollTest, OnlyTheInsideCanBeGrabbed) {
    tltest::ensureApplication();
    QDCroppingImageView view;
    view.setImage(tltest::solidPicture(100, 100, 255, 0, 0, 0));
    view.setScale(1);
    view.resize(100, 100);
    view.selRect().setFrame(makeRect(20, 20, 60, 60));
    EXPECT_EQ(view.cursorShapeAt(QPointF(20, 80)), Qt::SizeAllCursor);  // the corner: only "move"
    EXPECT_EQ(view.cursorShapeAt(QPointF(5, 5)), Qt::ArrowCursor);
}
