// The detection driver: finds a supported card and its port, IRQ and DMA
// channel from the environment, then by probing the hardware, and fills the
// set-up record with what it found and the defaults of an automatic set-up.
#include <cstring>
#include <string>

#include "platform/dos_lib.h"
#include "platform/platform.h"
#include "sound/hw/dma_ring.h"
#include "sound/hw/irq_lines.h"
#include "sound/hw/sb_dsp.h"
#include "sound/setup/detect.h"
#include "sound/setup/driver.h"

uint8_t detected_kind = 0;
uint16_t detected_port = 0;
// Doubles as the flag that a probe interrupt arrived (0 = none yet); written
// by the probe handlers, hence volatile.
volatile uint8_t detected_irq = 0;
uint8_t detected_dma = 0;

namespace {

// ---- environment ----

// Copies the value of NAME from the environment block into value, all of
// it however long. The name matches exactly, case and all.
bool find_env_var(const char* name, std::string& value) {
  Regs r{};
  r.h.ah = 0x62;
  intdos(&r, &r);
  uint16_t env_segment = peekw(MK_FP(r.x.bx, 0x2C));
  FarPtr p = MK_FP(env_segment, 0);
  size_t name_length = std::strlen(name);
  // The block is at most 32 KiB; stop there even if it lacks its end mark.
  while (p.off < 0x8000 && peekb(p) != 0) {
    size_t i = 0;
    while (i < name_length && peekb(p + int(i)) == uint8_t(name[i])) ++i;
    bool match = i == name_length && peekb(p + int(i)) == '=';
    if (match) {
      value.clear();
      for (FarPtr v = p + int(i + 1); v.off < 0x8000 && peekb(v) != 0; v += 1) value += char(peekb(v));
      return true;
    }
    while (p.off < 0x8000 && peekb(p) != 0) p += 1;
    p += 1;
  }
  return false;
}

// Reads one value starting at *pos; returns true when more may follow
// (the value ended at a blank or comma), false at the end of the string.
bool read_env_number(const char* s, int* pos, bool hex, uint16_t* out) {
  while (s[*pos] == ' ') ++*pos;
  uint32_t value = 0;
  while (s[*pos] != 0 && s[*pos] != ' ' && s[*pos] != ',') {
    char c = s[*pos];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = uint32_t(c - '0');
    } else if (hex) {
      // Letters of either case count (upper-case code + 9) mod 16: A-F are
      // 10-15 and other letters wrap, as the old readers did.
      char u = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
      digit = uint32_t(uint8_t(u) + 9) & 15;
    } else {
      // A stray character inside a decimal value is skipped.
      ++*pos;
      continue;
    }
    value = (value * (hex ? 16 : 10) + digit) & 0xFFFF;
    ++*pos;
  }
  *out = uint16_t(value);
  if (s[*pos] == 0) return false;
  ++*pos;
  return true;
}

// ---- Sound Blaster DSP ----

// Bounded, unlike the original's wait: a DSP that answered its reset and
// then stays busy must not hang the set-up.
constexpr uint32_t kProbeWritePolls = 65536;

void probe_write(uint16_t port, uint8_t value) { dsp_write(port, value, kProbeWritePolls); }

bool dsp_read(uint16_t port, uint8_t* value) {
  for (int i = 0; i < 1000; ++i) {
    if (dsp_data_waiting(port)) {
      *value = dsp_read_data(port);
      return true;
    }
  }
  return false;
}

// The reset line held high for five reads of the reset port.
void probe_reset_pulse(uint16_t port) {
  dsp_reset_line(port, 1);
  for (int i = 0; i < 5; ++i) inportb(uint16_t(port + kDspReset));
  dsp_reset_line(port, 0);
}

bool dsp_reset(uint16_t port) {
  probe_reset_pulse(port);
  bool ready = false;
  for (int i = 0; i < 1000 && !ready; ++i) ready = dsp_data_waiting(port);
  // The reset ends with a read of the data port even when the status bit
  // never came; only the two together mean a DSP.
  uint8_t v = dsp_read_data(port);
  return ready && v == kDspReady;
}

uint16_t read_dsp_version(uint16_t port) {
  for (int attempt = 0; attempt < 9; ++attempt) {
    probe_write(port, DSP_VERSION);
    uint8_t major = 0, minor = 0;
    if (!dsp_read(port, &major)) continue;
    if (!dsp_read(port, &minor)) continue;
    return uint16_t(major * 256 + minor);
  }
  return 0;
}

const uint16_t kSbPorts[] = {0x220, 0x210, 0x230, 0x240, 0x250, 0x260};

