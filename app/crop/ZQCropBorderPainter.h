#pragma once
// Carries out a crop border's drawing steps with a QPainter, flipping the border's y-up view units
// into the widget's y-down coordinates.
#include <optional>

#include "app/crop/CroppingImageModel.h"
#include "app/crop/ZQCropBorder.h"

class QPainter;

namespace tl {

void paintCropDrawing(QPainter& painter, const CropDrawing& drawing, double viewHeight);
// The arrow key of a Qt key code, or none for any other key.
std::optional<CropArrowKey> cropArrowKey(int qtKey);

} // namespace tl
