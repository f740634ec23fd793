#pragma once
// A picture shown whole, fitted into the view with its aspect kept and centred on a dark ground;
// it follows the view's size as the window is resized.
#include <QImage>
#include <QWidget>

namespace tl {

class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QColor ground, QWidget* parent = nullptr);
    void setImage(const QImage& image);
    void clear() { setImage(QImage()); }
    const QImage& image() const { return image_; }
    // Where the picture lies in the view (empty without one).
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage image_;
    QColor ground_;
};

} // namespace tl
