/*
 * Compresses raw samples to a JPEG in memory with libjpeg. The calls follow the library's fixed
 * order: defaults first, then the settings that override them, then start, profile, rows and
 * finish.
 */
#include "support/JpegFixtures.h"

#include <cstdio>
#include <cstdlib>

namespace tltest {

std::vector<uint8_t> libjpegFile(int w, int h, int components, J_COLOR_SPACE space, const std::vector<uint8_t>& samples,
                                 const std::vector<uint8_t>& icc, bool progressive, bool arithmetic) {
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // With a null buffer libjpeg allocates its own, and buf and size are final only after
    // jpeg_finish_compress; the caller frees it.
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // The defaults may subsample colour, so this must come after them.
    for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    // Markers go between the start and the first row.
    if (!icc.empty()) jpeg_write_icc_profile(&cinfo, icc.data(), unsigned(icc.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        // For w = 4 and 3 components, row 2 starts at byte 24.
        JSAMPROW row = const_cast<JSAMPROW>(&samples[size_t(cinfo.next_scanline) * size_t(w) * size_t(components)]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buf, buf + size);
    std::free(buf);
    return out;
}

} // namespace tltest
