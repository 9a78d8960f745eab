// The int 21h services on a whole machine, with the BIOS console replaced by
// a scripted keyboard and a recording teletype.
#include "machine/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "machine/memory_map.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

// Program data segment, borrowed by the helpers: names go at offset 0, data by default at 1000h,
// so the two do not overlap.
constexpr uint16_t kScratch = map::kProgramDataSegment;  // names and buffers go here
// Routines are found by linear address, so the two fakes need different ones: these are 500h and
// 510h.
constexpr FarAddress kFakeVideo{0x0050, 0x0000};
constexpr FarAddress kFakeKeys{0x0050, 0x0010};

// Returns a directory nested inside the fresh one, so a test can plant a file beside it, out of
// DOS's reach, and cleanup can remove both. The pattern is a writable array because mkdtemp fills
// in the X's in place.
std::string make_temp_dir() {
  char pattern[] = "/tmp/qv_dos_XXXXXX";
  char* made = mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  fs::create_directory(std::string(made) + "/inner");
  return std::string(made) + "/inner";
}

// A file that cannot be opened reads as an empty string.
std::string read_host(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any existing contents. The stream closes on return, so the bytes are on the host before
// a DOS call opens the file.
void write_host(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Runs a whole Machine on a temporary directory, with int 10h and int 16h pointed at two small
// routines. The helpers fill in registers and raise int 21h through dos(); what DOS prints
// collects in screen_, and the keys it asks for come from keys_. Tests then compare registers,
// machine memory and the host's files.
class DosTest : public ::testing::Test {
 protected:
  explicit DosTest(std::vector<std::string> environment = {}) : dir_(make_temp_dir()) {
    MachineConfig config;
    config.directory = dir_;
    config.environment = std::move(environment);
    pc_ = std::make_unique<Machine>(config);
    Cpu& cpu = pc_->cpu();
    cpu.place(kFakeVideo, [this](Regs& r) {
      // Teletype output, 0Eh, is recorded; other video functions do nothing here.
      if (r.h.ah == 0x0E) screen_ += char(r.h.al);
    });
    cpu.place(kFakeKeys, [this](Regs& r) {
      // Peek: the zero flag says no key is waiting, and a waiting key stays queued.
      if (r.h.ah == 0x01) {
        if (keys_.empty()) {
          r.x.flags |= kZeroFlag;
        } else {
          r.x.flags &= uint16_t(~kZeroFlag);
          r.x.ax = keys_.front();
        }
      } else if (r.h.ah == 0x00) {
        // With nothing typed a blocking read could never finish, so the machine is stopped instead
        // of hanging the test.
        if (keys_.empty()) throw MachineStop{99, "test waited for a key that was never typed"};
        r.x.ax = keys_.front();
        keys_.pop_front();
      }
    });
    // Set after the Machine is built, so these vectors are the ones in force when a test starts.
    cpu.set_vector(0x10, kFakeVideo);
    cpu.set_vector(0x16, kFakeKeys);
  }
  ~DosTest() override {
    // The machine goes before the directory it works in. dir_ is the inner directory, so its
    // parent is what gets removed.
    pc_.reset();
    fs::remove_all(fs::path(dir_).parent_path());
  }

  void type(const std::string& text) {
    // Keys typed this way have scan code 0. The cast keeps a char of 80h or above from
    // sign-extending into the scan code byte.
    for (char c : text) keys_.push_back(uint8_t(c));
  }

  // Takes a copy and returns the registers after the call, so a caller can issue the same request
  // again unchanged.
  Regs dos(Regs r) {
    pc_->cpu().software_interrupt(0x21, r);
    return r;
  }
  Regs dos(uint8_t ah, uint8_t al = 0) {
    Regs r{};
    r.h.ah = ah;
    r.h.al = al;
    return dos(r);
  }

  void put_string(uint16_t offset, const std::string& s) {
    Memory& m = pc_->memory();
    m.write_block(Memory::linear(kScratch, offset), s.data(), uint32_t(s.size()));
    // The offset is cut to 16 bits, so the terminator of a string ending at FFFFh goes to offset 0
    // of the segment.
    m.write8(Memory::linear(kScratch, uint16_t(offset + s.size())), 0);
  }
  std::string get_bytes(uint16_t segment, uint16_t offset, uint16_t n) {
    std::string s(n, '\0');
    pc_->memory().read_block(Memory::linear(segment, offset), s.data(), n);
    return s;
  }

  // Open (3Dh) or create (3Ch) a DOS name; returns the result registers.
  Regs name_call(uint8_t ah, const std::string& name, uint8_t al = 0) {
    put_string(0, name);
    // CX stays zero, which for create (3Ch) means a file without special attributes.
    Regs r{};
    r.h.ah = ah;
    r.h.al = al;
    r.x.ds = kScratch;
    r.x.dx = 0;
    return dos(r);
  }
  // One shape serves close (3Eh), read (3Fh) and write (40h); close takes just the handle in BX.
  Regs handle_call(uint8_t ah, uint16_t handle, uint16_t count = 0, uint16_t offset = 0x1000) {
    Regs r{};
    r.h.ah = ah;
    r.x.bx = handle;
    r.x.cx = count;
    r.x.ds = kScratch;
    r.x.dx = offset;
    return dos(r);
  }
  Regs seek(uint16_t handle, uint8_t origin, int32_t distance) {
    Regs r{};
    r.h.ah = 0x42;
    r.h.al = origin;
    r.x.bx = handle;
    // The signed distance is split over CX:DX. -320 is FFFFFEC0h, so CX is FFFFh and DX is FEC0h.
    r.x.cx = uint16_t(uint32_t(distance) >> 16);
    r.x.dx = uint16_t(distance);
    return dos(r);
  }

  // DOS signals failure through the carry flag; AX is an error code if it is set, a result
  // otherwise.
  static bool carry(const Regs& r) { return (r.x.flags & kCarryFlag) != 0; }

  std::string dir_;
  std::unique_ptr<Machine> pc_;
  std::deque<uint16_t> keys_;
  std::string screen_;
};

// ---- files ----

TEST_F(DosTest, NamesMatchHostFilesWithoutRegardToCase) {
  write_host(fs::path(dir_) / "articles.dat", "lower");
  for (const char* name : {"ARTICLES.DAT", "Articles.Dat", "C:articles.dat"}) {
    Regs r = name_call(0x3D, name);
    ASSERT_FALSE(carry(r)) << name;
    // Asking for 100 bytes of a five-byte file is a short read, not an error.
    Regs rd = handle_call(0x3F, r.x.ax, 100);
    EXPECT_EQ(rd.x.ax, 5);
    EXPECT_EQ(get_bytes(kScratch, 0x1000, 5), "lower");
    handle_call(0x3E, r.x.ax);
  }
  // Creating under another case rewrites the existing file, not a second one.
  write_host(fs::path(dir_) / "qv3.cfg", "old contents");
  Regs c = name_call(0x3C, "QV3.CFG");
  ASSERT_FALSE(carry(c));
  put_string(0x1000, "new");
  EXPECT_EQ(handle_call(0x40, c.x.ax, 3).x.ax, 3);
  handle_call(0x3E, c.x.ax);
  EXPECT_EQ(read_host(fs::path(dir_) / "qv3.cfg"), "new");
  // This check needs a host file system that tells upper from lower case.
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "QV3.CFG"));
  // A new file takes the name as written.
  Regs n = name_call(0x3C, "Save1.Txt");
  ASSERT_FALSE(carry(n));
  handle_call(0x3E, n.x.ax);
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "Save1.Txt"));
}

