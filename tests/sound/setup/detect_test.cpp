// The detection driver against the virtual cards: what it reports for each
// card, from the installer's environment and by probing, how it reads odd
// BLASTER and ULTRASND strings, and what it leaves behind in the PC.
#include "sound/setup/detect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/sound_card.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "platform/runtime.h"
#include "sound/setup/driver.h"

namespace {

struct Detected {
  uint16_t card = 0xFFFF;
  uint16_t failed = 0xFFFF;
  SoundConfig record{};
};

// A PC with the card QV_SOUND names and the given DOS environment, as the
// program would find it at start.
class DetectPc {
 public:
  DetectPc(const char* qv_sound, std::vector<std::string> environment) {
    machine::MachineConfig config;
    config.environment = std::move(environment);
    pc_ = std::make_unique<machine::Machine>(config);
    std::string error;
    std::optional<SoundCardSetting> setting = parse_sound_setting(qv_sound, error);
    EXPECT_TRUE(setting) << qv_sound << ": " << error;
    if (setting) install_sound_card(*pc_, *setting);
    platform::attach(pc_.get());
    reset_detection_state();
  }
  ~DetectPc() { platform::attach(nullptr); }

  // One call of the detection driver through the call layer's routing.
  Detected detect() {
    Detected d;
    // Filled with a pattern so that a field detection forgets shows.
    std::memset(&d.record, 0xEE, sizeof d.record);
    int status = pc_->run([&] {
      d.failed = driver_call(CARD_NONE, DRV_DETECT, 0, 0, 0, 0, &d.record, &d.card, nullptr);
      return 0;
    });
    EXPECT_EQ(status, 0) << pc_->stop_message();
    return d;
  }

  machine::Machine& pc() { return *pc_; }

