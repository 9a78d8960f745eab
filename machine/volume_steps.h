// Mixer chips of the period that step their volume in 2 dB units: level 31
// is 0 dB and each level below it 2 dB quieter, down to -62 dB at level 0.
#pragma once

#include <cstdint>

namespace machine {

// Gain of each level in 1/32768.
constexpr int32_t kTwoDbStepGain[32] = {
    26,   33,   41,   52,   65,   82,   104,  130,  164,  207,  260,   328,   413,   519,   654,   823,
    1036, 1305, 1642, 2068, 2603, 3277, 4125, 5193, 6538, 8231, 10362, 13045, 16423, 20675, 26029, 32768,
};

}  // namespace machine