bool find_dsp() {
  for (uint16_t p : kSbPorts) {
    if (dsp_reset(p)) {
      detected_port = p;
      return true;
    }
  }
  return false;
}

// ---- interrupt probes ----

void irq2_probe() {
  detected_irq = 2;
  end_of_interrupt(2);
}
void irq3_probe() {
  detected_irq = 3;
  end_of_interrupt(3);
}
void irq5_probe() {
  detected_irq = 5;
  end_of_interrupt(5);
}
void irq7_probe() {
  detected_irq = 7;
  end_of_interrupt(7);
}
void irq10_probe() {
  detected_irq = 10;
  end_of_interrupt(10);
}

// The page registers of the probe channels 0, 1 and 3. They read back on an
// AT, so the probes can leave them as they found them.
struct ProbePages {
  uint8_t page[3];
};
const uint8_t kProbePageChannels[3] = {0, 1, 3};

ProbePages save_probe_pages() {
  ProbePages saved;
  for (int i = 0; i < 3; ++i) saved.page[i] = inportb(dma_page_port(kProbePageChannels[i]));
  return saved;
}

void restore_probe_pages(const ProbePages& saved) {
  for (int i = 0; i < 3; ++i) outportb(dma_page_port(kProbePageChannels[i]), saved.page[i]);
}

void wait_for_probe_irq() {
  detected_irq = 0;
  for (long i = 0; i < 65535 && detected_irq == 0; ++i) spin_wait_hint();
}

// A single-cycle transfer of `length` bytes at address 0 on a first-controller
// channel, programmed in the probes' own order (the page before the address).
void arm_probe_channel(uint8_t channel, uint8_t length) {
  dma_mask(channel);
  outportb(kDma1FlipFlop, 0);
  outportb(kDma1Mode, uint8_t(kDmaSingleRead | channel));
  outportb(dma_page_port(channel), 0);
  outportb(dma_address_port(channel), 0);
  outportb(dma_address_port(channel), 0);
  outportb(dma_count_port(channel), length);
  outportb(dma_count_port(channel), 0x00);
  dma_unmask(channel);
}

// The DSP asked for a short 8-bit single-cycle output of `length` + 1 bytes
// at the slowest rate, speaker off.
void start_probe_output(uint16_t port, uint8_t length) {
  probe_write(port, DSP_TIME_CONSTANT);
  probe_write(port, DSP_SPEAKER_OFF);
  probe_write(port, DSP_SINGLE_CYCLE_8);
  probe_write(port, length);
  probe_write(port, 0x00);
}

// A DSP still waiting for the bytes of a transfer is ended by a reset; the
// status read acknowledges what it may have raised.
void end_probe_output(uint16_t port) {
  probe_reset_pulse(port);
  inportb(uint16_t(port + kDspReadStatus));
}

// Probes on the master leave only IRQ 2, 3, 5 and 7 open (and what was open
// among them), the slave only IRQ 10.
constexpr uint8_t kProbeMasterOpen = 0x53, kProbeSlaveOpen = 0xFB;

uint8_t find_irq_dma1(uint16_t port) {
  const uint8_t vectors[4] = {vector_of_irq(2), vector_of_irq(3), vector_of_irq(5), vector_of_irq(7)};
  const InterruptHandler handlers[4] = {irq2_probe, irq3_probe, irq5_probe, irq7_probe};
  FarPtr saved[4];
  for (int i = 0; i < 4; ++i) {
    saved[i] = dos_get_vector(vectors[i]);
    dos_set_vector(vectors[i], code_address(handlers[i]));
  }
  ProbePages pages = save_probe_pages();
  uint8_t mask = inportb(kPicMasterMask);
  outportb(kPicMasterMask, 0xFF);
  disable();
  outportb(kPicMasterMask, mask & kProbeMasterOpen);
  enable();

  arm_probe_channel(1, 0x01);
  start_probe_output(port, 0x01);
  wait_for_probe_irq();
  // Masked again whether or not the two bytes went: nothing else uses the
  // channel while the program runs, and a driver sets it up afresh.
  dma_mask(1);
  restore_probe_pages(pages);

  // A DSP on another channel is still waiting for its two bytes; the reset
  // ends that transfer as the modern probe's reset does.
  end_probe_output(port);
  outportb(kPicMasterMask, mask);
  enable();
  for (int i = 0; i < 4; ++i) dos_set_vector(vectors[i], saved[i]);
  return detected_irq;
}