TEST_F(DosTest, NamesThatCouldLeaveTheDirectoryAreRefused) {
  // A file next to the directory that an escaping name would reach.
  write_host(fs::path(dir_).parent_path() / "OUTSIDE.DAT", "secret");
  // The code expected from open: 3 (path not found) for names with a directory or drive part, 2
  // (file not found) for names that are empty or no plain 8.3 name. Delete and create are checked
  // for carry alone.
  struct Case {
    const char* name;
    uint16_t open_error;
  };
  const Case cases[] = {
      {"..\\OUTSIDE.DAT", 3},
      {"../OUTSIDE.DAT", 3},
      {"..", 3},
      {"C:\\OUTSIDE.DAT", 3},
      {"C:..\\OUTSIDE.DAT", 3},
      {"D:OUTSIDE.DAT", 3},
      {"INNER\\X.DAT", 3},
      {"/etc/passwd", 3},
      {"A:B", 3},
      {"", 2},
      {"TOOLONGNAME.DAT", 2},
      {"OUTSIDE.DATA", 2},
      {"A.B.C", 2},
      {"*.DAT", 2},
      {"SP CE.DAT", 2},
      {".DAT", 2},
  };
  for (const Case& c : cases) {
    Regs o = name_call(0x3D, c.name);
    EXPECT_TRUE(carry(o)) << c.name;
    EXPECT_EQ(o.x.ax, c.open_error) << c.name;
    Regs d = name_call(0x41, c.name);
    EXPECT_TRUE(carry(d)) << c.name;
    Regs cr = name_call(0x3C, c.name);
    EXPECT_TRUE(carry(cr)) << c.name;
  }
  EXPECT_EQ(read_host(fs::path(dir_).parent_path() / "OUTSIDE.DAT"), "secret");
  // Catches a create that reported failure but still left a file behind.
  EXPECT_TRUE(fs::is_empty(dir_));
  // A name without its terminator within the path limit is no name either.
  std::string endless(300, 'A');
  // Written as a raw block, since put_string would add the terminator this case must lack.
  pc_->memory().write_block(Memory::linear(kScratch, 0), endless.data(), uint32_t(endless.size()));
  Regs r{};
  r.h.ah = 0x3D;
  r.x.ds = kScratch;
  EXPECT_TRUE(carry(dos(r)));
}

