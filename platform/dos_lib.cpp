// The C library routines of the program, over DOS and the BIOS as a DOS
// compiler's runtime writes them: console through handles 0 and 1, buffered
// files with their buffers in the data segment, far blocks from DOS and a
// small first-fit heap inside the data segment.
#include "platform/dos_lib.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/machine.h"
#include "platform/runtime.h"

namespace {

// The data segment's first 4 KiB: DOS transfer areas and stdin's buffer.
constexpr uint16_t kOutputBuffer = 0x0000;  // console output, 512 bytes
constexpr uint16_t kOutputBufferBytes = 512;
constexpr uint16_t kNameBuffer = 0x0200;  // file names, 128 bytes
constexpr uint16_t kNameBufferBytes = 128;
constexpr uint16_t kStdinPosition = 0x0280;  // word: next unread byte of the line
constexpr uint16_t kStdinLength = 0x0282;    // word: bytes in the line
constexpr uint16_t kStdinBuffer = 0x0300;    // the line as read, CR LF made "\n"
constexpr uint16_t kStdinBufferBytes = 256;
constexpr uint16_t kHeapStart = 0x1000;

constexpr uint16_t kFileBufferBytes = 512;

uint16_t data_segment() { return program_data_segment(); }
FarPtr data_at(uint16_t offset) { return MK_FP(data_segment(), offset); }

Regs dos_call(Regs r) {
  intdos(&r, &r);
  return r;
}

bool failed(const Regs& r) { return (r.x.flags & CARRY_FLAG) != 0; }

// ---- console ----

void write_console(const char* text, size_t length) {
  // Text mode: each "\n" goes out as CR LF.
  uint8_t chunk[kOutputBufferBytes];
  size_t used = 0;
  auto flush = [&]() {
    if (used == 0) return;
    far_from_near(data_at(kOutputBuffer), chunk, uint16_t(used));
    Regs r{};
    r.h.ah = 0x40;
    r.x.bx = 1;
    r.x.cx = uint16_t(used);
    r.x.ds = data_segment();
    r.x.dx = kOutputBuffer;
    dos_call(r);
    used = 0;
  };
  for (size_t i = 0; i < length; ++i) {
    if (used + 2 > sizeof chunk) flush();
    if (text[i] == '\n') chunk[used++] = '\r';
    chunk[used++] = uint8_t(text[i]);
  }
  flush();
}

// stdin's line buffer lives in the data segment, as the runtime's would.
int stdin_peek() {
  uint16_t position = peekw(data_at(kStdinPosition));
  uint16_t length = peekw(data_at(kStdinLength));
  if (position >= length || length > kStdinBufferBytes) {
    Regs r{};
    r.h.ah = 0x3F;
    r.x.bx = 0;
    r.x.cx = kStdinBufferBytes;
    r.x.ds = data_segment();
    r.x.dx = kStdinBuffer;
    r = dos_call(r);
    if (failed(r) || r.x.ax == 0) {
      pokew(data_at(kStdinPosition), 0);
      pokew(data_at(kStdinLength), 0);
      return DOS_EOF;
    }
    // Text mode: CR LF becomes "\n".
    uint16_t in = 0, out = 0;
    for (; in < r.x.ax; ++in) {
      uint8_t c = peekb(data_at(uint16_t(kStdinBuffer + in)));
      if (c == '\r' && in + 1 < r.x.ax && peekb(data_at(uint16_t(kStdinBuffer + in + 1))) == '\n') continue;
      pokeb(data_at(uint16_t(kStdinBuffer + out++)), c);
    }
    pokew(data_at(kStdinPosition), 0);
    pokew(data_at(kStdinLength), out);
    position = 0;
  }
  return peekb(data_at(uint16_t(kStdinBuffer + position)));
}

void stdin_skip() { pokew(data_at(kStdinPosition), uint16_t(peekw(data_at(kStdinPosition)) + 1)); }

// Throws away what is left of the current line, its "\n" included.
void stdin_discard_line() {
  for (;;) {
    int c = stdin_peek();
    if (c == DOS_EOF) return;
    stdin_skip();
    if (c == '\n') return;
  }
}

int digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// ---- the small heap ----
// Blocks follow one another from kHeapFirst up to the end word: a header of
// two words (payload bytes, in-use flag), then the payload. The marker word
// says the heap is set up in this machine's memory.
constexpr uint16_t kHeapMarker = 0x4850;
constexpr uint16_t kHeapEndWord = kHeapStart + 2;
constexpr uint16_t kHeapFirst = kHeapStart + 4;
constexpr uint16_t kHeaderBytes = 4;
constexpr uint16_t kBlockFree = 0;
constexpr uint16_t kBlockUsed = 1;
// The highest offset the heap may reach, so its end fits a word.
constexpr uint32_t kHeapCeiling = 0xFFF0;

void heap_setup() {
  if (peekw(data_at(kHeapStart)) == kHeapMarker) return;
  // The heap ends where the program's DOS block ends (its MCB, just below
  // the PSP, gives the size), or at the segment's end.
  Regs r{};
  r.h.ah = 0x62;
  r = dos_call(r);
  uint16_t psp = r.x.bx;
  uint32_t end_segment = uint32_t(psp) + peekw(MK_FP(uint16_t(psp - 1), 3));
  uint32_t end = end_segment > data_segment() ? (end_segment - data_segment()) * 16 : 0;
  end = std::min(end, kHeapCeiling);
  uint32_t room = end > uint32_t(kHeapFirst) + kHeaderBytes ? (end - kHeapFirst - kHeaderBytes) & ~1u : 0;
  pokew(data_at(kHeapStart), kHeapMarker);
  pokew(data_at(kHeapEndWord), uint16_t(kHeapFirst + kHeaderBytes + room));
  pokew(data_at(kHeapFirst), uint16_t(room));
  pokew(data_at(kHeapFirst + 2), kBlockFree);
}

uint32_t heap_limit() { return peekw(data_at(kHeapEndWord)); }

uint16_t block_size(uint32_t at) { return peekw(data_at(uint16_t(at))); }
bool block_used(uint32_t at) { return peekw(data_at(uint16_t(at + 2))) == kBlockUsed; }
uint32_t block_next(uint32_t at) { return at + kHeaderBytes + block_size(at); }

// ---- buffered files ----

struct FileRecord {
  uint16_t handle;
  bool writing;
  bool text;
  bool error;
  FarPtr buffer;
  uint16_t count;     // reading: bytes in the buffer; writing: bytes waiting
  uint16_t position;  // reading: next byte in the buffer
};

bool flush_file(FileRecord& f) {
  if (!f.writing || f.count == 0) return !f.error;
  Regs r{};
  r.h.ah = 0x40;
  r.x.bx = f.handle;
  r.x.cx = f.count;
  r.x.ds = f.buffer.seg;
  r.x.dx = f.buffer.off;
  r = dos_call(r);
  // A short count without carry is how DOS says the disk is full.
  if (failed(r) || r.x.ax != f.count) f.error = true;
  f.count = 0;
  return !f.error;
}

bool fill_file(FileRecord& f) {
  if (f.writing || f.error) return false;
  Regs r{};
  r.h.ah = 0x3F;
  r.x.bx = f.handle;
  r.x.cx = kFileBufferBytes;
  r.x.ds = f.buffer.seg;
  r.x.dx = f.buffer.off;
  r = dos_call(r);
  f.position = 0;
  if (failed(r)) {
    f.error = true;
    f.count = 0;
    return false;
  }
  f.count = r.x.ax;
  return f.count > 0;
}

bool put_raw(FileRecord& f, uint8_t c) {
  if (f.error) return false;
  if (f.count == kFileBufferBytes && !flush_file(f)) return false;
  pokeb(f.buffer + f.count, c);
  ++f.count;
  return true;
}

}  // namespace