uint8_t find_dma_irq(uint16_t port) {
  const uint8_t vectors[4] = {vector_of_irq(2), vector_of_irq(5), vector_of_irq(7), vector_of_irq(10)};
  const InterruptHandler handlers[4] = {irq2_probe, irq5_probe, irq7_probe, irq10_probe};
  FarPtr saved[4];
  for (int i = 0; i < 4; ++i) saved[i] = dos_get_vector(vectors[i]);
  ProbePages saved_pages = save_probe_pages();
  uint8_t mask1 = inportb(kPicMasterMask);
  uint8_t mask2 = inportb(kPicSlaveMask);
  outportb(kPicMasterMask, 0xFF);
  outportb(kPicSlaveMask, 0xFF);
  disable();
  for (int i = 0; i < 4; ++i) dos_set_vector(vectors[i], code_address(handlers[i]));
  outportb(kPicMasterMask, mask1 & kProbeMasterOpen);
  outportb(kPicSlaveMask, mask2 & kProbeSlaveOpen);
  enable();

  for (int i = 0; i < 1000; ++i) inportb(kPicMasterMask);
  dma_mask(0);
  dma_mask(1);
  dma_mask(3);

  start_probe_output(port, 0x0A);

  const uint8_t channels[3] = {1, 0, 3};
  bool found = false;
  for (uint8_t k : channels) {
    arm_probe_channel(k, 0x0A);
    wait_for_probe_irq();
    // Left masked: unmasked, the channel would stay armed at the vector
    // table after detection has finished.
    dma_mask(k);
    outportb(kDma1FlipFlop, 0);
    if (detected_irq != 0) {
      detected_dma = k;
      found = true;
      break;
    }
  }
  if (!found) {
    detected_dma = 0;
    detected_irq = 0;
  }

  end_probe_output(port);
  restore_probe_pages(saved_pages);
  for (int i = 0; i < 4; ++i) dos_set_vector(vectors[i], saved[i]);
  outportb(kPicMasterMask, mask1);
  outportb(kPicSlaveMask, mask2);
  enable();
  return detected_irq;
}

bool probe_sb_modern() {
  if (!find_dsp()) return false;
  uint16_t version = read_dsp_version(detected_port);
  if (version < 0x300) return false;
  detected_kind = version >= 0x400 ? 5 : 2;
  return find_dma_irq(detected_port) != 0;
}

bool probe_sb_classic() {
  if (!find_dsp()) return false;
  uint8_t irq = find_irq_dma1(detected_port);
  if (irq == 0) return false;
  detected_irq = irq;
  detected_dma = 1;
  return true;
}

// ---- UltraSound ----

void gus_select(uint16_t p, uint8_t reg) { outportb(p + 0x103, reg); }
void gus_write8(uint16_t p, uint8_t reg, uint8_t v) {
  gus_select(p, reg);
  outportb(p + 0x105, v);
}
void gus_write16(uint16_t p, uint8_t reg, uint16_t v) {
  gus_select(p, reg);
  outport(p + 0x104, v);
}
void gus_delay(uint16_t p) {
  for (int i = 0; i < 8; ++i) inportb(p);
}
void gus_dram_address(uint16_t p, uint16_t low) {
  gus_write16(p, 0x43, low);
  gus_write8(p, 0x44, 0);
}

bool gus_present_at(uint16_t p) {
  gus_write8(p, 0x4C, 0);
  gus_delay(p);
  gus_write8(p, 0x4C, 1);
  gus_delay(p);
  gus_write8(p, 0x41, 0);
  gus_write8(p, 0x45, 0);
  gus_write8(p, 0x49, 0);
  gus_write8(p, 0x0E, 0xD3);
  inportb(p + 6);
  gus_select(p, 0x41);
  inportb(p + 0x105);
  gus_select(p, 0x49);
  inportb(p + 0x105);
  gus_select(p, 0x8F);
  inportb(p + 0x105);
  gus_write8(p, 0x4C, 0x07);
  gus_dram_address(p, 0x0113);
  outportb(p + 0x107, 0xD4);
  gus_dram_address(p, 0x0012);
  outportb(p + 0x107, 0x53);
  gus_dram_address(p, 0x0113);
  uint8_t first = inportb(p + 0x107);
  gus_dram_address(p, 0x0012);
  uint8_t second = inportb(p + 0x107);
  return first == 0xD4 && second == 0x53;
}

uint16_t probe_gus(uint16_t port) {
  if (port != 0) return gus_present_at(port) ? port : 0;
  // The UltraSound scan starts at 210h, unlike the DSP's.
  const uint16_t scan[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260};
  for (uint16_t p : scan)
    if (gus_present_at(p)) return p;
  return 0;
}

// ---- Pro AudioSpectrum ----

