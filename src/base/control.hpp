// The one place that knows the control block. Only the adapters of the exported routines use it:
// they read a call's settings from it, write back what the call changes, and select the message
// unit, which the writer of the messages reads when a record goes out.
#pragma once

#include <cstdint>

#include "base/settings.hpp"
#include "mvmix.h"

namespace mvmix {

struct Control {
    static constexpr int kSlots = 44;
    static bool valid_slot(std::int32_t k) { return k >= 1 && k <= kSlots; }
    static std::int32_t& slot(int k) { return store2_[k - 1]; }

    // Slot 6 exactly 1: the E-step stores every component density.
    static bool store_densities() { return slot(MVMIX_SLOT_DENSITIES) == 1; }
    // Slot 7 of 1 or more: t components.
    static bool t_components() { return slot(MVMIX_SLOT_T) >= 1; }
    // Slot 8 equal to 4 (with partial classification on): estimates use the classified rows only.
    static bool labelled_only() { return slot(MVMIX_SLOT_KNOWN_MODE) == 4; }
    // Slot 9 equal to 1: second tolerance pair, final pass allowed.
    static bool second_pair() { return slot(MVMIX_SLOT_TOLPAIR) == 1; }
    static void set_tolerance_pair(std::int32_t v) { slot(MVMIX_SLOT_TOLPAIR) = v; }
    // Slot 11 equal to 0: fit_ lists a repaired grouping.
    static bool list_repairs() { return slot(MVMIX_SLOT_NO_LISTING) == 0; }
    // Slot 12: partial classification. The E-step tests >= 1, the estimates and the loop > 0 (the
    // same for integers).
    static bool partial() { return slot(MVMIX_SLOT_PARTIAL) > 0; }
    static void set_partial(std::int32_t v) { slot(MVMIX_SLOT_PARTIAL) = v; }
    // Slot 21 below 0: the Aitken rule.
    static bool aitken() { return slot(MVMIX_SLOT_AITKEN) < 0; }
    // Slot 41: message unit.
    static std::int32_t message_unit() { return slot(MVMIX_SLOT_UNIT); }
    static void set_message_unit(std::int32_t v) { slot(MVMIX_SLOT_UNIT) = v; }
    static void set_inverted() { slot(MVMIX_SLOT_INVERTED) = 1; }

    // The settings of a call as the block holds them now.
    static Settings settings() {
        return Settings{.store_densities = store_densities(),
                        .t = t_components(),
                        .labelled_only = labelled_only(),
                        .second_pair = second_pair(),
                        .list_repairs = list_repairs(),
                        .partial = partial(),
                        .aitken = aitken()};
    }
    // Writes back what a call changed.
    static void apply(const SlotChanges& c) {
        if (c.tolerance_pair != 0) set_tolerance_pair(c.tolerance_pair);
        if (c.partial >= 0) set_partial(c.partial);
    }

    // The main entry's settings: slots 1..40 cleared, then 8 = 2, 4 = 2, 22 = 1.
    static void reset_for_main_entry() {
        for (int k = 1; k <= 40; ++k) slot(k) = 0;
        slot(MVMIX_SLOT_KNOWN_MODE) = 2;
        slot(MVMIX_SLOT_MAIN_4) = 2;
        slot(MVMIX_SLOT_MAIN_22) = 1;
    }
};

}  // namespace mvmix
