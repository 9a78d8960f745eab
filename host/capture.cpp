// Screen captures through libpng and plain files.
#include "host/capture.h"

#include <png.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/text_output.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "machine/vga.h"

namespace host {

namespace {

// Keeps the dot and lowers the case: "shot.PNG" gives ".png". Without a dot the result is empty,
// which capture_screen_bytes() refuses like any unknown ending.
std::string extension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = path.substr(dot);
  // std::tolower is undefined for negative values, which a plain char may hold for bytes above
  // 127.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Handed to libpng as its I/O pointer, so that png_append() can find the string to fill. It does
// not own the string.
struct PngBuffer {
  std::string* out;
};

void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* buffer = static_cast<PngBuffer*>(png_get_io_ptr(png));
  buffer->out->append(reinterpret_cast<const char*>(data), length);
}
// Memory needs no flushing, but the function must exist: given null, libpng uses its own, which
// takes the I/O pointer for a FILE*.
void png_flush_nothing(png_structp) {}

// Encodes into memory, so a failed capture never leaves half a file.
std::string encode_png(int width, int height, const uint32_t* pixels, std::string& out) {
  if (width <= 0 || height <= 0) return "the picture is empty";
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return "out of memory for the PNG encoder";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory for the PNG encoder";
  }
  std::vector<png_byte> row(size_t(width) * 3);
  PngBuffer buffer{&out};
  // libpng reports errors by jumping back here. The row and the buffer are built before this
  // point, so the jump skips no constructor and the return still frees the row.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "PNG encoding failed";
  }
  png_set_write_fn(png, &buffer, png_append, png_flush_nothing);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const uint32_t* src = pixels + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      // Takes the pixel apart by shifts, independent of the host's byte order: 0x00112233 gives
      // the bytes 11 22 33.
      row[size_t(x) * 3 + 0] = png_byte(src[x] >> 16);
      row[size_t(x) * 3 + 1] = png_byte(src[x] >> 8);
      row[size_t(x) * 3 + 2] = png_byte(src[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return "";
}

}  // namespace

std::string write_file_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot create " + path + ": " + std::strerror(errno);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closed by hand before the check, because buffered bytes may be written, and fail, only now.
  out.close();
  if (!out) return "cannot write " + path + ": " + std::strerror(errno);
  return "";
}

std::string write_png(const std::string& path, int width, int height, const uint32_t* pixels) {
  std::string bytes;
  std::string failure = encode_png(width, height, pixels, bytes);
  // encode_png() does not know the path, so it is put in front here. The file has not been opened
  // yet, and an older one at that path stays as it was.
  if (!failure.empty()) return path + ": " + failure;
  return write_file_bytes(path, bytes);
}

std::string capture_screen_bytes(machine::Machine& machine, const std::string& path, std::string& bytes) {
  // encode_png() appends to the string, so anything left from an earlier capture would end up
  // before the picture.
  bytes.clear();
  machine::Vga& vga = machine.vga();
  std::string ext = extension(path);
  if (ext == ".txt") {
    bytes = format_text_screen(read_text_screen(machine), RowRange::all, false);
    return "";
  }
  if (ext == ".png") {
    machine::VgaFrame frame;
    vga.render(frame);
    return encode_png(frame.width, frame.height, frame.pixels.data(), bytes);
  }
  if (ext == ".bin") {
    const machine::Memory& memory = machine.memory();
    if (vga.text_mode()) {
      // Each cell takes two bytes, character and attribute: 25 rows of 80 columns make 4000 bytes.
      uint32_t length = uint32_t(vga.text_rows()) * uint32_t(vga.text_columns()) * 2;
      bytes.resize(length);
      memory.read_block(machine::Memory::linear(machine::map::kTextSegment, 0), bytes.data(), length);
    } else {
      // 320 x 200 pixels of one byte each. With three bytes for each of the 256 DAC entries behind
      // them the capture is 64768 bytes long, the palette starting at offset 64000.
      bytes.resize(64000);
      memory.read_block(machine::Memory::linear(machine::map::kGraphicsSegment, 0), bytes.data(), 64000);
      bytes.append(reinterpret_cast<const char*>(vga.dac()), 768);
    }
    return "";
  }
  return "a screen capture must end in .txt, .png or .bin: " + path;
}

std::string save_screen(machine::Machine& machine, const std::string& path) {
  std::string bytes;
  std::string failure = capture_screen_bytes(machine, path, bytes);
  // The file is opened only once all bytes are there, so an unknown extension or a failed encoding
  // touches nothing on disk.
  if (!failure.empty()) return failure;
  return write_file_bytes(path, bytes);
}

}  // namespace host