TEST_F(DosTest, OpenAndDeleteReportMissingFilesAndDirectories) {
  EXPECT_EQ(name_call(0x3D, "MISSING.DAT").x.ax, 2);
  EXPECT_EQ(name_call(0x41, "MISSING.DAT").x.ax, 2);
  fs::create_directory(fs::path(dir_) / "subdir");
  Regs o = name_call(0x3D, "SUBDIR");
  EXPECT_TRUE(carry(o));
  // The directory is found, whatever its case, but opening it is access denied (5), not file not
  // found.
  EXPECT_EQ(o.x.ax, 5);
  EXPECT_TRUE(carry(name_call(0x41, "SUBDIR")));
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "subdir"));
  // X does not exist, so getting 0Ch rather than 2 shows that the access code is checked before
  // the file is looked up.
  EXPECT_EQ(name_call(0x3D, "X", 3).x.ax, 0x0C);  // access code 3 is not one
  write_host(fs::path(dir_) / "gone.dat", "x");
  EXPECT_FALSE(carry(name_call(0x41, "GONE.DAT")));
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "gone.dat"));
}

// A named pipe under a data file's name is no DOS file: the open fails at
// once as "file not found" instead of waiting in the host's open for a
// writer. (Were it to wait, the writer here ends the wait, so a wrong
// answer fails the test rather than hanging it.)
TEST_F(DosTest, OpenFailsAtOnceOnAFileThatIsNotARegularFile) {
  fs::path pipe = fs::path(dir_) / "music.dat";
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  std::thread writer([&pipe] {
    // Opening a pipe for writing blocks until a reader appears, hence the separate thread.
    int fd = ::open(pipe.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  });
  // Access 0 is read, 2 is read and write.
  for (uint8_t access : {0, 2}) {
    Regs o = name_call(0x3D, "MUSIC.DAT", access);
    EXPECT_TRUE(carry(o)) << int(access);
    EXPECT_EQ(o.x.ax, 2) << int(access);
  }
  // A reader lets the writer's own open finish.
  int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  ::close(reader);
}

TEST_F(DosTest, SeekAndReadPastSixtyFourKilobytes) {
  std::string big(209920, '\0');
  // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern along. Data from a position
  // 65536 bytes off differs by 5 or 6 per byte, so a seek that lost its high word would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7 + i / 251) & 0xFF);
  write_host(fs::path(dir_) / "articles.dat", big);
  Regs o = name_call(0x3D, "ARTICLES.DAT");
  ASSERT_FALSE(carry(o));
  uint16_t h = o.x.ax;

  Regs s = seek(h, 0, 196160);
  ASSERT_FALSE(carry(s));
  // The new position comes back in DX:AX. 196160 is 2FE40h: DX = 2, AX = FE40h.
  EXPECT_EQ((uint32_t(s.x.dx) << 16) | s.x.ax, 196160u);
  EXPECT_EQ(handle_call(0x3F, h, 160).x.ax, 160);
  EXPECT_EQ(get_bytes(kScratch, 0x1000, 160), big.substr(196160, 160));

  // From the current position, backwards.
  s = seek(h, 1, -320);
  EXPECT_EQ((uint32_t(s.x.dx) << 16) | s.x.ax, 196000u);
  // From the end: a short read, then nothing.
  s = seek(h, 2, -10);
  EXPECT_EQ((uint32_t(s.x.dx) << 16) | s.x.ax, 209910u);
  Regs rd = handle_call(0x3F, h, 160);
  EXPECT_FALSE(carry(rd));
  EXPECT_EQ(rd.x.ax, 10);
  EXPECT_EQ(get_bytes(kScratch, 0x1000, 10), big.substr(209910));
  EXPECT_EQ(handle_call(0x3F, h, 160).x.ax, 0);

  // Before the start is an error and leaves the position alone.
  EXPECT_TRUE(carry(seek(h, 2, -300000)));
  EXPECT_TRUE(carry(seek(h, 3, 0)));
  // Moving by 0 from the current position just reports it: still the end, where the last read
  // stopped.
  s = seek(h, 1, 0);
  EXPECT_EQ((uint32_t(s.x.dx) << 16) | s.x.ax, 209920u);
  handle_call(0x3E, h);
}

TEST_F(DosTest, AReadFillsItsBufferWithinOneSegment) {
  write_host(fs::path(dir_) / "wrap.dat", "ABCDEFGH");
  uint16_t h = name_call(0x3D, "WRAP.DAT").x.ax;
  // Four bytes fit before the offset passes FFFFh; the other four belong at offset 0 of the same
  // segment, not in the memory beyond it.
  Regs rd = handle_call(0x3F, h, 8, 0xFFFC);
  EXPECT_EQ(rd.x.ax, 8);
  EXPECT_EQ(get_bytes(kScratch, 0xFFFC, 4), "ABCD");
  EXPECT_EQ(get_bytes(kScratch, 0x0000, 4), "EFGH");
}

TEST_F(DosTest, HandlesAreCheckedAndLimited) {
  write_host(fs::path(dir_) / "a.dat", "abc");
  // Close, read and write on handles nobody opened all give error 6, invalid handle.
  EXPECT_EQ(handle_call(0x3E, 7).x.ax, 6);
  EXPECT_EQ(handle_call(0x3F, 19, 1).x.ax, 6);
  EXPECT_EQ(handle_call(0x40, 200, 1).x.ax, 6);
  std::vector<uint16_t> open;
  // Uses up every file handle, so the next open must fail with 4, too many open files.
  for (int i = Dos::kFirstFileHandle; i < Dos::kHandleCount; ++i) {
    Regs r = name_call(0x3D, "A.DAT");
    ASSERT_FALSE(carry(r));
    open.push_back(r.x.ax);
  }
  Regs extra = name_call(0x3D, "A.DAT");
  EXPECT_TRUE(carry(extra));
  EXPECT_EQ(extra.x.ax, 4);
  // Writing to a file opened for reading is refused.
  EXPECT_EQ(handle_call(0x40, open[0], 1).x.ax, 5);
  for (uint16_t h : open) EXPECT_FALSE(carry(handle_call(0x3E, h)));
  // Closed handles must be usable again.
  EXPECT_FALSE(carry(name_call(0x3D, "A.DAT")));
}

TEST_F(DosTest, AWriteOfNothingCutsTheFileAtThePosition) {
  write_host(fs::path(dir_) / "cut.dat", "0123456789");
  // Access 2, because the cut needs a handle open for writing.
  uint16_t h = name_call(0x3D, "CUT.DAT", 2).x.ax;
  seek(h, 0, 4);
  EXPECT_FALSE(carry(handle_call(0x40, h, 0)));
  handle_call(0x3E, h);
  EXPECT_EQ(read_host(fs::path(dir_) / "cut.dat"), "0123");
}

TEST_F(DosTest, StandardHandlesAreTheConsole) {
  put_string(0x1000, "hi\n");
  Regs w = handle_call(0x40, 1, 3);
  EXPECT_EQ(w.x.ax, 3);
  EXPECT_EQ(screen_, "hi\n");  // bytes as given: CR LF is the C library's business

  // Handle 0: a line edited with backspace, handed out in pieces.
  type("12\b3\r");
  Regs rd = handle_call(0x3F, 0, 2);
  EXPECT_EQ(rd.x.ax, 2);
  EXPECT_EQ(get_bytes(kScratch, 0x1000, 2), "13");
  rd = handle_call(0x3F, 0, 100);
  EXPECT_EQ(rd.x.ax, 2);
  EXPECT_EQ(get_bytes(kScratch, 0x1000, 2), "\r\n");
  // A backspace echoes as back, space, back, which wipes the character from the screen.
  EXPECT_EQ(screen_, "hi\n12\b \b3\r\n");

  for (uint16_t h : {0, 1, 2}) {
    Regs r{};
    r.h.ah = 0x44;
    r.h.al = 0;
    r.x.bx = h;
    r = dos(r);
    EXPECT_FALSE(carry(r));
    // Bit 7 of the device information word marks a device rather than a file.
    EXPECT_TRUE(r.x.dx & 0x80) << "handle " << h << " is a character device";
  }
}

TEST_F(DosTest, KeyServices) {
  EXPECT_EQ(dos(0x0B).h.al, 0x00);
  keys_.push_back(0x1E61);  // 'a'
  // 0Bh reports a waiting key without taking it, so the 07h call after it still gets the 'a'.
  EXPECT_EQ(dos(0x0B).h.al, 0xFF);
  EXPECT_EQ(dos(0x07).h.al, 'a');
  EXPECT_EQ(dos(0x0B).h.al, 0x00);
  EXPECT_EQ(screen_, "");

  // 01h echoes; an extended key comes as 0 then its scan code, unechoed.
  keys_.push_back(0x3062);  // 'b'
  keys_.push_back(0x4800);  // cursor up
  EXPECT_EQ(dos(0x01).h.al, 'b');
  EXPECT_EQ(dos(0x01).h.al, 0x00);
  // The fake keyboard is already empty here; what waits is the second half of the cursor key, its
  // scan code, held back by DOS.
  EXPECT_EQ(dos(0x0B).h.al, 0xFF);
  EXPECT_EQ(dos(0x01).h.al, 0x48);
  EXPECT_EQ(screen_, "b");

  // 06h with DL = FFh does not wait.
  Regs r{};
  r.h.ah = 0x06;
  r.h.dl = 0xFF;
  Regs none = dos(r);
  EXPECT_TRUE(none.x.flags & kZeroFlag);
  type("z");
  // r is still the original request, as dos() works on a copy.
  Regs got = dos(r);
  EXPECT_FALSE(got.x.flags & kZeroFlag);
  EXPECT_EQ(got.h.al, 'z');
}

TEST_F(DosTest, BufferedInputStopsAtItsRoom) {
  // The buffer's first byte is its room including the CR, so 4 leaves space for three characters.
  pc_->memory().write8(Memory::linear(kScratch, 0x1000), 4);  // three characters and the CR
  type("abcde\r");
  Regs r{};
  r.h.ah = 0x0A;
  r.x.ds = kScratch;
  r.x.dx = 0x1000;
  dos(r);
  // The count byte at 1001h leaves out the CR. The literal is split after \x03 because a, b and c
  // are hex digits and would otherwise become part of the escape.
  EXPECT_EQ(get_bytes(kScratch, 0x1001, 5), std::string("\x03"
                                                        "abc\r",
                                                        5));
  // The refused d and e each sound the bell, and the closing CR echoes without a line feed.
  EXPECT_EQ(screen_, "abc\a\a\r");
}

TEST_F(DosTest, PrintStringStopsAtTheDollar) {
  put_string(0x1000, "Hello$world");
  Regs r{};
  r.h.ah = 0x09;
  r.x.ds = kScratch;
  r.x.dx = 0x1000;
  dos(r);
  EXPECT_EQ(screen_, "Hello");
}

// ---- memory ----

struct ChainBlock {
  uint16_t segment;  // of the block, after its MCB
  // The segment of the owning PSP, or 0 for a free block.
  uint16_t owner;
  // In paragraphs of 16 bytes, not counting the one the MCB itself takes.
  uint16_t size;
};

// Walks the chain, checking that it tiles memory up to the video segment.
std::vector<ChainBlock> walk_chain(const Memory& m) {
  std::vector<ChainBlock> blocks;
  // Held in 32 bits so that a bad size cannot wrap the walk round to low memory.
  uint32_t segment = mcb::kFirstSegment;
  for (;;) {
    uint32_t a = segment << 4;
    uint8_t type = m.read8(a);
    EXPECT_TRUE(type == 'M' || type == 'Z') << std::hex << segment;
    // An MCB starts with its type byte, then the owner word at offset 1 and the size word at
    // offset 3.
    uint16_t size = m.read16(a + 3);
    blocks.push_back({uint16_t(segment + 1), m.read16(a + 1), size});
    // The next MCB follows the block directly: one at S with size 100h leads to S + 101h. Even a
    // size of 0 moves on, so the walk ends.
    segment += size + 1u;
    if (type != 'M') break;
    if (segment >= 0xA000) {
      ADD_FAILURE() << "chain runs past the end of memory";
      break;
    }
  }
  EXPECT_EQ(segment, 0xA000u);
  return blocks;
}

TEST_F(DosTest, StartingMemoryChain) {
  auto blocks = walk_chain(pc_->memory());
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].segment, map::kEnvironmentSegment);
  EXPECT_EQ(blocks[0].owner, map::kPspSegment);
  EXPECT_EQ(blocks[1].segment, map::kPspSegment);
  EXPECT_EQ(blocks[1].owner, map::kPspSegment);
  EXPECT_EQ(blocks[2].segment, map::kArenaSegment);
  EXPECT_EQ(blocks[2].owner, 0);
  // The chain ends at A000h, so this also puts the arena at segment 1000h.
  EXPECT_EQ(blocks[2].size, 0x9000);  // 576 KiB
}

