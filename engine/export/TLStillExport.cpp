/*
 * Decides whether a still of a given layout can be written in the chosen format, and supplies the
 * text and caption pictures that go into one. The exporter asks for the size check once its layout
 * exists and before it opens any output, so a refusal leaves no file to remove. For an HTML table
 * it writes the header, then one cell per exported tile, then the footer; the three strings form
 * valid markup only in that order.
 */
#include "engine/export/TLStillExport.h"

#include <cmath>
#include <cstdio>

#include "engine/writers/QDStreamJPEG.h"
#include "engine/writers/QDStreamPSB.h"
#include "engine/writers/QDStreamTIFF.h"
#include "platform/foundation/UserDefaults.h"

namespace tl {

// Sets why, which may be null, only when it returns false. The format's own limits are tested
// first, then the size of a single tile.
bool stillExportSizeIsWritable(int format, const TLStillExportLayout& layout, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    const int64_t W = layout.width(), H = layout.height();
    switch (format) {
        case kTLStillFormatJPEG:
            if (W > kQDJPEGMaxSide || H > kQDJPEGMaxSide) return refuse("a JPEG is at most 65500 pixels a side");
            if (QDStreamRAWFileSize(W, H) == 0) return refuse("the picture's byte count overflows");
            break;
        case kTLStillFormatTIFF:
            if (!QDStreamTIFFSizeIsWritable(W, H))
                return refuse("a TIFF is at most 65535 pixels a side and smaller than 4 GiB");
            break;
        case kTLStillFormatPSB:
            if (streamPSBFileSize(W, H) == 0) return refuse("a PSB is at most 300000 pixels a side");
            break;
        // Returns before the tile test because the table only refers to pictures by name and no
        // tile is scaled.
        case kTLStillFormatHTML:
            return true;
        default:
            return refuse("the format code is unknown");
    }
    // A tile is one picture in memory: the widest and tallest one must be a sane picture.
    const int64_t tw = int64_t(std::ceil(layout.pitchX())), th = int64_t(std::ceil(layout.pitchY()));
    // The pitch is rounded up, so 100.25 pixels is tested as 101.
    if (!Picture::sizeIsSane(tw, th))
        return refuse("a tile would be too large a picture");
    return true;
}

// Ends inside an open table row. The exporter writes a row break only between rows, and the footer
// closes the last one.
std::string stillExportHTMLHeader() {
    const std::string address = UserDefaults::standardUserDefaults().stringForKey("ProductWebAddress");
    return "<HTML>\n"
           "<HEAD>\n"
           "<META NAME=\"description\" CONTENT=\"Mosaic image gallery\">\n"
           "<META NAME=\"creator\" CONTENT=\"Tilvane - " +
           htmlAttributeFromPath(address) +
           "\">\n"
           "<TITLE>Mosaic image gallery</TITLE>\n"
           "</HEAD>\n"
           // An empty value, quoted: bare, a parser would take the next attribute for the image's address.
           "<BODY BACKGROUND=\"\" BGCOLOR=\"#00008B\" TEXT=\"#ffff80\" LINK=\"#FFFF80\" VLINK=\"#C0C0C0\" "
           "ALINK=\"#ff0000\">\n"
           "\n"
           "<TABLE BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"0\">\n"
           "<tr align=center>";
}

std::string stillExportHTMLFooter() { return "</tr>\n\n\n</TABLE>\n</BODY>\n</HTML>\n"; }

// Escapes for a URL and for a quoted attribute in one pass, so the & of an added entity is not
// escaped again: a#1&2.jpg becomes a%231&amp;2.jpg. Slashes stay as they are.
std::string htmlAttributeFromPath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    // Unsigned, so UTF-8 bytes from 0x80 up do not count as control characters below and are
    // copied unchanged.
    for (unsigned char c : path) {
        switch (c) {
            case '%':
            case '#':
            case '?': {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
                break;
            }
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[4];
                    std::snprintf(buf, sizeof buf, "%%%02X", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out;
}

// The exporter treats a null result as a tile without a caption.
PicturePtr makeRowColumnCaption(TextRenderer& renderer, const std::string& text) {
    TextStyle white;
    white.foreground = TextColor{1, 1, 1, 0.6};
    TextStyle outline;
    outline.foreground = TextColor{0.3, 0.3, 0.3, 0.7};
    outline.strokeColor = outline.foreground;
    outline.strokeWidth = -12;
    // Points at the local styles, so the array is good only during this call.
    const TextStyle* layers[] = {&outline, &white};
    return makeTextPicture(renderer, text, white, layers, 2);
}

} // namespace tl
