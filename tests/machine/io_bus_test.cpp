// The I/O bus: which device answers a port, and how word accesses split.
#include "machine/io_bus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace machine {
namespace {

// A device that answers every read with its own tag and logs every access.
struct Probe {
  uint8_t tag;
  // Not owned. Probes in one test share a log, which is how the order of accesses across devices
  // is seen.
  std::vector<std::string>* log;

  // The handlers capture this, so the probe must stay in place and outlive every mapping made from
  // it.
  IoBus::Mapping bytes() {
    IoBus::Mapping m;
    m.read8 = [this](uint16_t port) {
      note("r", port, 0);
      // Adding the port's low bit tells neighbouring ports apart: tag 20h answers 20h at port 308h
      // and 21h at 30Bh.
      return uint8_t(tag + (port & 1));
    };
    m.write8 = [this](uint16_t port, uint8_t v) { note("w", port, v); };
    return m;
  }
  void note(const char* what, uint16_t port, unsigned v) {
    char text[32];
    // The tag prints in decimal and the port and value in hex, so tag 10h reading port 220h logs
    // "16:r220=0". Reads always log 0 as the value.
    std::snprintf(text, sizeof text, "%u:%s%X=%X", tag, what, port, v);
    log->push_back(text);
  }
};

TEST(IoBus, UnmappedPortsFloatHighAndIgnoreWrites) {
  IoBus io;
  EXPECT_EQ(io.in8(0x123), 0xFF);
  EXPECT_EQ(io.in16(0x123), 0xFFFF);
  io.out8(0x123, 1);
  io.out16(0xFFFF, 1);  // the high half would be port 0: still nothing there
}

TEST(IoBus, LaterMappingWinsUntilReleased) {
  // Declared before the handles here and in the tests below, so it is destroyed after them.
  IoBus io;
  std::vector<std::string> log;
  Probe a{0x10, &log}, b{0x20, &log};
  IoBus::Handle ha = io.map(0x300, 16, a.bytes());
  {
    // Covers 308h to 30Bh inside the wider range. Leaving the block destroys hb, and the older
    // mapping answers there again.
    IoBus::Handle hb = io.map(0x308, 4, b.bytes());
    EXPECT_EQ(io.in8(0x300), 0x10);
    EXPECT_EQ(io.in8(0x308), 0x20);
    EXPECT_EQ(io.in8(0x30B), 0x21);
    EXPECT_EQ(io.in8(0x30C), 0x10);
  }
  EXPECT_EQ(io.in8(0x308), 0x10);
  ha.release();
  EXPECT_EQ(io.in8(0x300), 0xFF);
}

TEST(IoBus, ReleasingTheOlderMappingKeepsTheNewer) {
  IoBus io;
  std::vector<std::string> log;
  Probe a{0x10, &log}, b{0x20, &log};
  IoBus::Handle ha = io.map(0x300, 2, a.bytes());
  IoBus::Handle hb = io.map(0x300, 2, b.bytes());
  ha.release();
  EXPECT_EQ(io.in8(0x300), 0x20);
}

TEST(IoBus, NewestMappingWinsEvenInAReusedSlot) {
  IoBus io;
  std::vector<std::string> log;
  Probe a{0x10, &log}, b{0x20, &log}, c{0x30, &log}, d{0x40, &log};
  IoBus::Handle ha = io.map(0x220, 1, a.bytes());
  IoBus::Handle hb = io.map(0x220, 1, b.bytes());
  ha.release();
  IoBus::Handle hc = io.map(0x220, 1, c.bytes());  // takes the freed first slot
  IoBus::Handle hd = io.map(0x220, 1, d.bytes());
  hd.release();
  // c is newer than b although it sits in an earlier slot. Choosing by slot position instead of
  // age would give 20h here.
  EXPECT_EQ(io.in8(0x220), 0x30);
  hc.release();
  EXPECT_EQ(io.in8(0x220), 0x20);
}

TEST(IoBus, MovedHandleOwnsTheMapping) {
  IoBus io;
  std::vector<std::string> log;
  Probe a{0x10, &log};
  IoBus::Handle outer;
  {
    IoBus::Handle inner = io.map(0x40, 1, a.bytes());
    // inner is destroyed at the end of this block, and that must not release the mapping it has
    // handed over.
    outer = std::move(inner);
  }
  EXPECT_EQ(io.in8(0x40), 0x10);
  // Assigning an empty handle has to release the mapping the target held.
  outer = IoBus::Handle();
  EXPECT_EQ(io.in8(0x40), 0xFF);
}

TEST(IoBus, WordAccessSplitsLowPortFirstUnlessTheDeviceDecodesWords) {
  IoBus io;
  std::vector<std::string> log;
  Probe a{0x10, &log}, b{0x20, &log};
  IoBus::Handle ha = io.map(0x220, 1, a.bytes());
  IoBus::Handle hb = io.map(0x221, 1, b.bytes());
  // The low port supplies the low byte: 220h gives 10h, and 221h gives 20h + 1 = 21h, hence 2110h.
  EXPECT_EQ(io.in16(0x220), 0x2110);
  io.out16(0x220, 0xBEEF);
  EXPECT_EQ(log, (std::vector<std::string>{"16:r220=0", "32:r221=0", "16:w220=EF", "32:w221=BE"}));

  // The byte handlers stay in the mapping, so the empty log at the end shows that the word
  // handlers were preferred over them.
  IoBus::Mapping words = a.bytes();
  uint16_t written = 0;
  words.read16 = [](uint16_t) { return uint16_t(0x1234); };
  words.write16 = [&](uint16_t, uint16_t v) { written = v; };
  IoBus::Handle hw = io.map(0x240, 2, std::move(words));
  log.clear();
  EXPECT_EQ(io.in16(0x240), 0x1234);
  io.out16(0x240, 0xCAFE);
  EXPECT_EQ(written, 0xCAFE);
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace machine