struct DosFile {
  FileRecord record;
};

namespace {
// The streams that are open, as a C runtime keeps them, so that ending the
// program flushes and closes them instead of losing buffered writes.
std::vector<DosFile*>& open_streams() {
  static std::vector<DosFile*> streams;
  static uint64_t machine_serial = 0;
  // Streams left open when an earlier machine's run was stopped from
  // outside belong to nothing now.
  if (platform::current_machine().serial() != machine_serial) {
    for (DosFile* f : streams) delete f;
    streams.clear();
    machine_serial = platform::current_machine().serial();
  }
  return streams;
}
}  // namespace

void con_clear() {
  // Rows and columns of the current mode from the BIOS data area.
  uint8_t last_row = peekb(MK_FP(0x0040, 0x0084));
  uint16_t columns = peekw(MK_FP(0x0040, 0x004A));
  if (last_row == 0) last_row = 24;
  if (columns == 0) columns = 80;
  Regs r{};
  r.h.ah = 0x06;
  r.h.al = 0;
  r.h.bh = 0x07;
  r.x.cx = 0;
  r.h.dh = last_row;
  r.h.dl = uint8_t(columns - 1);
  int86(0x10, &r, &r);
  Regs home{};
  home.h.ah = 0x02;
  home.h.bh = 0;
  home.x.dx = 0;
  int86(0x10, &home, &home);
}

