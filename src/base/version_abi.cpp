// C-ABI adapter of the version query: the numbers of the header the library was built from.
#include "base/adapter.hpp"

extern "C" {

MVMIX_API void mvversion_(std::int32_t* major, std::int32_t* minor, std::int32_t* patch) noexcept {
    const mvmix::CallLock lock;
    *major = MVMIX_VERSION_MAJOR;
    *minor = MVMIX_VERSION_MINOR;
    *patch = MVMIX_VERSION_PATCH;
}

}  // extern "C"
