// The host's "Did you mean" suggestions: the edit distance it weighs names
// by, and the closest candidate within its cut-off.
#include "core/suggestions.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kestrava {
namespace {

// Edit distance between two UTF-8 texts as the host's suggestions weigh it: a
// case flip costs 1, any other change 2; common affixes are free. Anything
// above `max_cost` is reported as max_cost + 1.
constexpr size_t kMoveCost = 2;
constexpr size_t kCaseCost = 1;
constexpr size_t kMaxSuggestionText = 40;

size_t substitution_cost(char a, char b) noexcept {
    if ((a & 31) != (b & 31)) return kMoveCost;
    if (a == b) return 0;
    if ('A' <= a && a <= 'Z') a = static_cast<char>(a + ('a' - 'A'));
    if ('A' <= b && b <= 'Z') b = static_cast<char>(b + ('a' - 'A'));
    return a == b ? kCaseCost : kMoveCost;
}

size_t edit_distance(const char* a, size_t a_size, const char* b, size_t b_size, size_t max_cost) noexcept {
    while (a_size && b_size && a[0] == b[0]) {
        a++, a_size--;
        b++, b_size--;
    }
    while (a_size && b_size && a[a_size - 1] == b[b_size - 1]) a_size--, b_size--;
    if (a_size == 0 || b_size == 0) return (a_size + b_size) * kMoveCost;
    if (a_size > kMaxSuggestionText || b_size > kMaxSuggestionText) return max_cost + 1;
    if (b_size < a_size) {
        std::swap(a, b);
        std::swap(a_size, b_size);
    }
    if ((b_size - a_size) * kMoveCost > max_cost) return max_cost + 1;
    size_t row[kMaxSuggestionText];
    for (size_t i = 0, cost = kMoveCost; i < a_size; i++, cost += kMoveCost) row[i] = cost;
    size_t result = 0;
    for (size_t bi = 0; bi < b_size; bi++) {
        size_t distance = result = bi * kMoveCost;
        size_t minimum = SIZE_MAX;
        for (size_t ai = 0; ai < a_size; ai++) {
            const size_t substitute = distance + substitution_cost(b[bi], a[ai]);
            distance = row[ai];
            const size_t insert_delete = (result < distance ? result : distance) + kMoveCost;
            result = insert_delete < substitute ? insert_delete : substitute;
            row[ai] = result;
            if (result < minimum) minimum = result;
        }
        if (minimum > max_cost) return max_cost + 1;
    }
    return result;
}

}  // namespace

Ref suggest_name(PyObject* keyword, PyObject* candidates) noexcept {
    Py_ssize_t name_size;
    const char* name = PyUnicode_AsUTF8AndSize(keyword, &name_size);
    if (!name) {
        PyErr_Clear();
        return Ref();
    }
    PyObject* best = nullptr;
    size_t best_distance = SIZE_MAX;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(candidates); i++) {
        PyObject* item = PyTuple_GET_ITEM(candidates, i);
        Py_ssize_t item_size;
        const char* text = PyUnicode_AsUTF8AndSize(item, &item_size);
        if (!text) {
            PyErr_Clear();
            return Ref();
        }
        if (PyUnicode_CompareWithASCIIString(keyword, text) == 0) continue;
        // No more than a third of the characters involved may change.
        size_t max_distance = static_cast<size_t>(name_size + item_size + 3) * kMoveCost / 6;
        if (best_distance - 1 < max_distance) max_distance = best_distance - 1;
        const size_t d = edit_distance(name, static_cast<size_t>(name_size), text, static_cast<size_t>(item_size),
                                       max_distance);
        if (d > max_distance) continue;
        if (!best || d < best_distance) {
            best = item;
            best_distance = d;
        }
    }
    return Ref::borrow(best);
}

}  // namespace kestrava
