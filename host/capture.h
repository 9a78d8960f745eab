// Screen captures: the screen as text (.txt), as rendered (.png) or as the
// raw bytes of video memory (.bin).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {
class Machine;
}

namespace host {

// Writes an image of 0x00RRGGBB pixels as an 8-bit RGB PNG. Returns an
// empty string, or why it failed.
std::string write_png(const std::string& path, int width, int height, const uint32_t* pixels);

// The capture's bytes by the path's extension (.txt, .png, .bin):
//   .txt  every text row as UTF-8, trailing blanks trimmed (empty in a graphics mode)
//   .png  the picture as the VGA renders it
//   .bin  text modes: rows x 160 bytes from B8000h; mode 13h: 64,000 bytes
//         from A0000h, then the 768 DAC bytes
// Returns an empty string, or why it failed.
std::string capture_screen_bytes(machine::Machine& machine, const std::string& path, std::string& bytes);
// Writes bytes to the file at path, replacing it. Returns an empty string,
// or why it failed.
std::string write_file_bytes(const std::string& path, const std::string& bytes);
// A capture written to the file at path.
std::string save_screen(machine::Machine& machine, const std::string& path);

}  // namespace host
