#pragma once
// An image view that keeps every image as an ARGB picture and remembers the file dropped on it.
// The image fills the view's bounds (each axis scaled on its own); the client sizes the view.
#include <QImage>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/crop/CroppingImageModel.h"
#include "platform/graphics/BitmapRep.h"

class TLARGBImgView : public QWidget {
    Q_OBJECT
public:
    explicit TLARGBImgView(QWidget* parent = nullptr);
    ~TLARGBImgView() override;

    // nullptr clears the view.
    virtual void setImage(tl::PictureRef image);
    // Any decoded bitmap, brought into the ARGB layout first.
    void setImageFromBitmap(const tl::BitmapRepRef& rep);
    tl::PictureRef image() const { return model_->image(); }
    const std::optional<std::string>& imageName() const { return model_->imageName(); }
    void setImageName(std::optional<std::string> name) { model_->setImageName(std::move(name)); }

    // An editable view accepts drops of picture files.
    void setEditable(bool editable);
    bool isEditable() const { return editable_; }

    // Opens a dropped picture file; false (the log line is the decoder's) when it is no picture.
    bool acceptDroppedFile(const std::string& path);

protected:
    TLARGBImgView(std::unique_ptr<tl::ARGBImageModel> model, QWidget* parent);
    tl::ARGBImageModel& imageModel() { return *model_; }
    const tl::ARGBImageModel& imageModel() const { return *model_; }

    void paintEvent(QPaintEvent* event) override;
    void paintImage(QPainter& painter, const QRect& dirty);
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::unique_ptr<tl::ARGBImageModel> model_;
    bool editable_ = false;
    // The screen form of the current picture, made once per picture.
    QImage cached_;
    const tl::Picture* cachedFor_ = nullptr;
};
