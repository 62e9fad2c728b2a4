// The settings of a call: what the control block says to the routines below the exported ones. The
// adapters of the exported routines read them from the block once (Control::settings) and pass them
// down as arguments; the cores never read the block.
#pragma once

#include <cstdint>

namespace mvmix {

struct Settings {
    bool store_densities = false;  // the E-step stores every component density (slot 6 exactly 1)
    bool t = false;                // t components (slot 7 of 1 or more)
    bool labelled_only = false;    // with partial: estimates use the classified rows only (slot 8 is 4)
    bool second_pair = false;      // the loop's second tolerance pair and final pass (slot 9 is 1)
    bool list_repairs = false;     // a start lists a repaired grouping (slot 11 is 0)
    bool partial = false;          // partial classification with known labels (slot 12 above 0)
    bool aitken = false;           // the Aitken rule (slot 21 below 0)
};

// The slots a call changes in the block, recorded by the cores and written back by the adapters
// once the core has returned: the tolerance pair a start (2) or a single-component run (1) selects
// for its loop, and the partial classification that the loop's final pass turns off (0) and, once
// the pass has run through, on again (1).
struct SlotChanges {
    std::int32_t tolerance_pair = 0;  // 0: left as it was
    std::int32_t partial = -1;        // -1: left as it was
};

}  // namespace mvmix
