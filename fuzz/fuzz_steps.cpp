// libFuzzer harness of the EM steps: estep_, mstep_, lcal_, estimates_, capart_, gammln_.
// Differential: every input runs under the scalar and the fastest kernels, with the same outputs.
// The inputs are decoded and checked by steps_input.hpp.
#include "steps_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return mvmix_fuzz::RunStepsInput(data, size);
}
