// libFuzzer harness of the EM loop and the fit runner: loop_, nmm_.
// Differential: every input runs under the scalar and the fastest kernels, with the same outputs.
// The inputs are decoded and checked by loop_input.hpp.
#include "loop_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return mvmix_fuzz::RunLoopInput(data, size);
}
