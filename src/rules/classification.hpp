// The rule of the hard classification, shared by the classification and its threaded form.
#pragma once

namespace mvmix {

// 1e-4 rounded to single precision: a posterior row summing to less is in no component.
inline constexpr double kRowSumThreshold = 9.999999747378752e-05;

}  // namespace mvmix
