// libFuzzer harness of the matrix kernels and the criteria: chola_, syminv_, gdet_, invrt_, criteria_.
// The inputs are decoded and checked by kernels_input.hpp.
#include "kernels_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return mvmix_fuzz::RunKernelsInput(data, size);
}
