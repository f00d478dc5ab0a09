/*
 * Encodes a picture held in memory to a file through libpng's C interface. writePng opens the
 * file, hands it to encode and closes it again, whatever the outcome. encode never throws for a
 * libpng error: it returns false and leaves the reason in a string. Failures to open, encode or
 * close all end in cannotWrite, which throws, so a normal return means that each of these steps
 * succeeded.
 */
#include "host/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/exit_codes.h"
#include "host/host_error.h"

namespace vqrhost {

namespace {

[[noreturn]] void cannotWrite(const std::string& path, const std::string& why) {
    throw HostError(EXIT_OUTPUT, "cannot write the picture '" + path + "' (" + why + ")",
                    "choose a path in a writable directory with free space");
}

// libpng reports errors by longjmp; the C++ objects live outside that
// frame, so nothing with a destructor is skipped.
bool encode(std::FILE* f, const Raster& picture, std::string* error) {
    // With null handlers libpng keeps its default error handling, which jumps to the setjmp point
    // below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        *error = "libpng could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Built before setjmp, so a jump back still finds it alive and the return frees it.
    std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height()));
    // Reached by a null info or by a later jump. Neither png nor info changes after setjmp, so
    // both still hold their values here.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "libpng failed while writing";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()), static_cast<png_uint_32>(picture.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Software");
    text.text = const_cast<char*>("vqrhost");
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    // libpng's row pointers are not const, but writing only reads the pixels.
    auto* base = const_cast<std::uint8_t*>(picture.pixels().data());
    for (int y = 0; y < picture.height(); ++y) {
        // Rows are packed without padding: at width 640, row 2 starts at byte 3840. The cast makes
        // the product a size_t, not an int.
        rows[static_cast<std::size_t>(y)] = base + static_cast<std::size_t>(y) * picture.width() * 3;
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void writePng(const std::string& path, const Raster& picture) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) cannotWrite(path, std::strerror(errno));
    std::string error;
    bool ok = encode(f, picture, &error);
    // fclose writes out what is still buffered, so a full disk may show up only here. It runs even
    // after a failed encode, whose own error is then kept.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) cannotWrite(path, error);
}

}  // namespace vqrhost
