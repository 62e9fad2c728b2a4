// The status argument ier: the named values of mvmix.h, and the one test that every caller makes.
#pragma once

#include <cstdint>

#include "mvmix.h"

namespace mvmix {

// A positive status is a failure: every caller stops the work in hand. 0 is success and a negative
// value a warning, after which the work goes on.
inline constexpr bool failed(std::int32_t ier) { return ier > MVMIX_OK; }

}  // namespace mvmix