TEST_F(DosTest, AllocateResizeAndFreeKeepTheChainWhole) {
  auto alloc = [&](uint16_t paragraphs) {
    Regs r{};
    r.h.ah = 0x48;
    r.x.bx = paragraphs;
    return dos(r);
  };
  auto block_call = [&](uint8_t ah, uint16_t segment, uint16_t paragraphs = 0) {
    Regs r{};
    r.h.ah = ah;
    r.x.es = segment;
    r.x.bx = paragraphs;
    return dos(r);
  };
  Regs a = alloc(4000);  // the 64,000-byte screen buffer
  Regs b = alloc(0x1000);
  ASSERT_FALSE(carry(a));
  ASSERT_FALSE(carry(b));
  EXPECT_EQ(a.x.ax, map::kArenaSegment);
  // The extra paragraph is the second block's own MCB.
  EXPECT_EQ(b.x.ax, map::kArenaSegment + 4000 + 1);

  // Too much: carry, error 8, and the largest block there is.
  Regs big = alloc(0x9000);
  EXPECT_TRUE(carry(big));
  EXPECT_EQ(big.x.ax, 8);
  // Both allocations come off the arena, with one paragraph each for the MCB that follows them:
  // 36864 - 4000 - 1 - 4096 - 1 = 28766.
  EXPECT_EQ(big.x.bx, 0x9000 - 4000 - 1 - 0x1000 - 1);

  // Shrinking in place frees the tail; growing takes it back.
  EXPECT_FALSE(carry(block_call(0x4A, b.x.ax, 0x100)));
  auto blocks = walk_chain(pc_->memory());
  // Environment, PSP, the two allocations and the free tail.
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[3].size, 0x100);
  EXPECT_EQ(blocks[4].owner, 0);
  EXPECT_EQ(blocks[4].size, 0x9000 - 4000 - 1 - 0x100 - 1);
  EXPECT_FALSE(carry(block_call(0x4A, b.x.ax, 0x2000)));
  EXPECT_EQ(walk_chain(pc_->memory())[3].size, 0x2000);

  // The first block cannot grow into the second.
  Regs grow = block_call(0x4A, a.x.ax, 4001);
  EXPECT_TRUE(carry(grow));
  EXPECT_EQ(grow.x.ax, 8);
  // BX reports the largest size the block could have; with a used block right behind it, that is
  // the 4000 it already has.
  EXPECT_EQ(grow.x.bx, 4000);

  // Freed space is used first fit; neighbours that are both free merge.
  EXPECT_FALSE(carry(block_call(0x49, a.x.ax)));
  // Both the hole left by the first block and the tail would hold this request; first fit takes
  // the lower one.
  Regs c = alloc(0x10);
  EXPECT_EQ(c.x.ax, a.x.ax);
  EXPECT_FALSE(carry(block_call(0x49, c.x.ax)));
  EXPECT_FALSE(carry(block_call(0x49, b.x.ax)));
  blocks = walk_chain(pc_->memory());
  ASSERT_EQ(blocks.size(), 3u);
  // The full size returns because merging also gives back the paragraphs of the MCBs in between.
  EXPECT_EQ(blocks[2].size, 0x9000);

  // Not a block: error 9. A trashed MCB: error 7.
  EXPECT_EQ(block_call(0x49, 0x1234).x.ax, 9);
  EXPECT_EQ(block_call(0x4A, 0x1234, 1).x.ax, 9);
  // X is neither M nor Z, so the chain can no longer be followed. This comes last because nothing
  // repairs it.
  pc_->memory().write8(Memory::linear(map::kProgramEndSegment, 0), 'X');
  Regs trashed = alloc(1);
  EXPECT_TRUE(carry(trashed));
  EXPECT_EQ(trashed.x.ax, 7);
}

