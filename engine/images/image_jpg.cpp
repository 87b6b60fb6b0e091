// JPEG decoding with libjpeg from memory. The library's own error manager ends the
// process, so errors long-jump back into decodeJpeg instead: that function and the
// callbacks hold nothing with a destructor, and the caller destroys the decompressor.

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <bit>
#include <csetjmp>
#include <cstring>

#include "engine/foundation/log.h"
#include "engine/images/image.h"

namespace engine {

namespace {

// Progressive files may hold any number of scans, each a pass over every block:
// a tiny file could keep the decoder busy for minutes.
constexpr int kMaxScans = 500;

struct JpegErrors {
    // First: libjpeg passes a pointer to it around.
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
};

JpegErrors& errorsOf(j_common_ptr cinfo) { return *reinterpret_cast<JpegErrors*>(cinfo->err); }

[[noreturn]] void onError(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    dbg::print("Image::load_jpg - ERROR - %s", text);
    std::longjmp(errorsOf(cinfo).jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    // The library fills pixels whose data is missing (a cut file, a short scan) with
    // grey and only warns: that is lost data, so the decode fails. Running into the
    // end of the file alone is no loss: the decoder reads ahead, and a file may lack
    // only its end marker.
    if (cinfo->err->msg_code == JWRN_HIT_MARKER) onError(cinfo);
    // Corrupt data warns once per spot; one line per image is enough.
    if (cinfo->err->num_warnings++ == 0) {
        char text[JMSG_LENGTH_MAX];
        cinfo->err->format_message(cinfo, text);
        dbg::print("Image::load_jpg - WARNING - %s", text);
    }
}

void onProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        dbg::print("Image::load_jpg - ERROR - more than %d scans", kMaxScans);
        std::longjmp(errorsOf(cinfo).jump, 1);
    }
}

enum class JpegOutput { Native, Rgbx, Xbgr };

// Three-byte R, G, B pixels into four-byte R, G, B, X or X, B, G, R ones, keeping
// each X byte. A word at a time where the byte order allows; the last pixel byte by
// byte, so no read passes the end of the line.
// In a fresh image (`keepX` false) the X byte is set to zero instead of kept, as
// the buffer was not zeroed first.
void spreadRow(const uint8_t* in, uint8_t* out, size_t width, bool rgbx, bool keepX) {
    const uint32_t xMask = keepX ? (rgbx ? 0xFF000000u : 0x000000FFu) : 0u;
    size_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 1 < width; ++x, in += 3, out += 4) {
            uint32_t rgb, pixel;
            std::memcpy(&rgb, in, 4);
            std::memcpy(&pixel, out, 4);
            pixel =
                rgbx ? (pixel & xMask) | (rgb & 0x00FFFFFFu) : (pixel & xMask) | (__builtin_bswap32(rgb) & 0xFFFFFF00u);
            std::memcpy(out, &pixel, 4);
        }
    }
    for (; x < width; ++x, in += 3, out += 4) {
        out[rgbx ? 0 : 3] = in[0];
        out[rgbx ? 1 : 2] = in[1];
        out[rgbx ? 2 : 1] = in[2];
        if (!keepX) out[rgbx ? 3 : 0] = 0;
    }
}

// How far a decode into a fresh (not zeroed) image got: the file rows it did not
// reach are cleared when it fails.
struct JpegProgress {
    bool fresh = false;
    JDIMENSION rowsDone = 0;
};

