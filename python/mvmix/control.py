"""The control block store2_ as an object with named slots.

``mvmix.control`` reads and writes the library's exported ``store2_`` directly (through
``ctypes ... in_dll``): ``control[k]`` is slot k, 1 to 44, and the slots documented in mvmix.h also
have attribute names::

    mvmix.control.t = 1          # t components (store2_(7))
    mvmix.control[41] = 0        # messages to standard error
    mvmix.control.unit           # 0

Values are signed 32-bit integers. The block is process-wide: set slots only between calls.
"""

import ctypes
import numbers

from ._library import CALL_LOCK, library

__all__ = ["ControlBlock", "SLOTS", "control"]

NSLOTS = 44

# Attribute names of the slots documented in mvmix.h (MVMIX_SLOT_*).
SLOTS = {
    "inverted": 3,       # set to 1 by foooo_ after its initial inversion
    "main_4": 4,         # set to 2 by zorna_
    "densities": 6,      # 1: estep_ stores every component density in dens(., 1..g)
    "t": 7,              # 1 or more: t components with degrees of freedom dof
    "known_mode": 8,     # 4 (with partial > 0): estimates_ uses the classified observations only
    "tolpair": 9,        # 1: loop_ uses tolrec(3..4) and may run the final pass; else tolrec(1..2)
    "no_listing": 11,    # 0: fit_ lists a repaired grouping on the message unit
    "partial": 12,       # greater than 0: partial classification with known labels
    "keep_weights": 14,  # read by foooo_ (which sets the weights to 1.0 in every case)
    "aitken": 21,        # below 0: Aitken stopping rule and Aitken final log-likelihood
    "main_22": 22,       # set to 1 by zorna_
    "unit": 41,          # unit number of the diagnostic messages (0 standard error, 22 fort.22)
}


class ControlBlock:
    """View of ``store2_``: item access by slot number (1..44) and the named slots as attributes."""

    __slots__ = ()

    @staticmethod
    def _block():
        return (ctypes.c_int32 * NSLOTS).in_dll(library(), "store2_")

    @staticmethod
    def _index(slot):
        if isinstance(slot, bool) or not isinstance(slot, numbers.Integral):
            raise TypeError("control slot numbers are integers 1..44, got %r" % (slot,))
        if not 1 <= slot <= NSLOTS:
            raise IndexError("control slot %d is outside 1..44" % slot)
        return int(slot) - 1

    @staticmethod
    def _value(value):
        if isinstance(value, bool) or not isinstance(value, numbers.Integral):
            raise TypeError("control slots hold integers, got %r" % (value,))
        if not -2 ** 31 <= value <= 2 ** 31 - 1:
            raise ValueError("control slots hold 32-bit signed integers, got %d" % value)
        return int(value)

    def __getitem__(self, slot):
        i = self._index(slot)
        with CALL_LOCK:
            return self._block()[i]

    def __setitem__(self, slot, value):
        i, v = self._index(slot), self._value(value)
        with CALL_LOCK:
            self._block()[i] = v

    def __len__(self):
        return NSLOTS

    def __iter__(self):
        """The values of slots 1..44 in order."""
        return iter(self.values())

    def values(self):
        """The values of slots 1..44 as a list (list index k - 1 holds slot k)."""
        with CALL_LOCK:
            return list(self._block())

    def restore(self, values):
        """Write back the 44 values of an earlier ``values()``."""
        values = [self._value(v) for v in values]
        if len(values) != NSLOTS:
            raise ValueError("restore needs 44 values, got %d" % len(values))
        with CALL_LOCK:
            block = self._block()
            for i, v in enumerate(values):
                block[i] = v

    def __getattr__(self, name):
        slot = SLOTS.get(name)
        if slot is None:
            raise AttributeError("no control slot named %r (named slots: %s)"
                                 % (name, ", ".join(sorted(SLOTS))))
        return self[slot]

    def __setattr__(self, name, value):
        slot = SLOTS.get(name)
        if slot is None:
            raise AttributeError("no control slot named %r (named slots: %s)"
                                 % (name, ", ".join(sorted(SLOTS))))
        self[slot] = value

    def __dir__(self):
        return sorted(set(SLOTS) | {"values", "restore"})

    def __repr__(self):
        v = self.values()
        return "ControlBlock(%s)" % ", ".join("%d: %d" % (k + 1, x) for k, x in enumerate(v) if x)


control = ControlBlock()
