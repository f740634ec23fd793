#ifndef TL_EPEG_H
#define TL_EPEG_H
/*
 * Reduced-size JPEG decoding on libjpeg(-turbo), with the epeg calling interface.
 *
 * An Epeg_Image reads the file's header when it is opened. The pixels are decoded on the
 * first epeg_pixels_get or epeg_encode: libjpeg's DCT scaling decodes at the smallest
 * M/8 of the full size (M = 1..8) that still covers the requested size in both directions,
 * and a resample then gives exactly the requested size. Later calls reuse those pixels
 * until the size or colourspace is changed.
 *
 * The library writes no log lines: every failure is a NULL (or non-zero) result, so that
 * the caller's own line is the only one. epeg_error_get gives the reason of the last
 * failure of an open image.
 *
 * Each image is independent; different images may be used on different threads at once.
 * One image must not be used by two threads at the same time.
 */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Epeg_Image Epeg_Image;

/* Sample layouts of epeg_pixels_get, bytes in this order:
 * GRAY8 1 (Y); YUV8 3 (Y, Cb, Cr as JPEG stores them); RGB8 3 (R, G, B); BGR8 3 (B, G, R);
 * RGBA8 4 (R, G, B, 255); BGRA8 4 (B, G, R, 255); ARGB32 4 (255, R, G, B);
 * CMYK 4 (C, M, Y, K ink amounts, 255 = full ink). */
typedef enum Epeg_Colorspace {
    EPEG_GRAY8,
    EPEG_YUV8,
    EPEG_RGB8,
    EPEG_BGR8,
    EPEG_RGBA8,
    EPEG_BGRA8,
    EPEG_ARGB32,
    EPEG_CMYK
} Epeg_Colorspace;

/* Opens a JPEG file or a copy of JPEG bytes and reads its header. NULL for a file that cannot
 * be read, is not a JPEG, or whose size is refused by the picture size cap. */
Epeg_Image* epeg_file_open(const char* file);
Epeg_Image* epeg_memory_open(const unsigned char* data, int size);

/* The full size stored in the file. */
void epeg_size_get(Epeg_Image* image, int* w, int* h);

/* The size to decode to, each side kept within 1 .. the full size. Default: the full size. */
void epeg_decode_size_set(Epeg_Image* image, int w, int h);
/* Default: EPEG_RGB8. */
void epeg_decode_colorspace_set(Epeg_Image* image, Epeg_Colorspace colorspace);

/* The size of the decoded pixels: the requested size after it was kept within the full size. */
void epeg_scaled_size_get(Epeg_Image* image, int* w, int* h);
/* The size libjpeg's DCT scaling decodes at before the resample (at least the scaled size). */
void epeg_dct_size_get(Epeg_Image* image, int* w, int* h);

/* The region (x, y, w, h) of the decoded pixels, clipped to them, rows packed without
 * padding (clipped width x bytes per pixel). NULL when the data do not decode or the region
 * misses the picture. The buffer is malloc'd: release it with epeg_pixels_free (or free). */
const void* epeg_pixels_get(Epeg_Image* image, int x, int y, int w, int h);
void epeg_pixels_free(Epeg_Image* image, const void* data);

/* JPEG re-encoding of the decoded pixels (at the scaled size) into a malloc'd buffer stored
 * in *data, its length in *size; the caller frees it with free(). Quality 1..100, default 75.
 * epeg_encode returns 0 on success; on failure *data is NULL and *size 0. */
void epeg_quality_set(Epeg_Image* image, int quality);
void epeg_memory_output_set(Epeg_Image* image, unsigned char** data, int* size);
int epeg_encode(Epeg_Image* image);

/* The reason of the image's last failure, or "" when none. Valid until the next call on it. */
const char* epeg_error_get(Epeg_Image* image);

void epeg_close(Epeg_Image* image);

#ifdef __cplusplus
}
#endif

#endif
