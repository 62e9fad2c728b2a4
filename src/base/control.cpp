#include "base/control.hpp"

// The control block: 44 slots, all 0 at load.
extern "C" {
MVMIX_API std::int32_t store2_[44] = {};
}
