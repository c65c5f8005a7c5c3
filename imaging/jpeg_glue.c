/*
 * Runs libjpeg on memory buffers and turns its fatal errors, plus chosen warnings, into a status
 * and a message. A decoder is created, reads the header, starts, reads the rows and is freed, in
 * that order, with libjpeg's state and the last message kept in one heap object. Each decoding
 * step arms its own jump target, because a jmp_buf is dead once the function that set it returns.
 * Encoding does all its work in one call with a separate object.
 */
#include "imaging/detail/jpeg_glue.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

/* A progressive file can repeat scans without end, each costing a pass over
 * the whole picture; djpeg's -maxscans guards against the same thing. */
#define MAX_SCANS 500

/* pub must stay the first member: the callbacks receive a pointer to it in cinfo->err and cast
   that to the whole struct. */
struct error_manager {
  struct jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

static void on_error_exit(j_common_ptr cinfo) {
  struct error_manager* err = (struct error_manager*)cinfo->err;
  (*cinfo->err->format_message)(cinfo, err->message);
  /* The 1 becomes setjmp's second return value, which sends the interrupted function into its
     failure branch. */
  longjmp(err->jump, 1);
}

/* Warnings are not worth a word on stderr. */
static void on_output_message(j_common_ptr cinfo) { (void)cinfo; }

/* libjpeg only warns when the data ends before the picture does (the file
 * ends, or a marker stands where picture data should be), and fills the
 * rest in grey: a cover half grey is a damaged cover, so those warnings are
 * errors. Other warnings (stray bytes between markers, which cameras write)
 * leave a whole picture and stay warnings. */
static void on_emit_message(j_common_ptr cinfo, int msg_level) {
  /* Warnings have a negative level; trace messages have zero or more and are dropped here. */
  if (msg_level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER)) {
    struct error_manager* err = (struct error_manager*)cinfo->err;
    snprintf(err->message, sizeof err->message, "the picture data ends early (a truncated or damaged file)");
    longjmp(err->jump, 1);
  }
}

static void init_errors(struct error_manager* err) {
  /* This fills in every handler, so the replacements have to follow it. */
  jpeg_std_error(&err->pub);
  err->pub.error_exit = on_error_exit;
  err->pub.output_message = on_output_message;
  err->pub.emit_message = on_emit_message;
  err->message[0] = '\0';
}

struct imaging_jpeg_decoder {
  struct jpeg_decompress_struct cinfo;
  struct error_manager err;
  struct jpeg_progress_mgr progress;
  int created;
};

/* libjpeg calls this repeatedly while it works, so the limit also holds inside one long library
   call. Scan 500 is still accepted; scan 501 jumps out. */
static void on_progress(j_common_ptr cinfo) {
  j_decompress_ptr d = (j_decompress_ptr)cinfo;
  if (d->is_decompressor && d->input_scan_number > MAX_SCANS) {
    struct error_manager* err = (struct error_manager*)cinfo->err;
    snprintf(err->message, sizeof err->message, "more than %d scans", MAX_SCANS);
    longjmp(err->jump, 1);
  }
}

static int create_decompress(imaging_jpeg_decoder* dec) {
  if (setjmp(dec->err.jump)) return 1;
  jpeg_create_decompress(&dec->cinfo);
  return 0;
}

imaging_jpeg_decoder* imaging_jpeg_decoder_new(void) {
  imaging_jpeg_decoder* dec = (imaging_jpeg_decoder*)calloc(1, sizeof *dec);
  if (!dec) return NULL;
  init_errors(&dec->err);
  /* The error manager must be in place before creation, which can already fail and report through
     it. */
  dec->cinfo.err = &dec->err.pub;
  if (create_decompress(dec) != 0) {
    free(dec);
    return NULL;
  }
  dec->created = 1;
  /* The monitor is attached only after creation, because jpeg_create_decompress clears the struct
     except for err and client_data. */
  dec->progress.progress_monitor = on_progress;
  dec->cinfo.progress = &dec->progress;
  return dec;
}

void imaging_jpeg_decoder_free(imaging_jpeg_decoder* dec) {
  if (!dec) return;
  /* Destroying is allowed at any stage, so a decoder can be freed after a failed step or a partial
     read. */
  if (dec->created) jpeg_destroy_decompress(&dec->cinfo);
  free(dec);
}

const char* imaging_jpeg_decoder_message(const imaging_jpeg_decoder* dec) { return dec->err.message; }

