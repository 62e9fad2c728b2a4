// libFuzzer harness of the entry points and the random-start fit: zorna_, foooo_, fit_, check_, swap_.
// Differential: every input runs under the scalar and the fastest kernels, with the same outputs.
// The inputs are decoded and checked by drivers_input.hpp.
#include "drivers_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return mvmix_fuzz::RunDriversInput(data, size);
}
