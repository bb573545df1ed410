#pragma once

#include <cstdint>

namespace publiclib {

// Uniform, unpredictable from outside the process, and safe on any thread.
uint32_t RandomWord();
// Uniform in [0, bound); the bound is above 0.
uint32_t RandomBelow(uint32_t bound);

}  // namespace publiclib
