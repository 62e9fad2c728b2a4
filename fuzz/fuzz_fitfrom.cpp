// libFuzzer harness of mvfitfrom_: the fit from a given grouping, posteriors or parameters, and its
// interruption by a progress function. Differential, like the other harnesses.
// The inputs are decoded and checked by fitfrom_input.hpp.
#include "fitfrom_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return mvmix_fuzz::RunFitFromInput(data, size);
}
