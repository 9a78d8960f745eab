// The DOS kernel of the virtual PC: the int 21h services the program calls
// (console, vectors, files of one host directory, memory blocks, PSP, exit),
// with the environment block, PSP and memory control blocks laid out in PC
// memory as DOS 5 leaves them when it starts a program.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "machine/cpu.h"

namespace machine {

class Machine;

// DOS error codes returned in AX with the carry flag.
namespace dos_error {
constexpr uint16_t kInvalidFunction = 0x01;
constexpr uint16_t kFileNotFound = 0x02;
constexpr uint16_t kPathNotFound = 0x03;
constexpr uint16_t kTooManyOpenFiles = 0x04;
constexpr uint16_t kAccessDenied = 0x05;
constexpr uint16_t kInvalidHandle = 0x06;
constexpr uint16_t kArenaTrashed = 0x07;
constexpr uint16_t kNotEnoughMemory = 0x08;
constexpr uint16_t kInvalidBlock = 0x09;
constexpr uint16_t kInvalidAccess = 0x0C;
constexpr uint16_t kInvalidData = 0x0D;
constexpr uint16_t kSeekError = 0x19;
}  // namespace dos_error

// How a DOS call reports: carry clear, or set with the error code in AX.
inline void set_carry(Regs& r, bool on) {
  if (on)
    r.x.flags |= kCarryFlag;
  else
    r.x.flags &= uint16_t(~kCarryFlag);
}
inline void fail(Regs& r, uint16_t code) {
  r.x.ax = code;
  set_carry(r, true);
}
inline void succeed(Regs& r) { set_carry(r, false); }

// A memory control block: the paragraph before every DOS memory block.
//   +0  'M' (another block follows) or 'Z' (last block)
//   +1  owner: PSP segment, 0 when free, 8 for DOS itself
//   +3  size in paragraphs, not counting the MCB
//   +8  owner's name (8 bytes, not terminated when full)
namespace mcb {
constexpr uint8_t kMore = 'M';
constexpr uint8_t kLast = 'Z';
constexpr uint16_t kOffType = 0;
constexpr uint16_t kOffOwner = 1;
constexpr uint16_t kOffSize = 3;
constexpr uint16_t kOffName = 8;
constexpr uint16_t kFree = 0;
constexpr uint16_t kOwnerDos = 8;
// The first MCB of the chain (the environment's).
constexpr uint16_t kFirstSegment = 0x00FF;
}  // namespace mcb

class Dos {
 public:
  static constexpr int kHandleCount = 20;
  static constexpr int kFirstFileHandle = 5;  // 0-4: CON in, out, err, AUX, PRN
  // Far addresses of the kernel's entry points.
  static constexpr FarAddress kInt20Entry{0x0070, 0x0100};
  static constexpr FarAddress kInt21Entry{0x0070, 0x0110};
  static constexpr FarAddress kInt23Entry{0x0070, 0x0120};
  static constexpr FarAddress kInt24Entry{0x0070, 0x0130};

  explicit Dos(Machine& machine);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // INT 21h itself (also reachable through the vector).
  void int21(Regs& r);

 private:
  void other_service(Regs& r);  // int21() for everything but 0Bh
  struct OpenFile {
    int fd = -1;
    uint8_t access = 0;  // 0 read, 1 write, 2 both
  };

  void build_environment();
  void build_psp();
  void build_memory_chain();

  // Console, through the BIOS so that program hooks on 10h/16h are honoured.
  void teletype(uint8_t c);
  bool key_waiting();
  uint16_t wait_key();          // int 16h 00h: AH scan, AL ASCII
  uint8_t read_console_char();  // ASCII, or 0 then the scan code next time
  void buffered_input(uint16_t segment, uint16_t offset);
  uint16_t read_console_line(uint16_t segment, uint16_t offset, uint16_t count);

  // Files.
  void create_file(Regs& r);
  void open_file(Regs& r);
  void close_file(Regs& r);
  uint32_t read_handle(Regs& r);
  uint32_t write_handle(Regs& r);
  void delete_file(Regs& r);
  bool existing_file_path(Regs& r, std::string& path);
  void rename_file(Regs& r);
  void seek_handle(Regs& r);
  void device_info(Regs& r);
  std::string read_name(uint16_t segment, uint16_t offset) const;
  OpenFile* file_for(uint16_t handle);
  int free_handle() const;

  // Memory blocks.
  void allocate(Regs& r);
  void free_block(Regs& r);
  void resize(Regs& r);
  bool chain_valid() const;
  bool find_block(uint16_t mcb_segment) const;
  void merge_free_after(uint16_t mcb_segment);
  void merge_all_free();
  uint16_t largest_free() const;

  void date(Regs& r);
  void time(Regs& r);

  Machine& machine_;
  std::array<OpenFile, kHandleCount> files_{};
  uint16_t psp_segment_;
  uint8_t pending_scan_ = 0;  // second half of an extended key
  bool pending_key_ = false;
  std::string console_line_;  // rest of a line read through handle 0
  uint8_t allocation_strategy_ = 0;
  bool break_check_ = false;
  uint32_t day_number_ = 0;  // days since the start date, from the midnight flag
};

}  // namespace machine
