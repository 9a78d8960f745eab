// The mix ring that a software mixer fills and the card plays by
// auto-initialising DMA, shared by every mixer: the mix block (one DOS block
// holding the ring region and the mixer's volume tables, placed so that the
// ring cannot cross a 64 KiB DMA page), the ring variables, how much a tick
// must mix, the wrap of what ran past the ring's end, and the start of the
// card once the ring is primed. A mixer reads ring_amount_due(), writes from
// write_pos, sets mix_end and calls ring_finish_mix(); it never names a card.
#pragma once

#include <cstdint>

// Offsets within mix_block unless stated.
extern uint16_t mix_block;      // segment, 0 when not held
extern uint16_t volume_tables;  // offset of the mixer's table rows
extern uint16_t ring_start;
extern uint16_t ring_length;    // bytes the DMA controller cycles through
extern uint16_t write_pos;      // where the next mixed data goes
extern uint16_t mix_end;        // just after the latest mix
extern uint16_t ring_phys_low;  // the address programmed into the DMA controller (a word address on 5-7)
extern uint16_t region_limit;   // no mix writes past ring_start + region_limit
extern uint16_t tick_bytes;     // one tick of output
extern uint16_t lead_bytes;     // how far ahead of the DMA position the ring is kept
extern uint8_t ring_dma_words;  // 1: the DMA position counts words (channels 5-7)

// How a mixer lays out its block. The ring region starts at 0 and the tables
// follow it, unless the block's segment modulo 1000h is move_from or more:
// then the tables go to 0 and the ring to moved_ring_start.
struct MixBlockLayout {
  uint16_t paragraphs;
  uint16_t region_bytes;
  uint16_t move_from;
  uint16_t moved_ring_start;
};

// Takes the block from DOS (once; kept until free_mix_block) and places the
// ring. False when DOS has no room.
bool allocate_mix_block(const MixBlockLayout& layout);
void free_mix_block();
// The ring as a freshly loaded program has it: no block (a block of a
// machine that is gone is not freed, only forgotten), all variables 0.
void reset_mix_ring();

// Ring sizes from the bytes of one tick: lead_bytes = 4 ticks;
// write_pos = mix_end = ring_start.
void ring_setup(uint16_t tick_length, uint16_t ring_bytes);

// One tick's worth while the ring is primed (the card not yet reading),
// else up to lead_bytes ahead of the DMA position; never past region_limit.
uint16_t ring_amount_due();

// After a mix that ended at mix_end: what ran past the ring's end is copied
// to its start and write_pos moves on; on the first tick after priming the
// card's transfer is started.
void ring_finish_mix();
