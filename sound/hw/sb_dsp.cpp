// DSP and mixer-chip access of the Sound Blaster family, and the timer wait.
#include "sound/hw/sb_dsp.h"

#include "platform/platform.h"

namespace {

constexpr uint32_t kUnitPolls = 500000;
constexpr uint16_t kUnitCount = 0x4A9;  // 1,193 timer counts
constexpr uint16_t kPitChannel0 = 0x40;

uint16_t timer_count() {
  uint8_t low = inportb(kPitChannel0);
  uint8_t high = inportb(kPitChannel0);
  return uint16_t(low | (high << 8));
}

}  // namespace

void dsp_write(uint16_t port, uint8_t value, uint32_t polls) {
  // A DSP that never clears busy still gets the byte after the last poll.
  for (uint32_t i = 0; i < polls; ++i)
    if (!(inportb(uint16_t(port + kDspWrite)) & kDspBusy)) break;
  outportb(uint16_t(port + kDspWrite), value);
}

void dsp_reset_line(uint16_t port, uint8_t level) { outportb(uint16_t(port + kDspReset), level); }

bool dsp_data_waiting(uint16_t port) { return (inportb(uint16_t(port + kDspReadStatus)) & kDspDataWaiting) != 0; }

uint8_t dsp_read_data(uint16_t port) { return inportb(uint16_t(port + kDspReadData)); }

void sb_mixer_write(uint16_t port, uint8_t index, uint8_t value) {
  outportb(uint16_t(port + kSbMixerIndex), index);
  outportb(uint16_t(port + kSbMixerData), value);
}

uint8_t sb_mixer_read(uint16_t port, uint8_t index) {
  outportb(uint16_t(port + kSbMixerIndex), index);
  return inportb(uint16_t(port + kSbMixerData));
}

void wait_units(uint16_t units) {
  for (uint16_t u = 0; u < units; ++u) {
    uint16_t start = timer_count();
    // while (polls < kUnitPolls && uint16_t(start - timer_count()) < kUnitCount) ++polls;
    uint32_t polls = timer_poll(start, kUnitCount, kUnitPolls);
    // A timer that did not count through one unit will not count through
    // the rest (a port set in qv3.cfg can land on the timer's own): without
    // this, a reset would stall for minutes.
    if (polls == kUnitPolls) return;
  }
}
