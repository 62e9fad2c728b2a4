// Slot accessors for hosts that cannot reach a data symbol.
#include "base/control.hpp"

extern "C" {

MVMIX_API void getslot_(const std::int32_t* slot, std::int32_t* value) noexcept {
    const std::int32_t k = *slot;
    if (k >= 1 && k <= 44) *value = mvmix::Control::slot(k);
}

MVMIX_API void setslot_(const std::int32_t* slot, const std::int32_t* value) noexcept {
    const std::int32_t k = *slot;
    if (k >= 1 && k <= 44) mvmix::Control::slot(k) = *value;
}

}  // extern "C"