void con_goto(int column, int row) {
  uint8_t last_row = peekb(MK_FP(0x0040, 0x0084));
  uint16_t columns = peekw(MK_FP(0x0040, 0x004A));
  if (last_row == 0) last_row = 24;
  if (columns == 0) columns = 80;
  // Like gotoxy, a position off the screen is ignored.
  if (column < 1 || row < 1 || column > columns || row > last_row + 1) return;
  Regs r{};
  r.h.ah = 0x02;
  r.h.bh = 0;
  r.h.dh = uint8_t(row - 1);
  r.h.dl = uint8_t(column - 1);
  int86(0x10, &r, &r);
}

void con_printf(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (size_t(length) < sizeof small) {
    va_end(again);
    write_console(small, size_t(length));
    return;
  }
  std::vector<char> large(size_t(length) + 1);
  std::vsnprintf(large.data(), large.size(), format, again);
  va_end(again);
  write_console(large.data(), size_t(length));
}

int con_getche() {
  Regs r{};
  r.h.ah = 0x01;
  r = dos_call(r);
  return r.h.al;
}

int con_read_key(bool echo) {
  Regs r{};
  r.h.ah = echo ? 0x01 : 0x07;
  r = dos_call(r);
  if (r.h.al != 0) return r.h.al;
  Regs second{};
  second.h.ah = 0x07;  // the scan code; DOS echoes neither half
  second = dos_call(second);
  return kExtendedKey + second.h.al;
}

int con_scan_int(int* value) {
  int c = stdin_peek();
  while (c == ' ' || c == '\t') {
    stdin_skip();
    c = stdin_peek();
  }
  if (c == DOS_EOF) return 0;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    stdin_skip();
    c = stdin_peek();
  }
  int base = 10;
  bool any_digit = false;
  if (c == '0') {
    any_digit = true;
    stdin_skip();
    c = stdin_peek();
    base = 8;
    if (c == 'x' || c == 'X') {
      // "0x" needs a hex digit after it; "0x" alone reads as the 0.
      uint16_t position = peekw(data_at(kStdinPosition));
      uint16_t length = peekw(data_at(kStdinLength));
      uint8_t after = position + 1 < length ? peekb(data_at(uint16_t(kStdinBuffer + position + 1))) : 0;
      if (digit_value(after) < 16) {
        base = 16;
        any_digit = false;
        stdin_skip();
        c = stdin_peek();
      }
    }
  }
  // Accumulated wide and clamped to int, as strtol clamps.
  int64_t magnitude = 0;
  while (c != DOS_EOF && digit_value(c) < base) {
    any_digit = true;
    if (magnitude <= int64_t(INT32_MAX) + 1) magnitude = magnitude * base + digit_value(c);
    stdin_skip();
    c = stdin_peek();
  }
  if (!any_digit) {
    stdin_discard_line();
    return 0;
  }
  int64_t result = negative ? -magnitude : magnitude;
  if (result > INT32_MAX) result = INT32_MAX;
  if (result < INT32_MIN) result = INT32_MIN;
  *value = int(result);
  // Blanks up to the end of the line go with the number, so the next read
  // waits for a new line instead of finding an empty one.
  uint16_t position = peekw(data_at(kStdinPosition));
  uint16_t length = peekw(data_at(kStdinLength));
  uint16_t p = position;
  while (p < length &&
         (peekb(data_at(uint16_t(kStdinBuffer + p))) == ' ' || peekb(data_at(uint16_t(kStdinBuffer + p))) == '\t'))
    ++p;
  if (p < length && peekb(data_at(uint16_t(kStdinBuffer + p))) == '\n') pokew(data_at(kStdinPosition), uint16_t(p + 1));
  return 1;
}

void delay_ms(unsigned milliseconds) {
  // A timed wait: machine time runs on with interrupts delivered.
  machine::Machine& pc = platform::current_machine();
  pc.run_until(pc.clock().now() + machine::Nanos(milliseconds) * machine::kMillisecond);
}