bool probe_pas() {
  const uint16_t ports[] = {0x388, 0x384, 0x38C, 0x288, 0x280, 0x284, 0x28C};
  for (uint16_t p : ports) {
    detected_port = p;
    uint16_t x = p ^ 0x388;
    Regs r{};
    r.x.ax = 0xBC00;
    r.x.bx = 0x3F3F;
    int86(0x2F, &r, &r);
    if ((r.x.bx ^ r.x.cx ^ r.x.dx) != 0x4D56) continue;
    r = Regs{};
    r.x.ax = 0xBC04;
    int86(0x2F, &r, &r);
    detected_dma = r.h.bl;
    detected_irq = r.h.cl;
    uint16_t reg = uint16_t(0x0B8B ^ x);
    uint8_t v = inportb(reg);
    if (v == 0xFF) continue;
    outportb(reg, uint8_t(v ^ 0xE0));
    for (int i = 0; i < 4; ++i) inportb(kPicMasterMask);
    uint8_t w = inportb(reg);
    outportb(reg, v);
    if (w == v) return true;
  }
  return false;
}

// An IRQ of 0 is none; a line the machine needs itself (every driver's play
// refuses it) is not proposed either, so the probes look for the real one.
// The record says the system timer, so IRQ 8 is free.
bool validated() {
  return detected_port != 0 && detected_irq != 0 && !irq_reserved(detected_irq, false) && detected_dma != 0;
}

uint16_t detect(SoundConfig* record) {
  std::string text;
  bool found = false;
  bool have_ultrasnd = find_env_var("ULTRASND", text);
  const char* value = text.c_str();
  bool gus_done = false;
  if (have_ultrasnd) {
    detected_kind = 3;
    int pos = 0;
    uint16_t v = 0, ignored = 0;
    bool more = read_env_number(value, &pos, true, &v);
    detected_port = v;
    if (more) {
      more = read_env_number(value, &pos, false, &v);
      detected_dma = uint8_t(v);
    }
    if (more) more = read_env_number(value, &pos, false, &ignored);
    if (more) {
      more = read_env_number(value, &pos, false, &v);
      detected_irq = uint8_t(v);
    }
    // Fewer than five values: the variable is not trusted.
    if (more) {
      uint16_t port = probe_gus(detected_port);
      if (port != 0) {
        detected_port = port;
        gus_done = true;
      }
    }
  }
  bool sb_probe = false;
  if (!gus_done) {
    if (find_env_var("BLASTER", text)) {
      value = text.c_str();
      detected_kind = 1;
      int pos = 0;
      while (value[pos] != 0) {
        char c = value[pos];
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        ++pos;
        uint16_t v = 0;
        bool more = true;
        switch (c) {
          case 'A':
            more = read_env_number(value, &pos, true, &v);
            detected_port = v;
            break;
          case 'I':
            more = read_env_number(value, &pos, false, &v);
            detected_irq = uint8_t(v);
            break;
          case 'D':
            more = read_env_number(value, &pos, false, &v);
            detected_dma = uint8_t(v);
            break;
          case 'T':
            more = read_env_number(value, &pos, false, &v);
            if (v == 3)
              detected_kind = 2;
            else if (v >= 4)
              detected_kind = 5;
            break;
          default:
            break;
        }
        // A value that ran to the end of the string ends the walk.
        if (!more) break;
      }
      if (!validated()) sb_probe = true;
    } else {
      detected_kind = 3;
      detected_port = probe_gus(0);
      if (detected_port == 0) {
        detected_kind = 4;
        if (!probe_pas()) {
          detected_kind = 1;
          sb_probe = true;
        }
      }
    }
  }
  if (sb_probe) {
    found = probe_sb_modern() || probe_sb_classic();
    if (found) found = validated();
  } else {
    found = validated();
  }
  if (!found) detected_kind = 0;

  static const uint8_t kind_to_card[6] = {0, 1, 1, 4, 3, 2};
  uint8_t kind = detected_kind < 6 ? detected_kind : 0;
  record->port = detected_port;
  record->dma = detected_dma;
  record->irq = detected_irq;
  record->sample_rate = 22222;
  record->sb_pro = kind == 2 ? 1 : 0;
  record->system_compatibility = 1;
  record->start_position = 0;
  record->restart_position = 0;
  record->music_mode = 0;
  record->master_volume = 255;
  record->music_volume = 255;
  record->effects_volume = 255;
  return kind_to_card[kind];
}

}  // namespace

uint16_t detect_driver(uint16_t function, DriverRegs& regs) {
  (void)function;  // every call runs detection
  SoundConfig* record = driver_pointer<SoundConfig>(regs, regs.b);
  regs.a = detect(record);
  return regs.a == 0 ? 1 : 0;
}

void reset_detection_state() {
  detected_kind = 0;
  detected_port = 0;
  detected_irq = 0;
  detected_dma = 0;
}
