// State of the detection driver, kept between calls as the original kept it.
#pragma once

#include <cstdint>

extern uint8_t detected_kind;  // 0 none, 1 SB, 2 SB Pro, 3 UltraSound, 4 PAS, 5 SB16
extern uint16_t detected_port;
extern volatile uint8_t detected_irq;
extern uint8_t detected_dma;

// Back to the start-of-program state (for a second magazine run in one process).
void reset_detection_state();
