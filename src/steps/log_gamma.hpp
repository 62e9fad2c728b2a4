// The logarithm of the gamma function, for the normalising constant of t components.
#pragma once

namespace mvmix {

// log_gamma: log(Gamma(xx)) for xx > 0 by the six-term Lanczos series, evaluated in a fixed order
// (the series' terms added from the first, then its log added to the leading term).
//   xx  [in]  the argument, positive where the library calls it; for any other value the result is
//             whatever the same formula gives.
// Pure: no context, no status, no side effect. The exported gammln_ is its adapter.
double log_gamma(double xx);

}  // namespace mvmix