TEST_F(DosTest, LastFitTakesTheTopOfMemory) {
  Regs s{};
  s.h.ah = 0x58;
  s.h.al = 1;
  // Function 58h with AL = 1 sets the allocation strategy; 2 is last fit.
  s.x.bx = 2;
  EXPECT_FALSE(carry(dos(s)));
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = 0x100;
  r = dos(r);
  // The block is cut from the upper end of the free one: 9F00h to A000h, with its MCB at 9EFFh.
  EXPECT_EQ(r.x.ax, 0xA000 - 0x100);
  walk_chain(pc_->memory());
}

// ---- process ----

class DosEnvironmentTest : public DosTest {
 protected:
  // The strings are handed to the base fixture because the Machine receives its environment when
  // it is constructed.
  DosEnvironmentTest() : DosTest({"BLASTER=A220 I5 D1 T4", "ULTRASND=240,3,3,7,7"}) {}
};

TEST_F(DosEnvironmentTest, PspPointsAtTheEnvironmentBlock) {
  Regs p = dos(0x62);
  EXPECT_EQ(p.x.bx, map::kPspSegment);
  EXPECT_EQ(dos(0x51).x.bx, map::kPspSegment);
  const Memory& m = pc_->memory();
  uint32_t psp = Memory::linear(p.x.bx, 0);
  // CD 20 is an INT 20h instruction at the start of the PSP. Offset 2 holds the segment where
  // memory ends, 80h the length of the command tail, and 2Ch the environment's segment.
  EXPECT_EQ(m.read8(psp), 0xCD);
  EXPECT_EQ(m.read8(psp + 1), 0x20);
  EXPECT_EQ(m.read16(psp + 2), 0xA000);
  EXPECT_EQ(m.read8(psp + 0x80), 0);
  uint16_t env = m.read16(psp + 0x2C);
  EXPECT_EQ(env, map::kEnvironmentSegment);
  // Each variable ends in a zero and one more zero closes the list; then come a word of 1 and the
  // program's path. The length is given because the text contains zeros: 22 + 21 + 1 + 2 + 11 =
  // 57.
  std::string expected = std::string("BLASTER=A220 I5 D1 T4\0ULTRASND=240,3,3,7,7\0\0\x01\0C:\\QV.EXE\0", 57);
  EXPECT_EQ(get_bytes(env, 0, uint16_t(expected.size())), expected);
}

