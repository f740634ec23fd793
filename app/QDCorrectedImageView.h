#pragma once
// Shows what correction and blending do to a mosaic (or one cell) before the export does it: the
// picture of a TLCorrectedPreview, fitted and centred.
#include <QWidget>

#include "output/TLInfinityLoopWizard.h"

class QDCorrectedImageView : public QWidget {
    Q_OBJECT
public:
    explicit QDCorrectedImageView(QWidget* parent = nullptr);

    tl::TLCorrectedPreview& preview() { return preview_; }
    void setCorrection(double v);
    void setBlending(double v);
    // After the preview's contents changed.
    void refresh() { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    tl::TLCorrectedPreview preview_;
};
