#pragma once
// Pieces of the still export shared by its writers and tests: the format codes and their size limits,
// the HTML table's fixed lines and attribute text, and the row:column caption label.
#include <memory>
#include <string>

#include "engine/export/TLStillExportLayout.h"
#include "platform/graphics/Picture.h"
#include "platform/text/TextRenderer.h"

namespace tl {

enum : int {
    kTLStillFormatJPEG = 0,
    kTLStillFormatTIFF = 1,
    kTLStillFormatPSB = 2,
    kTLStillFormatHTML = 4,
};

// Whether the format can hold the layout's picture: JPEG 65,500 pixels a side, TIFF 65,535 a side
// and a file below 4 GiB, PSB 300,000 a side; every tile must make a picture; unknown codes are
// refused. The reason goes to why.
bool stillExportSizeIsWritable(int format, const TLStillExportLayout& layout, std::string* why = nullptr);

// The HTML table's lines before the first cell and after the last. The creator line names the
// product and the web address of the "ProductWebAddress" setting.
std::string stillExportHTMLHeader();
std::string stillExportHTMLFooter();
// A stored picture path as an attribute value: "%", "#" and "?" percent-encoded (they would end or
// change the address), then the characters HTML gives meaning to escaped.
std::string htmlAttributeFromPath(const std::string& path);

// The caption label: a white text at alpha 0.6 over the same text stroked and filled in grey at
// alpha 0.7 (stroke width -12), in a transparent picture of the white text's size.
PicturePtr makeRowColumnCaption(TextRenderer& renderer, const std::string& text);

} // namespace tl
