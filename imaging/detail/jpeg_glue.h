/* The libjpeg calls, in C. libjpeg reports a fatal error by calling
 * error_exit, which must not return; ours longjmps back into the C function
 * that made the call, which then returns non-zero with libjpeg's message.
 * No C++ frame lies between setjmp and longjmp, so nothing is skipped; the
 * C++ side (Jpeg.cpp) turns the status into an exception. */
#ifndef IMAGING_DETAIL_JPEG_GLUE_H
#define IMAGING_DETAIL_JPEG_GLUE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct imaging_jpeg_decoder imaging_jpeg_decoder;

/* NULL when out of memory. */
imaging_jpeg_decoder* imaging_jpeg_decoder_new(void);
void imaging_jpeg_decoder_free(imaging_jpeg_decoder* dec);
const char* imaging_jpeg_decoder_message(const imaging_jpeg_decoder* dec);

/* Each returns 0 on success; otherwise the message says why. `data` must stay
 * alive until the decoder is freed. */
int imaging_jpeg_read_header(imaging_jpeg_decoder* dec, const unsigned char* data, size_t size,
                             int* width, int* height, int* components, int* progressive);
/* Starts decompression: blue, green, red bytes (`*out_components` 3), or
 * CMYK (4) for CMYK and YCCK pictures; `*inverted` tells Adobe's inverted
 * CMYK. */
int imaging_jpeg_start(imaging_jpeg_decoder* dec, int* out_components, int* inverted);
/* Reads all rows; row r goes to row0 + r * step. */
int imaging_jpeg_read_rows(imaging_jpeg_decoder* dec, unsigned char* row0, ptrdiff_t step);

/* Encodes `height` rows of blue, green, red (bytes_per_pixel 3) or blue,
 * green, red, unused (4) bytes; row r at row0 + r * step. On success *out is
 * a malloc'd buffer of *out_size bytes for the caller to free. On failure
 * `message` (at least 200 bytes) says why. */
int imaging_jpeg_encode(const unsigned char* row0, ptrdiff_t step, int width, int height,
                        int bytes_per_pixel, int quality, int progressive, unsigned char** out,
                        unsigned long* out_size, char* message, size_t message_size);

#ifdef __cplusplus
}
#endif

#endif
