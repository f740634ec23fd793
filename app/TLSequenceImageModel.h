#pragma once
// The rendering-sequence mask without any widget: one group value per cell (-1 no group, 0 ... 9
// the groups shown as 1 ... 10), the ten random-order flags, the brush, the bulk operations, the
// tlseq file and the mapping from a point of the drawing area to a cell. TLSequenceImage draws it
// and feeds it the mouse; the render reads it through TLSequenceImageSource, from its worker, so
// every access takes the model's own lock.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/TLMatrix.h"
#include "platform/graphics/Geometry.h"

namespace tl {

// What a tlseq file holds, read against the grid it must fit.
struct TLSequenceFileContents {
    enum class Status {
        ok,
        unreadable,
        damaged,   // shorter than its header, or than the cells its header names
        mismatch,  // another grid than the mosaic's
    };
    Status status = Status::damaged;
    int32_t columns = 0, rows = 0;  // as the header names them (when it is whole)
    std::vector<int> values;        // 100 taken off every value of 100 or more
    std::array<bool, 10> randFlags{};
};

// Reads a tlseq file's bytes for a grid of columns x rows.
TLSequenceFileContents readSequenceBytes(const uint8_t* data, size_t size, int64_t columns, int64_t rows);

class TLSequenceImageModel : public TLSequenceImageSource {
public:
    static constexpr int kGroups = 10;
    static constexpr int kNoGroup = -1;
    // A fresh mask puts every cell into the group shown as 6.
    static constexpr int kFreshValue = 5;
    // A flagged group's cells are stored plus this.
    static constexpr int kRandomOffset = 100;

    TLSequenceImageModel() = default;

    int64_t numberOfRows() const;
    int64_t numberOfColumns() const;
    // Takes the grid's size; with renew also a fresh mask of rows x columns values 5. Without renew
    // the values stay (the caller renews when the size changed).
    void setGrid(int64_t rows, int64_t columns, bool renew);
    std::vector<int> values() const;
    int valueAt(int64_t k) const;  // kNoGroup outside the mask
    // For tests and set-up: replaces the values (their count is the caller's).
    void setValues(std::vector<int> values);

    int colorToPaint() const;
    void setColorToPaint(int value);
    int brushSize() const;
    void setBrushSize(int size);
    bool randFlag(int group) const;
    void setRandFlag(int group, bool on);

    // --- Painting ------------------------------------------------------------------------------
    // The cell under a point of area (the drawing area, bottom-left origin), floored; nullopt for
    // a point outside the grid.
    struct Cell {
        int64_t row = 0, column = 0;
        bool operator==(const Cell&) const = default;
    };
    std::optional<Cell> cellAt(Point point, const Rect& area) const;
    // Paints the brush at a cell: brush size 0 or less one cell, size n an (n + 1) x (n + 1)
    // block (size 1: the cell and its neighbours below and to the left; size 2 centred), cut at
    // the grid's edges. True when a value changed.
    bool markCells(const Cell& cell);
    bool markCellsAtPoint(Point point, const Rect& area);

    // --- Bulk operations -----------------------------------------------------------------------
    void clearAllColors();
    void fillAllWithCurrentColor();
    void clearExeptCurrentColor();
    void clearCurrentColor();
    void fillEmptyColor();

    // --- Files ---------------------------------------------------------------------------------
    // Writes version 1, the columns, the rows and every value (a flagged group's cells plus 100)
    // through a temporary file. On failure the old file stays and an alert names the file.
    bool saveSequenceToPath(const std::string& path) const;
    // Reads a file for the current grid. Only a whole file of this grid replaces the mask and the
    // flags; anything else is refused with an alert and changes nothing.
    bool openSequenceFromPath(const std::string& path);
    // The same without alerts: why the file was refused, and the grid its header names.
    TLSequenceFileContents::Status openSequenceFile(const std::string& path, int32_t* fileColumns = nullptr,
                                                    int32_t* fileRows = nullptr);

    // --- Geometry ------------------------------------------------------------------------------
    // The largest rectangle of the proportions centred in bounds inset by 3 on every side.
    static Rect innerRectangle(const Rect& bounds, Size proportions);
    // The plan preview's size: 4 points per row, or the view's height when that is more; the
    // width gives the mosaic's shape for the tile aspect. Empty for an empty grid or aspect.
    static Size previewSize(int64_t rows, int64_t columns, double aspectX, double aspectY, double viewHeight);
    // The hue of each group's colour (saturation and brightness 1).
    static constexpr std::array<double, kGroups> kGroupHues{1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.2, 0.12, 0.08};

    // --- What the render reads ----------------------------------------------------------------
    // Values outside the groups (read from a file) are handed out as unpainted.
    std::vector<int> sequenceArray() const override;
    bool randFlagOfGroup(int group) const override;
    TLSequenceSnapshot sequenceSnapshot() const override;

private:
    bool paintLocked(int64_t r0, int64_t r1, int64_t c0, int64_t c1);
    template <class F>
    void changeEvery(F change);

    mutable std::mutex mutex_;
    std::vector<int> values_;
    std::array<bool, kGroups> randFlags_{};
    int64_t rows_ = 0, columns_ = 0;
    int colorToPaint_ = 0;
    int brushSize_ = 1;
};

} // namespace tl