 private:
  std::unique_ptr<machine::Machine> pc_;
};

void expect_automatic_defaults(const SoundConfig& r, const std::string& what) {
  EXPECT_EQ(r.sample_rate, 22222) << what;
  EXPECT_EQ(r.system_compatibility, 1) << what;
  EXPECT_EQ(r.start_position, 0) << what;
  EXPECT_EQ(r.restart_position, 0) << what;
  EXPECT_EQ(r.music_mode, 0) << what;
  EXPECT_EQ(r.master_volume, 255) << what;
  EXPECT_EQ(r.music_volume, 255) << what;
  EXPECT_EQ(r.effects_volume, 255) << what;
}

struct CardCase {
  const char* qv_sound;
  std::vector<std::string> environment;
  uint16_t card;  // 0: nothing found
  uint16_t port;
  uint8_t irq;
  uint8_t dma;
  uint8_t sb_pro;
};

void check(const CardCase& c) {
  std::string what = std::string(c.qv_sound) + " env:";
  for (const std::string& e : c.environment) what += " [" + e.substr(0, 60) + (e.size() > 60 ? "...]" : "]");
  DetectPc pc(c.qv_sound, c.environment);
  Detected d = pc.detect();
  EXPECT_EQ(d.card, c.card) << what;
  EXPECT_EQ(d.failed, c.card == 0 ? 1 : 0) << what;
  EXPECT_EQ(d.record.port, c.port) << what;
  EXPECT_EQ(d.record.irq, c.irq) << what;
  EXPECT_EQ(d.record.dma, c.dma) << what;
  EXPECT_EQ(d.record.sb_pro, c.sb_pro) << what;
  expect_automatic_defaults(d.record, what);
}

// Each card with the variables its own installer writes, as the host puts
// them into the DOS environment when none of its own are set.
TEST(Detect, EveryCardFromItsInstallersEnvironment) {
  const char* const kinds[] = {"none", "sb", "sbpro", "sb16", "pas", "gus", "gusmax"};
  const CardCase expected[] = {
      {"none", {}, 0, 0x28C, 0, 0, 0},  // every probe failed; the PAS scan's last port stays
      {"sb", {}, 1, 0x220, 7, 1, 0},   {"sbpro", {}, 1, 0x220, 5, 1, 1}, {"sb16", {}, 2, 0x220, 5, 1, 0},
      {"pas", {}, 3, 0x388, 10, 5, 0}, {"gus", {}, 4, 0x240, 11, 1, 0},  {"gusmax", {}, 4, 0x240, 11, 1, 0},
  };
  for (int i = 0; i < 7; ++i) {
    std::string error;
    std::optional<SoundCardSetting> setting = parse_sound_setting(kinds[i], error);
    ASSERT_TRUE(setting) << error;
    CardCase c = expected[i];
    c.environment = sound_environment(*setting, nullptr, nullptr, nullptr);
    check(c);
  }
}

// No variables at all: the probes alone find the card, wherever it is
// jumpered, as far as the probes can reach.
TEST(Detect, EveryCardByProbing) {
  const CardCase cases[] = {
      {"none", {}, 0, 0x28C, 0, 0, 0},
      // A 2.01 DSP fails the modern probe on its version; the classic one
      // finds its IRQ on DMA 1.
      {"sb", {}, 1, 0x220, 7, 1, 0},
      {"sbpro", {}, 1, 0x220, 5, 1, 1},
      {"sb16", {}, 2, 0x220, 5, 1, 0},
      {"sb16,port=240,irq=10,dma=3", {}, 2, 0x240, 10, 3, 0},
      {"sbpro,port=260,irq=7,dma=3", {}, 1, 0x260, 7, 3, 1},
      // Found on DMA 0, which the validation counts as missing.
      {"sbpro,dma=0", {}, 0, 0x220, 5, 0, 0},
      {"sb,irq=3", {}, 1, 0x220, 3, 1, 0},
      // The classic probe listens only on DMA 1 and IRQs 2, 3, 5, 7.
      {"sb,dma=3", {}, 0, 0x220, 0, 0, 0},
      {"sb,irq=10", {}, 0, 0x220, 0, 0, 0},
      {"pas", {}, 3, 0x388, 10, 5, 0},
      {"pas,port=28C,irq=7,dma=3", {}, 3, 0x28C, 7, 3, 0},
      // Found by the scan, but with no variable nothing says its IRQ and DMA.
      {"gus", {}, 0, 0x240, 0, 0, 0},
  };
  for (const CardCase& c : cases) check(c);
}

TEST(Detect, EnvironmentCases) {
  const CardCase cases[] = {
      // Complete BLASTER values stand without any probing (no card here).
      {"none", {"BLASTER=A220 I5 D1 T3"}, 1, 0x220, 5, 1, 1},
      {"none", {"BLASTER=A220 I10 D1 H5 P330 T6"}, 2, 0x220, 10, 1, 0},
      {"none", {"BLASTER=A220 I5 D1"}, 1, 0x220, 5, 1, 0},
      {"none", {"BLASTER=A220 I5 D1 T4"}, 2, 0x220, 5, 1, 0},
      {"none", {"BLASTER=a220 i5 d1 t3"}, 1, 0x220, 5, 1, 1},
      // DMA 0 counts as missing: the probes run and find the real card.
      {"sb16,irq=7", {"BLASTER=A220 I5 D0"}, 2, 0x220, 7, 1, 0},
      {"none", {"BLASTER=A220 I5 D0"}, 0, 0x220, 5, 0, 0},
      // IRQ 0 or 1 (the timer and the keyboard; 16 and 17 are the same to the
      // drivers) counts as missing too: the probes look for the card's own.
      {"sbpro", {"BLASTER=A220 I1 D1 T3"}, 1, 0x220, 5, 1, 1},
      {"sb16", {"BLASTER=A220 I0 D1 T6"}, 2, 0x220, 5, 1, 0},
      {"sb16,irq=7", {"BLASTER=A220 I17 D1 T6"}, 2, 0x220, 7, 1, 0},
      {"none", {"BLASTER=A220 I1 D1 T3"}, 0, 0x220, 1, 1, 0},
      {"gus", {"ULTRASND=240,1,1,1,1"}, 0, 0x240, 1, 1, 0},
      // The record says the system timer, so IRQ 8 stays free for a card.
      {"none", {"BLASTER=A220 I8 D1 T6"}, 2, 0x220, 8, 1, 0},
      // A variable named in lower case is not the variable.
      {"none", {"blaster=A220 I5 D1 T3"}, 0, 0x28C, 0, 0, 0},
      {"none", {"BLASTERX=A220 I5 D1 T3"}, 0, 0x28C, 0, 0, 0},
      {"gus", {"ULTRASND=240,1,1,11,7"}, 4, 0x240, 11, 1, 0},
      {"gus,port=260,irq=5,dma=3", {"ULTRASND=260,3,3,5,5"}, 4, 0x260, 5, 3, 0},
      // Four values end the string: the variable is not used and BLASTER decides.
      {"none", {"ULTRASND=240,1,1,11", "BLASTER=A220 I5 D1 T6"}, 2, 0x220, 5, 1, 0},
      // No UltraSound at the port named: the values read stay and BLASTER completes them.
      {"none", {"ULTRASND=240,1,1,11,7", "BLASTER=A220 T6"}, 2, 0x220, 11, 1, 0},
      // Port 0 in the variable means a scan.
      {"gus", {"ULTRASND=0,1,1,11,7"}, 4, 0x240, 11, 1, 0},
      // The card is elsewhere: without BLASTER the scan finds it and the
      // variable's IRQ and DMA are kept.
      {"gus", {"ULTRASND=250,1,1,11,7"}, 4, 0x240, 11, 1, 0},
      // A Sound Blaster, with an UltraSound named that is not there.
      {"sbpro", {"ULTRASND=240,1,1,11,7"}, 1, 0x220, 5, 1, 1},
  };
  for (const CardCase& c : cases) check(c);
}

// Odd strings take the same paths as good ones: whatever they leave
// unset is probed for, and nothing reads past the value.
TEST(Detect, OddVariablesAreReadAsTheyStand) {
  const std::string junk(600, 'X');
  const CardCase cases[] = {
      {"none", {"BLASTER="}, 0, 0x000, 0, 0, 0},
      {"none", {"BLASTER=   "}, 0, 0x000, 0, 0, 0},
      // A value is read after skipping blanks, so a bare A takes the next word.
      {"none", {"BLASTER=A I5 D1"}, 0, 0x025, 0, 1, 0},
      {"none", {"BLASTER=A220 I D1"}, 0, 0x220, 1, 0, 0},
      {"none", {"BLASTER=A220 I5 D"}, 0, 0x220, 5, 0, 0},
      // Letters in a port count (upper-case code + 9) mod 16: Z is 3.
      {"none", {"BLASTER=A2Z0 I5 D1"}, 1, 0x230, 5, 1, 0},
      {"none", {"BLASTER=Aff0 I5 D1"}, 1, 0xFF0, 5, 1, 0},
      // A stray character inside a decimal value is passed over.
      {"none", {"BLASTER=A220 I5x D1"}, 1, 0x220, 5, 1, 0},
      // Too many digits: the value keeps its low 16 bits, the field its low 8.
      {"none", {"BLASTER=A12345 I99999 D257"}, 1, 0x2345, 0x9F, 1, 0},
      // Commas and several blanks separate values as well as one blank.
      {"none", {"BLASTER=A220,I5,D1,T3"}, 1, 0x220, 5, 1, 1},
      {"none", {"BLASTER=  A220    I5   D1  "}, 1, 0x220, 5, 1, 0},
      // Letters the reader does not know are skipped, and so is a bare T.
      {"none", {"BLASTER=Q9 A220 M0 I5 E620 D1 T"}, 1, 0x220, 5, 1, 0},
      // A value that runs to the end ends the walk.
      {"none", {"BLASTER=A220I5D1"}, 0, 0x25D1, 0, 0, 0},
      // Very long: the type at the far end is still read.
      {"none", {"BLASTER=A220 I5 D1 " + junk + " T6"}, 2, 0x220, 5, 1, 0},
      {"none", {"ULTRASND=,,,,", "BLASTER=A220 I5 D1"}, 1, 0x220, 5, 1, 0},
      {"gus", {"ULTRASND=240, 1, 1, 11, 7"}, 4, 0x240, 11, 1, 0},
      {"gus", {"ULTRASND=240 1 1 11 7"}, 4, 0x240, 11, 1, 0},
      {"gus", {"ULTRASND=240"}, 0, 0x240, 0, 0, 0},
      {"gus", {"ULTRASND=240,1,1,11,7," + junk}, 4, 0x240, 11, 1, 0},
      {"gus", {"ULTRASND=240,x1,1,1y1,7"}, 4, 0x240, 11, 1, 0},
  };
  for (const CardCase& c : cases) check(c);
}

// Detection state lives on between calls of one run, as in the original:
// a later call starts from what the first one found.
TEST(Detect, SecondCallStartsFromTheFirstCallsState) {
  DetectPc pc("gus", {"ULTRASND=240,1,1,11,7"});
  EXPECT_EQ(pc.detect().card, 4);
  Detected again = pc.detect();
  EXPECT_EQ(again.card, 4);
  EXPECT_EQ(again.record.irq, 11);
}

// A complete BLASTER is taken at its word: not one card port is read or
// written.
TEST(Detect, CompleteBlasterTouchesNoCardPort) {
  DetectPc pc("none", {"BLASTER=A220 I5 D1 T3"});
  int accesses = 0;
  machine::IoBus::Mapping spy;
  spy.read8 = [&](uint16_t) -> uint8_t {
    ++accesses;
    return 0xFF;
  };
  spy.write8 = [&](uint16_t, uint8_t) { ++accesses; };
  machine::IoBus::Handle handle = pc.pc().io().map(0x200, 0x200, spy);
  EXPECT_EQ(pc.detect().card, 1);
  EXPECT_EQ(accesses, 0);
}

// A DSP at 220h that logs every access, answering its reset or not. The log
// is run-length coded: "RE*1000" is a thousand reads of base+0Eh.
class LoggingDsp {
 public:
  LoggingDsp(machine::Machine& pc, bool answers_reset) : answers_reset_(answers_reset) {
    machine::IoBus::Mapping m;
    m.read8 = [this](uint16_t port) { return read(uint8_t(port - 0x220)); };
    m.write8 = [this](uint16_t port, uint8_t value) { write(uint8_t(port - 0x220), value); };
    handle_ = pc.io().map(0x220, 0x10, m);
  }
  std::string log() const {
    std::string out;
    for (size_t i = 0; i < entries_.size();) {
      size_t n = 1;
      while (i + n < entries_.size() && entries_[i + n] == entries_[i]) ++n;
      out += entries_[i];
      if (n > 1) out += '*' + std::to_string(n);
      out += ' ';
      i += n;
    }
    return out;
  }