bool decodeJpeg(Image& image, jpeg_decompress_struct& cinfo, JpegErrors& errors, const uint8_t* bytes, size_t length,
                JpegOutput output, bool reusePixels, JpegProgress& progress) {
    if (setjmp(errors.jump)) return false;

    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_IFAST;

    uint32_t bitsPerPixel = 0;
    if (output != JpegOutput::Native) {
        // Decoded as three bytes per pixel and spread out by hand: the library's
        // four-byte spaces write 0xFF into the X byte, which holds the alpha merge.
        cinfo.out_color_space = JCS_RGB;
        bitsPerPixel = 32;
    } else if (cinfo.out_color_space == JCS_RGB) {
        bitsPerPixel = 24;
    } else if (cinfo.out_color_space == JCS_GRAYSCALE) {
        bitsPerPixel = 8;
    } else {
        dbg::print("libjpeg: unsupported pixel format!");
        return false;
    }

    // Before jpeg_start_decompress, which allocates by the picture size.
    jpeg_calc_output_dimensions(&cinfo);
    const JDIMENSION width = cinfo.output_width;
    const JDIMENSION height = cinfo.output_height;
    if (width > Image::kMaxSide || height > Image::kMaxSide ||
        uint64_t(width) * height * (bitsPerPixel / 8) > Image::kMaxBytes) {
        dbg::print("Image::load_jpg - ERROR - %u x %u pixels is too large", unsigned(width), unsigned(height));
        return false;
    }

    jpeg_start_decompress(&cinfo);
    const Vector2<int> size{int(cinfo.output_width), int(cinfo.output_height)};
    if (!(reusePixels && image.getSize() == size && image.getBitsPerPixel() == bitsPerPixel)) {
        image.resizeForDecode(size, bitsPerPixel);
        progress.fresh = true;
    }

    if (image.getData()) {
        if (output == JpegOutput::Native) {
            // Every row pointer at once, bottom-up: the library fills as many rows per
            // call as it likes.
            auto rows = reinterpret_cast<JSAMPARRAY>((*cinfo.mem->alloc_small)(
                reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, sizeof(JSAMPROW) * cinfo.output_height));
            for (JDIMENSION s = 0; s < cinfo.output_height; ++s) {
                rows[s] = image.getRow(int(cinfo.output_height - 1 - s));
            }
            while (cinfo.output_scanline < cinfo.output_height) {
                jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
                progress.rowsDone = cinfo.output_scanline;
            }
        } else {
            // As many lines as the library makes per call, so each call does a whole
            // row of blocks.
            const JDIMENSION batch = JDIMENSION(cinfo.rec_outbuf_height > 0 ? cinfo.rec_outbuf_height : 1);
            JSAMPARRAY lines = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                          cinfo.output_width * 3, batch);
            while (cinfo.output_scanline < cinfo.output_height) {
                const JDIMENSION first = cinfo.output_scanline;
                const JDIMENSION count = jpeg_read_scanlines(&cinfo, lines, batch);
                for (JDIMENSION i = 0; i < count; ++i) {
                    spreadRow(lines[i], image.getRow(int(cinfo.output_height - 1 - (first + i))), cinfo.output_width,
                              output == JpegOutput::Rgbx, !progress.fresh);
                }
                progress.rowsDone = first + count;
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

bool Image::load_jpg(const uint8_t* bytes, size_t length, bool rgbxOutput, bool reusePixels, bool xbgrOutput) {
    JpegErrors errors{};
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onError;
    errors.manager.emit_message = onMessage;
    errors.progress.progress_monitor = onProgress;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &errors.progress;

    const JpegOutput output = rgbxOutput ? JpegOutput::Rgbx : xbgrOutput ? JpegOutput::Xbgr : JpegOutput::Native;
    JpegProgress progress;
    const bool ok = decodeJpeg(*this, cinfo, errors, bytes, length, output, reusePixels, progress);
    // File row r is image row height - 1 - r: the unreached file rows are the bottom ones.
    if (!ok && progress.fresh) clearRows(0, getSize().y - int(progress.rowsDone));
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

bool Image::readJpegHeader(const uint8_t* bytes, size_t length, Vector2<int>& size, int& components) {
    JpegErrors errors{};
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onError;
    errors.manager.emit_message = onMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    size = Vector2<int>{int(cinfo.image_width), int(cinfo.image_height)};
    components = cinfo.num_components;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace engine