DosFile* file_open(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  bool writing, text;
  if (std::strcmp(mode, "rb") == 0) {
    writing = false;
    text = false;
  } else if (std::strcmp(mode, "wb") == 0) {
    writing = true;
    text = false;
  } else if (std::strcmp(mode, "w") == 0) {
    writing = true;
    text = true;
  } else {
    return nullptr;
  }
  size_t length = std::strlen(name);
  if (length >= kNameBufferBytes) return nullptr;
  FarPtr buffer = near_alloc(kFileBufferBytes);
  if (buffer.is_null()) return nullptr;
  far_from_near(data_at(kNameBuffer), name, uint16_t(length + 1));
  Regs r{};
  r.h.ah = writing ? 0x3C : 0x3D;
  r.h.al = 0;
  r.x.cx = 0;
  r.x.ds = data_segment();
  r.x.dx = kNameBuffer;
  r = dos_call(r);
  if (failed(r)) {
    near_free(buffer);
    return nullptr;
  }
  auto* file = new DosFile{FileRecord{r.x.ax, writing, text, false, buffer, 0, 0}};
  open_streams().push_back(file);
  return file;
}

int file_remove(const char* name) {
  if (!name) return -1;
  size_t length = std::strlen(name);
  if (length >= kNameBufferBytes) return -1;
  far_from_near(data_at(kNameBuffer), name, uint16_t(length + 1));
  Regs r{};
  r.h.ah = 0x41;
  r.x.ds = data_segment();
  r.x.dx = kNameBuffer;
  r = dos_call(r);
  return failed(r) ? -1 : 0;
}

int file_rename(const char* from, const char* to) {
  // Both names share the name buffer, one in each half.
  constexpr uint16_t kHalf = kNameBufferBytes / 2;
  if (!from || !to) return -1;
  size_t from_length = std::strlen(from), to_length = std::strlen(to);
  if (from_length >= kHalf || to_length >= kHalf) return -1;
  far_from_near(data_at(kNameBuffer), from, uint16_t(from_length + 1));
  far_from_near(data_at(kNameBuffer + kHalf), to, uint16_t(to_length + 1));
  Regs r{};
  r.h.ah = 0x56;
  r.x.ds = data_segment();
  r.x.dx = kNameBuffer;
  r.x.es = data_segment();
  r.x.di = kNameBuffer + kHalf;
  r = dos_call(r);
  return failed(r) ? -1 : 0;
}

int file_getc(DosFile* file) {
  if (!file) return DOS_EOF;
  FileRecord& f = file->record;
  if (f.position >= f.count && !fill_file(f)) return DOS_EOF;
  return peekb(f.buffer + f.position++);
}

size_t file_read(void* buffer, size_t size, size_t count, DosFile* file) {
  if (!file || size == 0 || count == 0) return 0;
  FileRecord& f = file->record;
  if (count > SIZE_MAX / size) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t wanted = size * count;
  size_t got = 0;
  while (got < wanted) {
    if (f.position >= f.count && !fill_file(f)) break;
    size_t n = std::min<size_t>(wanted - got, size_t(f.count - f.position));
    far_to_near(out + got, f.buffer + f.position, uint16_t(n));
    f.position = uint16_t(f.position + n);
    got += n;
  }
  return got / size;
}

int file_putc(int c, DosFile* file) {
  if (!file || !file->record.writing) return DOS_EOF;
  FileRecord& f = file->record;
  uint8_t byte = uint8_t(c);
  if (f.text && byte == '\n' && !put_raw(f, '\r')) return DOS_EOF;
  if (!put_raw(f, byte)) return DOS_EOF;
  return byte;
}

size_t file_write(const void* buffer, size_t size, size_t count, DosFile* file) {
  if (!file || !file->record.writing || size == 0 || count == 0) return 0;
  if (count > SIZE_MAX / size) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t total = size * count;
  for (size_t i = 0; i < total; ++i)
    if (file_putc(in[i], file) == DOS_EOF) return i / size;
  return count;
}

int file_seek(DosFile* file, int32_t offset) {
  if (!file || offset < 0) return -1;
  FileRecord& f = file->record;
  if (f.writing && !flush_file(f)) return -1;
  Regs r{};
  r.h.ah = 0x42;
  r.h.al = 0;
  r.x.bx = f.handle;
  r.x.cx = uint16_t(uint32_t(offset) >> 16);
  r.x.dx = uint16_t(offset);
  r = dos_call(r);
  if (failed(r)) return -1;
  // Whatever was buffered belongs to the old position.
  f.count = 0;
  f.position = 0;
  return 0;
}

