// The mix ring: block placement, the amount each tick mixes, the wrap, and
// starting the card once the ring is primed.
#include "sound/output/mix_ring.h"

#include "platform/platform.h"
#include "sound/output/mixing_driver.h"
#include "sound/player/play_state.h"

uint16_t mix_block = 0;
uint16_t volume_tables = 0;
uint16_t ring_start = 0;
uint16_t ring_length = 0;
uint16_t write_pos = 0;
uint16_t mix_end = 0;
uint16_t ring_phys_low = 0;
uint16_t region_limit = 0;
uint16_t tick_bytes = 0;
uint16_t lead_bytes = 0;
uint8_t ring_dma_words = 0;

bool allocate_mix_block(const MixBlockLayout& layout) {
  if (mix_block != 0) return true;
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = layout.paragraphs;
  intdos(&r, &r);
  if (r.x.flags & CARRY_FLAG) return false;
  mix_block = r.x.ax;
  region_limit = layout.region_bytes;
  // The ring must not cross a 64 KiB page, which the DMA controller cannot.
  if ((mix_block & 0x0FFF) >= layout.move_from) {
    volume_tables = 0;
    ring_start = layout.moved_ring_start;
  } else {
    ring_start = 0;
    volume_tables = layout.region_bytes;
  }
  write_pos = mix_end = ring_start;
  return true;
}

void free_mix_block() {
  if (mix_block == 0) return;
  Regs r{};
  r.h.ah = 0x49;
  r.x.es = mix_block;
  intdos(&r, &r);
  mix_block = 0;
}

void reset_mix_ring() {
  mix_block = volume_tables = 0;
  ring_start = ring_length = write_pos = mix_end = ring_phys_low = 0;
  region_limit = tick_bytes = lead_bytes = 0;
  ring_dma_words = 0;
}

void ring_setup(uint16_t tick_length, uint16_t ring_bytes) {
  tick_bytes = tick_length;
  ring_length = ring_bytes;
  lead_bytes = uint16_t(4 * tick_bytes);
  write_pos = mix_end = ring_start;
}

uint16_t ring_amount_due() {
  uint16_t written = uint16_t(write_pos - ring_start);
  uint32_t amount = tick_bytes;
  if (output_streaming() && ring_length != 0) {
    uint16_t played = uint16_t(mixing_dma_position() - ring_phys_low);
    if (ring_dma_words) played = uint16_t(played * 2);
    played &= 0xFFFE;
    uint32_t target = uint32_t(played) + lead_bytes;
    if (target >= ring_length) target -= ring_length;
    // A torn read of the address (low and high byte from different
    // moments) must not aim outside the ring.
    if (target >= ring_length) target %= ring_length;
    amount = target >= written ? target - written : target + ring_length - written;
  }
  if (written + amount > region_limit) amount = region_limit > written ? region_limit - written : 0;
  return uint16_t(amount);
}

void ring_finish_mix() {
  uint16_t ring_end = uint16_t(ring_start + ring_length);
  if (mix_end >= ring_end) {
    // What ran past the ring's end belongs at its start.
    uint16_t over = uint16_t(mix_end - ring_end);
    far_copy(MK_FP(mix_block, ring_start), MK_FP(mix_block, ring_end), uint16_t((over + 1) & ~1));
    write_pos = uint16_t(ring_start + over);
  } else {
    write_pos = mix_end;
  }
  if (play_state_start_running()) mixing_start_transfer();
}