int imaging_jpeg_read_header(imaging_jpeg_decoder* dec, const unsigned char* data, size_t size,
                             int* width, int* height, int* components, int* progressive) {
  if (setjmp(dec->err.jump)) return 1;
  jpeg_mem_src(&dec->cinfo, data, (unsigned long)size);
  /* TRUE makes a stream that holds only tables an error, so the return value needs no check. */
  jpeg_read_header(&dec->cinfo, TRUE);
  *width = (int)dec->cinfo.image_width;
  *height = (int)dec->cinfo.image_height;
  *components = dec->cinfo.num_components;
  *progressive = dec->cinfo.progressive_mode ? 1 : 0;
  return 0;
}

int imaging_jpeg_start(imaging_jpeg_decoder* dec, int* out_components, int* inverted) {
  if (setjmp(dec->err.jump)) return 1;
  /* libjpeg can turn YCCK into CMYK but neither into RGB, so both come out with four components.
     The choice has to fall between jpeg_read_header, which sets a default, and
     jpeg_start_decompress, which acts on it. */
  if (dec->cinfo.jpeg_color_space == JCS_CMYK || dec->cinfo.jpeg_color_space == JCS_YCCK) {
    dec->cinfo.out_color_space = JCS_CMYK;
    *out_components = 4;
  } else {
    dec->cinfo.out_color_space = JCS_EXT_BGR;
    *out_components = 3;
  }
  *inverted = dec->cinfo.saw_Adobe_marker ? 1 : 0;
  jpeg_start_decompress(&dec->cinfo);
  return 0;
}

int imaging_jpeg_read_rows(imaging_jpeg_decoder* dec, unsigned char* row0, ptrdiff_t step) {
  if (setjmp(dec->err.jump)) return 1;
  while (dec->cinfo.output_scanline < dec->cinfo.output_height) {
    /* The cast keeps the product signed for bottom-up rows: with a step of -12, row 2 lies 24
       bytes below row0. jpeg_read_scanlines advances output_scanline, which ends the loop. */
    JSAMPROW row = row0 + (ptrdiff_t)dec->cinfo.output_scanline * step;
    jpeg_read_scanlines(&dec->cinfo, &row, 1);
  }
  return 0;
}

struct encoder {
  struct jpeg_compress_struct cinfo;
  struct error_manager err;
};

int imaging_jpeg_encode(const unsigned char* row0, ptrdiff_t step, int width, int height,
                        int bytes_per_pixel, int quality, int progressive, unsigned char** out,
                        unsigned long* out_size, char* message, size_t message_size) {
  /* Static storage would not be reentrant; the heap keeps the object
   * reachable after longjmp without volatile qualifiers. */
  struct encoder* enc = (struct encoder*)calloc(1, sizeof *enc);
  if (!enc) {
    snprintf(message, message_size, "out of memory");
    return 1;
  }
  *out = NULL;
  *out_size = 0;
  init_errors(&enc->err);
  enc->cinfo.err = &enc->err.pub;
  /* Armed before jpeg_create_compress, whose own failure lands here too; the zeroed struct lets
     jpeg_destroy_compress cope with that. */
  if (setjmp(enc->err.jump)) {
    snprintf(message, message_size, "%s", enc->err.message);
    jpeg_destroy_compress(&enc->cinfo);
    free(*out);
    *out = NULL;
    free(enc);
    return 1;
  }
  jpeg_create_compress(&enc->cinfo);
  jpeg_mem_dest(&enc->cinfo, out, out_size);
  enc->cinfo.image_width = (JDIMENSION)width;
  enc->cinfo.image_height = (JDIMENSION)height;
  enc->cinfo.input_components = bytes_per_pixel;
  /* With four bytes per pixel, the X format makes libjpeg ignore the last one. */
  enc->cinfo.in_color_space = bytes_per_pixel == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  /* The defaults depend on in_color_space, so it is set first; quality and progression come after,
     or the defaults would overwrite them. */
  jpeg_set_defaults(&enc->cinfo);
  jpeg_set_quality(&enc->cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&enc->cinfo);
  jpeg_start_compress(&enc->cinfo, TRUE);
  while (enc->cinfo.next_scanline < enc->cinfo.image_height) {
    /* The cast only drops const to suit the API; libjpeg does not write to input rows. */
    JSAMPROW row = (JSAMPROW)(row0 + (ptrdiff_t)enc->cinfo.next_scanline * step);
    jpeg_write_scanlines(&enc->cinfo, &row, 1);
  }
  /* Finishing flushes the last bytes and stores the final address and size through out and
     out_size. The buffer is not part of the compressor's own memory, so it outlives the destroy
     call below. */
  jpeg_finish_compress(&enc->cinfo);
  jpeg_destroy_compress(&enc->cinfo);
  free(enc);
  return 0;
}
