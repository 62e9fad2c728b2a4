// libFuzzer harness of the fitting workflow: mvfit_, mvpredict_, mvselect_, mvnotes_, mvdefaults_.
// Differential, like the steps, loop and drivers harnesses: every input runs under the scalar kernels
// and under the fastest ones, and every recorded output must agree bit for bit.
// The inputs are decoded and checked by fit_input.hpp.
#include "fit_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return mvmix_fuzz::RunFitInput(data, size);
}
