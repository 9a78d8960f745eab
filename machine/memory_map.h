// Where things lie in the first megabyte of the virtual PC.
#pragma once

#include <cstdint>

namespace machine::map {

constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kDosSegment = 0x0070;          // DOS kernel routines and data
constexpr uint16_t kEnvironmentSegment = 0x0100;  // its MCB at 00FFh
constexpr uint16_t kEnvironmentParagraphs = 0x0100;
constexpr uint16_t kPspSegment = 0x0200;          // program block (MCB at 01FFh)
constexpr uint16_t kProgramCodeSegment = 0x0210;  // far addresses of program routines
constexpr uint16_t kProgramDataSegment = 0x0310;  // transfer buffers, small heap
constexpr uint16_t kProgramEndSegment = 0x0FFF;   // MCB of the free arena
constexpr uint16_t kArenaSegment = 0x1000;        // first free paragraph
constexpr uint16_t kArenaEndSegment = 0x9FFF;     // last paragraph below video
constexpr uint16_t kGraphicsSegment = 0xA000;
constexpr uint16_t kTextSegment = 0xB800;
constexpr uint16_t kEmsFrameSegment = 0xD000;
constexpr uint16_t kBiosRomSegment = 0xF000;  // ROM BIOS routines

}  // namespace machine::map
