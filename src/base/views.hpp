// Non-owning, 1-based views over the caller's column-major arrays.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace mvmix {

using index_t = std::ptrdiff_t;

// v(i), i = 1..n.
template <class T>
class Vector {
public:
    Vector(T* data, index_t n) : data_(data), n_(n) {}
    T& operator()(index_t i) const {
        assert(i >= 1 && i <= n_);
        return data_[i - 1];
    }
    T* data() const { return data_; }
    index_t size() const { return n_; }

private:
    T* data_;
    index_t n_;
};

// M(i, j), i = 1..rows, j = 1..cols, stored column by column with leading dimension ld (>= rows).
template <class T>
class Matrix {
public:
    Matrix(T* data, index_t rows, index_t cols) : Matrix(data, rows, cols, rows) {}
    Matrix(T* data, index_t rows, index_t cols, index_t ld) : data_(data), rows_(rows), cols_(cols), ld_(ld) {}
    T& operator()(index_t i, index_t j) const {
        assert(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
        return data_[(i - 1) + (j - 1) * ld_];
    }
    // Start of column j (1-based), for loops that walk a column. A host may pass a null pointer for
    // an array of zero extent, and no offset is ever applied to it.
    T* column(index_t j) const { return data_ ? data_ + (j - 1) * ld_ : data_; }
    T* data() const { return data_; }
    index_t rows() const { return rows_; }
    index_t cols() const { return cols_; }
    index_t ld() const { return ld_; }

private:
    T* data_;
    index_t rows_, cols_, ld_;
};

// S(k, r, c): component k = 1..g, row r and column c = 1..p; the component index runs fastest, as in
// the interface arrays sigma(g,p,p). The leading dimension ld may exceed the number of components
// addressed (a single matrix of a g-component array).
template <class T>
class Cube {
public:
    Cube(T* data, index_t g, index_t p) : Cube(data, g, p, g) {}
    Cube(T* data, index_t g, index_t p, index_t ld) : data_(data), g_(g), p_(p), ld_(ld) {}
    T& operator()(index_t k, index_t r, index_t c) const {
        assert(k >= 1 && k <= g_ && r >= 1 && r <= p_ && c >= 1 && c <= p_);
        return data_[(k - 1) + (r - 1) * ld_ + (c - 1) * ld_ * p_];
    }
    T* data() const { return data_; }
    index_t components() const { return g_; }
    index_t order() const { return p_; }
    index_t ld() const { return ld_; }

private:
    T* data_;
    index_t g_, p_, ld_;
};

// Packed symmetric or upper-triangular matrix of order m: element (r, c), r <= c, at position
// pos(r, c) = c(c-1)/2 + r, that is column by column through the upper triangle:
//
//     c:  1  2  3  4
//   r=1   1  2  4  7
//   r=2      3  5  8
//   r=3         6  9
//   r=4           10
//
// The diagonal element (c, c) sits at c(c+1)/2.
inline index_t packed_pos(index_t r, index_t c) { return c * (c - 1) / 2 + r; }
inline index_t packed_size(index_t m) { return m > 0 ? m * (m + 1) / 2 : 0; }

template <class T>
class PackedSym {
public:
    PackedSym(T* data, index_t m) : data_(data), m_(m) {}
    T& operator()(index_t r, index_t c) const {
        assert(r >= 1 && r <= c && c <= m_);
        return data_[packed_pos(r, c) - 1];
    }
    // Flat 1-based position, for the walks of the factorisation and the inverse.
    T& at(index_t pos) const {
        assert(pos >= 1 && pos <= packed_size(m_));
        return data_[pos - 1];
    }
    T* data() const { return data_; }
    index_t order() const { return m_; }

private:
    T* data_;
    index_t m_;
};

}  // namespace mvmix
