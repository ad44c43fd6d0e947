// The numbers of a NumPy array, read from the array's own fields as tolist()
// would have read them when the call began.
#pragma once

#include "core/ref.hpp"

#include <cstdint>
#include <cstring>

namespace kestrava {

// The elements of an exact numpy.ndarray of a plain numeric dtype, as the
// host scalars tolist() would give (a float, an int or a bool), seen as they
// were when take() ran. They are read in place from the array's buffer while
// no code can run; before anything runs code (a signal handler, another
// thread, a collection, a call of the host), detach() copies the elements not
// yet read, so later changes to the array cannot show.
class Snapshot {
public:
    enum class Kind : unsigned char { Float, Signed, Unsigned, Bool };

    Snapshot() noexcept = default;
    ~Snapshot() {
        if (copy_) PyMem_RawFree(copy_);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // Takes `array`, an exact numpy.ndarray of NumPy's own type, when it has
    // `ndim` dimensions, a built-in numeric dtype in native byte order and a
    // size whose tolist() could be made; false (no exception) when it does not apply.
    bool take(PyObject* array, int ndim) noexcept;

    // Copies out the elements from flat index `from` on; later reads use the
    // copy. False with MemoryError set.
    bool detach(Py_ssize_t from) noexcept;

    Kind kind() const noexcept { return kind_; }
    Py_ssize_t rows() const noexcept { return rows_; }
    Py_ssize_t cols() const noexcept { return cols_; }
    // Element i (a flat index, row by row) by kind.
    double real(Py_ssize_t i) const noexcept { return read(i).f; }
    int64_t signed_at(Py_ssize_t i) const noexcept { return read(i).i; }
    uint64_t unsigned_at(Py_ssize_t i) const noexcept { return read(i).u; }

    // The element in row r and column c (column 0 of a one-dimensional
    // array's rows), as the three readers above read it, found without a division.
    struct Entry {
        const Snapshot& snap;
        Py_ssize_t r, c;
        double real() const noexcept { return snap.read_at(r, c).f; }
        int64_t signed_value() const noexcept { return snap.read_at(r, c).i; }
        uint64_t unsigned_value() const noexcept { return snap.read_at(r, c).u; }
    };
    Entry at(Py_ssize_t r, Py_ssize_t c) const noexcept { return {*this, r, c}; }

    // The elements' place and kind as plain values, for a loop that keeps them
    // in registers; valid until the next detach().
    struct Reader {
        const char* buf;
        Py_ssize_t stride0, stride1, cols;
        const void* copy;
        Py_ssize_t copied_from;
        unsigned char size;
        // The distance between two elements in flat order when it is always
        // the same (one dimension, or rows laid end to end), else 0: then no
        // division finds an element's row.
        Py_ssize_t step;
        double real(Py_ssize_t i) const noexcept {
            if (copy) return static_cast<const double*>(copy)[i - copied_from];
            const char* p;
            if (step) [[likely]] {
                p = buf + i * step;
            } else {
                const Py_ssize_t r = i / cols;
                p = buf + r * stride0 + (i - r * cols) * stride1;
            }
            if (size == sizeof(double)) {
                double v;
                std::memcpy(&v, p, sizeof v);
                return v;
            }
            float f;  // the only other kind of float read natively
            std::memcpy(&f, p, sizeof f);
            return f;
        }
        // As a run of floats reads an element (always one).
        bool real(Py_ssize_t i, double& v) const noexcept {
            v = real(i);
            return true;
        }
    };
    // For a snapshot of floats only.
    Reader float_reader() const noexcept {
        const Py_ssize_t step = cols_ == 1 ? stride0_ : stride0_ == cols_ * stride1_ ? stride1_ : 0;
        return {buf_, stride0_, stride1_, cols_, copy_, copied_from_, size_, step};
    }

    // The floats of row r (column 0 of every row for r = -1) where they lie
    // in the array's buffer, for a snapshot of floats not detached: a loop
    // over them needs no look at the copy or the kind per element.
    struct Strip {
        const char* first;
        Py_ssize_t step;
        unsigned char size;
        double real(Py_ssize_t k) const noexcept {
            const char* p = first + k * step;
            if (size == sizeof(double)) [[likely]] {
                double v;
                std::memcpy(&v, p, sizeof v);
                return v;
            }
            float f;
            std::memcpy(&f, p, sizeof f);
            return f;
        }
    };
    Strip strip(Py_ssize_t r) const noexcept {
        return r < 0 ? Strip{buf_, stride0_, size_} : Strip{buf_ + r * stride0_, stride1_, size_};
    }

    // Element i as the host object tolist() makes for it.
    PyObject* object(Py_ssize_t i) const noexcept;
    // Row r (of a two-dimensional array) as the host list tolist() makes for it.
    PyObject* row_list(Py_ssize_t r) const noexcept;

private:
    union Cell {
        double f;
        int64_t i;
        uint64_t u;
    };
    Cell read(Py_ssize_t i) const noexcept {
        if (copy_) return copy_[i - copied_from_];
        const Py_ssize_t r = cols_ == 1 ? i : i / cols_;
        const char* p = buf_ + r * stride0_ + (i - r * cols_) * stride1_;
        if (kind_ == Kind::Float && size_ == sizeof(double)) {  // float64, by far the most common
            Cell cell;
            std::memcpy(&cell.f, p, sizeof cell.f);
            return cell;
        }
        return load(p);
    }
    Cell read_at(Py_ssize_t r, Py_ssize_t c) const noexcept {
        if (copy_) return copy_[r * cols_ + c - copied_from_];
        const char* p = buf_ + r * stride0_ + c * stride1_;
        if (kind_ == Kind::Float && size_ == sizeof(double)) {
            Cell cell;
            std::memcpy(&cell.f, p, sizeof cell.f);
            return cell;
        }
        return load(p);
    }
    Cell load(const char* p) const noexcept;

    Kind kind_ = Kind::Float;
    unsigned char size_ = 0;  // the element's size in bytes
    const char* buf_ = nullptr;
    Py_ssize_t stride0_ = 0;
    Py_ssize_t stride1_ = 0;
    Py_ssize_t rows_ = 0;
    Py_ssize_t cols_ = 0;
    Cell* copy_ = nullptr;  // the elements from copied_from_ on, once detached
    Py_ssize_t copied_from_ = 0;
};

}  // namespace kestrava
