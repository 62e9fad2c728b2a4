// C-ABI adapters of the slot accessors, for hosts that cannot reach a data symbol, and of the worker
// thread count.
#include "base/adapter.hpp"
#include "base/control.hpp"
#include "base/threads.hpp"

using namespace mvmix;

extern "C" {

MVMIX_API void getslot_(const std::int32_t* slot, std::int32_t* value) noexcept {
    const CallLock lock;
    const std::int32_t k = *slot;
    if (Control::valid_slot(k)) *value = Control::slot(k);
}

MVMIX_API void setslot_(const std::int32_t* slot, const std::int32_t* value) noexcept {
    const CallLock lock;
    const std::int32_t k = *slot;
    if (Control::valid_slot(k)) Control::slot(k) = *value;
}

MVMIX_API void setthreads_(const std::int32_t* nthreads) noexcept {
    const CallLock lock;
    set_worker_threads(*nthreads);
}

}  // extern "C"