 private:
  uint8_t read(uint8_t offset) {
    char e[8];
    std::snprintf(e, sizeof e, "R%X", offset);
    entries_.push_back(e);
    if (offset == 0x0E) return data_ready_ ? 0x80 : 0x00;
    if (offset == 0x0A) {
      uint8_t v = data_ready_ ? 0xAA : 0xFF;
      data_ready_ = false;
      return v;
    }
    return 0x00;  // the command port is never busy
  }
  void write(uint8_t offset, uint8_t value) {
    char e[8];
    std::snprintf(e, sizeof e, "W%X=%02X", offset, value);
    entries_.push_back(e);
    if (offset != 6) return;
    if (value == 1) in_reset_ = true;
    if (value == 0 && in_reset_) data_ready_ = answers_reset_;
    if (value == 0) in_reset_ = false;
  }

  bool answers_reset_;
  bool in_reset_ = false;
  bool data_ready_ = false;
  std::vector<std::string> entries_;
  machine::IoBus::Handle handle_;
};

// The DSP's side of the Sound Blaster probes, access by access. An
// incomplete BLASTER sends detection straight to them.
TEST(Detect, DspAccessesOfTheSoundBlasterProbes) {
  const std::string silent_reset = "W6=01 R6*5 W6=00 RE*1000 RA ";
  const std::string answered_reset = "W6=01 R6*5 W6=00 RE RA ";
  std::string version_attempts;
  for (int i = 0; i < 9; ++i) version_attempts += "RC WC=E1 RE*1000 ";
  struct Case {
    const char* what;
    bool answers_reset;
    std::string log;
  };
  const Case cases[] = {
      // The data port is read after the status polls run out as well.
      {"no answer to the reset", false, silent_reset + silent_reset},
      // Nine attempts at the version; then the DMA 1 probe's single-cycle
      // output of two bytes, and the reset that ends it.
      {"an answer to the reset only", true,
       answered_reset + version_attempts + answered_reset +
           "RC WC=40 RC WC=D3 RC WC=14 RC WC=01 RC WC=00 W6=01 R6*5 W6=00 RE "},
  };
  for (const Case& c : cases) {
    DetectPc pc("none", {"BLASTER=A220"});
    LoggingDsp dsp(pc.pc(), c.answers_reset);
    Detected d = pc.detect();
    EXPECT_EQ(d.card, 0) << c.what;
    EXPECT_EQ(dsp.log(), c.log) << c.what;
  }
}

struct PcState {
  std::vector<machine::FarAddress> vectors;
  uint8_t imr_master, imr_slave, isr_master, isr_slave;
  bool dma_masked[8];
  uint8_t dma_page[8];
  bool interrupts_enabled;
  bool operator==(const PcState& o) const {
    return vectors == o.vectors && imr_master == o.imr_master && imr_slave == o.imr_slave &&
           isr_master == o.isr_master && isr_slave == o.isr_slave &&
           std::equal(dma_masked, dma_masked + 8, o.dma_masked) && std::equal(dma_page, dma_page + 8, o.dma_page) &&
           interrupts_enabled == o.interrupts_enabled;
  }
};

PcState snapshot(machine::Machine& pc) {
  PcState s;
  for (uint8_t v : {0x0A, 0x0B, 0x0D, 0x0F, 0x72}) s.vectors.push_back(pc.cpu().vector(v));
  s.imr_master = pc.pic().imr(0);
  s.imr_slave = pc.pic().imr(1);
  s.isr_master = pc.pic().isr(0);
  s.isr_slave = pc.pic().isr(1);
  for (int ch = 0; ch < 8; ++ch) {
    s.dma_masked[ch] = pc.dma().masked(ch);
    s.dma_page[ch] = pc.dma().page(ch);
  }
  s.interrupts_enabled = pc.cpu().interrupts_enabled();
  return s;
}

std::string describe(const PcState& s) {
  char line[160];
  std::snprintf(line, sizeof line, "IMR %02X/%02X ISR %02X/%02X IF %d masks", s.imr_master, s.imr_slave, s.isr_master,
                s.isr_slave, s.interrupts_enabled);
  std::string out = line;
  for (bool m : s.dma_masked) out += m ? '1' : '0';
  out += " pages";
  for (uint8_t p : s.dma_page) out += ' ' + std::to_string(p);
  out += " vectors";
  for (const machine::FarAddress& v : s.vectors)
    out += ' ' + std::to_string(v.segment) + ':' + std::to_string(v.offset);
  return out;
}

// The interrupt probes borrow vectors, masks and DMA channels; whether a
// card answered or not, all of them are back as they were afterwards.
TEST(Detect, ProbesLeaveVectorsMasksAndDmaAsTheyWere) {
  const char* const cards[] = {"sb", "sbpro", "sb16,irq=10,dma=3", "sb,dma=3", "none"};
  for (const char* card : cards) {
    DetectPc pc(card, {});
    machine::Machine& m = pc.pc();
    // Settings a resident program might have made before the magazine ran.
    for (auto [port, value] :
         {std::pair<uint16_t, uint8_t>{0x21, 0xB8}, {0xA1, 0xEE}, {0x83, 0x12}, {0x87, 0x34}, {0x82, 0x56}})
      m.io().out8(port, value);
    PcState before = snapshot(m);
    pc.detect();
    PcState after = snapshot(m);
    EXPECT_TRUE(before == after) << card << "\nbefore " << describe(before) << "\nafter  " << describe(after);
  }
}

}  // namespace
