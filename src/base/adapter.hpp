// What every C-ABI adapter shares: the sizes of the call read once, with the views of the interface's
// array shapes, and the opening that refuses a call or sizes its scratch.
#pragma once

#include <cstdint>

#include "base/boundary.hpp"
#include "base/call_lock.hpp"
#include "base/views.hpp"
#include "mvmix.h"

namespace mvmix {

// The sizes of one call: the caller's n, p and g as given (for the statuses and the criteria that
// read them), the extents they give the arrays (each clamped at 0), and the leading dimension of the
// arrays with a row per observation (at least 1, so that a view of zero rows is still well formed).
// A routine that takes no n (or no p, no g) passes 0 for it.
struct Dims {
    std::int32_t n_given, p_given, g_given;
    index_t n, p, g;
    index_t ld;

    Dims(std::int32_t n_in, std::int32_t p_in, std::int32_t g_in)
        : n_given(n_in), p_given(p_in), g_given(g_in), n(n_in > 0 ? n_in : 0), p(p_in > 0 ? p_in : 0),
          g(g_in > 0 ? g_in : 0), ld(n > 0 ? n : 1) {}

    // x(n,p), tau(n,g), and any other array of n rows and the given number of columns.
    template <class T>
    Matrix<T> n_by(T* a, index_t cols) const {
        return Matrix<T>(a, n, cols, ld);
    }
    template <class T>
    Matrix<T> n_by_p(T* a) const {
        return n_by(a, p);
    }
    template <class T>
    Matrix<T> n_by_g(T* a) const {
        return n_by(a, g);
    }
    // mu(g,p).
    template <class T>
    Matrix<T> g_by_p(T* a) const {
        return Matrix<T>(a, g, p);
    }
    // sigma(g,p,p), sigmainv(g,p,p).
    template <class T>
    Cube<T> g_by_p_by_p(T* a) const {
        return Cube<T>(a, g, p);
    }
};

// How the opening of a call ended.
enum class Opening {
    run,        // accepted and the scratch exists
    refused,    // g of 0 or less, or another of the routine's refusals: nothing done
    no_memory,  // the scratch could not be sized or allocated: nothing written
};

// Refuses the call unless accepted, then sizes its scratch with allocate() under guarded.
template <class Allocate>
Opening open_call(bool accepted, Allocate&& allocate) noexcept {
    if (!accepted) return Opening::refused;
    return guarded(allocate) ? Opening::run : Opening::no_memory;
}

// The usual opening of a routine with a status: a refused call and a call without scratch both set
// ier = 1 and do nothing else. Returns whether the core may run.
template <class Allocate>
bool open_call(bool accepted, std::int32_t* ier, Allocate&& allocate) noexcept {
    if (open_call(accepted, allocate) == Opening::run) return true;
    *ier = MVMIX_ERR_ARGUMENT;
    return false;
}

}  // namespace mvmix
