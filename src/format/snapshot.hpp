// The numbers of a NumPy array, copied out through the buffer protocol.
#pragma once

#include "core/ref.hpp"

#include <cstdint>

namespace kestrava {

// A copy of the elements of an exact numpy.ndarray of a plain numeric dtype,
// taken at the moment its tolist() would have been called, so later changes
// to the array cannot show. Each element is kept as the host scalar tolist()
// would give: a float, an int or a bool.
class Snapshot {
public:
    enum class Kind : unsigned char { Float, Signed, Unsigned, Bool };

    Snapshot() noexcept = default;
    ~Snapshot() {
        if (cells_ != small_) PyMem_RawFree(cells_);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // Copies `array` when it has `ndim` dimensions, a dtype read natively and
    // a size that can be copied; false (no exception) when it does not apply.
    bool take(PyObject* array, int ndim) noexcept;

    Kind kind() const noexcept { return kind_; }
    Py_ssize_t rows() const noexcept { return rows_; }
    Py_ssize_t cols() const noexcept { return cols_; }
    double real(Py_ssize_t i) const noexcept { return cells_[static_cast<size_t>(i)].f; }
    int64_t signed_at(Py_ssize_t i) const noexcept { return cells_[static_cast<size_t>(i)].i; }
    uint64_t unsigned_at(Py_ssize_t i) const noexcept { return cells_[static_cast<size_t>(i)].u; }

    // Element i as the host object tolist() makes for it.
    PyObject* object(Py_ssize_t i) const noexcept;
    // Row r (of a two-dimensional copy) as the host list tolist() makes for it.
    PyObject* row_list(Py_ssize_t r) const noexcept;

private:
    union Cell {
        double f;
        int64_t i;
        uint64_t u;
    };
    Kind kind_ = Kind::Float;
    Py_ssize_t rows_ = 0;
    Py_ssize_t cols_ = 0;
    // Small arrays (a calibration's vectors and matrices) stay in place.
    Cell small_[16];
    Cell* cells_ = small_;
};

}  // namespace kestrava