int file_close(DosFile* file) {
  if (!file) return DOS_EOF;
  FileRecord& f = file->record;
  bool ok = flush_file(f) && !f.error;
  Regs r{};
  r.h.ah = 0x3E;
  r.x.bx = f.handle;
  r = dos_call(r);
  if (failed(r)) ok = false;
  near_free(f.buffer);
  std::erase(open_streams(), file);
  delete file;
  return ok ? 0 : DOS_EOF;
}

FarPtr dos_get_vector(uint8_t vector) {
  Regs r{};
  r.h.ah = 0x35;
  r.h.al = vector;
  intdos(&r, &r);
  return MK_FP(r.x.es, r.x.bx);
}

void dos_set_vector(uint8_t vector, FarPtr handler) {
  Regs r{};
  r.h.ah = 0x25;
  r.h.al = vector;
  r.x.ds = handler.seg;
  r.x.dx = handler.off;
  intdos(&r, &r);
}

FarPtr far_alloc(uint32_t bytes) {
  uint32_t paragraphs = (uint64_t(bytes) + 15) / 16;
  if (paragraphs > 0xFFFF) return FarPtr{};
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = uint16_t(paragraphs);
  r = dos_call(r);
  if (failed(r)) return FarPtr{};
  return MK_FP(r.x.ax, 0);
}

void far_free(FarPtr block) {
  if (block.is_null()) return;
  Regs r{};
  r.h.ah = 0x49;
  r.x.es = block.seg;
  dos_call(r);
}

FarPtr near_alloc(uint16_t bytes) {
  heap_setup();
  uint32_t want = (uint32_t(bytes) + 1) & ~1u;
  if (want == 0) want = 2;
  const uint32_t end = heap_limit();
  for (uint32_t at = kHeapFirst; at + kHeaderBytes <= end; at = block_next(at)) {
    if (block_used(at)) continue;
    // Join the free blocks that follow before judging the size.
    uint32_t size = block_size(at);
    for (uint32_t next = at + kHeaderBytes + size; next + kHeaderBytes <= end && !block_used(next);
         next = at + kHeaderBytes + size)
      size += kHeaderBytes + block_size(next);
    pokew(data_at(uint16_t(at)), uint16_t(size));
    if (size < want) continue;
    if (size >= want + kHeaderBytes + 2) {
      uint32_t rest = at + kHeaderBytes + want;
      pokew(data_at(uint16_t(rest)), uint16_t(size - want - kHeaderBytes));
      pokew(data_at(uint16_t(rest + 2)), kBlockFree);
      pokew(data_at(uint16_t(at)), uint16_t(want));
    }
    pokew(data_at(uint16_t(at + 2)), kBlockUsed);
    return data_at(uint16_t(at + kHeaderBytes));
  }
  return FarPtr{};
}

void near_free(FarPtr block) {
  if (block.is_null() || block.seg != data_segment()) return;
  heap_setup();
  // Only a block the heap handed out is taken back; anything else is ignored.
  const uint32_t end = heap_limit();
  for (uint32_t at = kHeapFirst; at + kHeaderBytes <= end; at = block_next(at)) {
    if (at + kHeaderBytes == block.off) {
      if (block_used(at)) pokew(data_at(uint16_t(at + 2)), kBlockFree);
      return;
    }
    if (at + kHeaderBytes > block.off) return;
  }
}

namespace {

constexpr size_t kExitRoutines = 32;

// The routines of this machine's program; a new machine starts without any.
std::vector<void (*)()>& exit_routines() {
  static std::vector<void (*)()> routines;
  static uint64_t machine_serial = 0;
  if (platform::current_machine().serial() != machine_serial) {
    routines.clear();
    machine_serial = platform::current_machine().serial();
  }
  return routines;
}

}  // namespace

int program_at_exit(void (*routine)()) {
  std::vector<void (*)()>& routines = exit_routines();
  if (std::find(routines.begin(), routines.end(), routine) != routines.end()) return 0;
  if (routines.size() >= kExitRoutines) return -1;
  routines.push_back(routine);
  return 0;
}

void program_exit(int code) {
  // A routine that itself ends the program must not run the list again.
  std::vector<void (*)()> routines;
  routines.swap(exit_routines());
  while (!routines.empty()) {
    void (*routine)() = routines.back();
    routines.pop_back();
    routine();
  }
  while (!open_streams().empty()) file_close(open_streams().back());
  Regs r{};
  r.h.ah = 0x4C;
  r.h.al = uint8_t(code);
  intdos(&r, &r);
  // DOS does not come back from 4Ch.
  std::abort();
}
