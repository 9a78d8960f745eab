// The Sound Blaster / Sound Blaster Pro back end: the DSP, its mixer, the
// 8237 channel that cycles through the mix ring, and the card interrupt.
#pragma once

#include <cstdint>

constexpr uint16_t kMinSbRateHz = 10000;
constexpr uint16_t kMaxSbRateHz = 22222;

// Settings taken by init.
extern uint16_t sb_port;
extern uint8_t sb_dma;          // 0..7; only 0..3 can play here
extern uint8_t sb_irq;          // 0..15
extern uint16_t sb_rate_hz;
extern uint8_t sb_pro;          // 1 = stereo output
// Card state.
extern uint8_t dsp_major;       // read at every reset; 1 before the first
extern uint8_t sb_stereo;       // set by the mixer set-up in sb_reset_card
extern uint8_t time_constant;

// Each returns the failure flag (0 done, 1 failed).
uint16_t sb_play();
void sb_stop();
void sb_release();
void sb_silence();
uint16_t sb_reset_card();
void sb_set_rate(uint16_t rate_hz);

// For the mixer: the channel's current address (the next byte the card
// fetches), and the start of the card's reading once the ring is primed.
uint16_t sb_dma_position();
void sb_start_transfer();

void sb_card_handler();