TEST_F(DosTest, AnEmptyEnvironmentStillEnds) {
  // With no variables, two zeros still precede the word of 1. The length of 14 leaves out the
  // path's own terminator.
  std::string expected("\0\0\x01\0C:\\QV.EXE\0", 14);
  EXPECT_EQ(get_bytes(map::kEnvironmentSegment, 0, 14), expected);
}

TEST_F(DosTest, ExitCodesReachTheRunner) {
  // The exit call must not come back: if it did, run would see the lambda's 0 instead of 3. The
  // second case likewise returns 7 where INT 20h must give 0.
  EXPECT_EQ(pc_->run([&] {
    Regs r{};
    r.h.ah = 0x4C;
    r.h.al = 3;
    dos(r);
    return 0;
  }),
            3);
  EXPECT_EQ(pc_->run([&] {
    Regs r{};
    pc_->cpu().software_interrupt(0x20, r);
    return 7;
  }),
            0);
}

TEST_F(DosTest, VectorsVersionAndUnknownFunctions) {
  Regs set{};
  set.h.ah = 0x25;
  set.h.al = 0x1B;
  set.x.ds = 0x1234;
  set.x.dx = 0x5678;
  dos(set);
  // 25h took the vector from DS:DX; 35h hands it back in ES:BX.
  Regs get = dos(0x35, 0x1B);
  EXPECT_EQ(get.x.es, 0x1234);
  EXPECT_EQ(get.x.bx, 0x5678);
  EXPECT_EQ(dos(0x30).h.al, 5);
  Regs unknown = dos(0x99);
  EXPECT_TRUE(carry(unknown));
  // Error 1 is invalid function.
  EXPECT_EQ(unknown.x.ax, 1);
}

TEST_F(DosTest, EachCallCostsMachineTime) {
  Nanos before = pc_->clock().now();
  dos(0x30);
  EXPECT_GT(pc_->clock().now(), before);
}

}  // namespace
}  // namespace machine
