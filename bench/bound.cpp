// The bound for a long list: the least work that writes the same text as
// format_list at its defaults ("[a, b, ...]", six decimals, trailing zeros
// dropped): each double's digits written by the module's own short digits
// (src/format/digits.hpp, which needs no Python), straight into one buffer.
// No Python in the loop, no check of options, no look at anything but the
// numbers; what the module spends beyond this is the cost of being a member
// of the host. Values the short digits do not take (below 1e-10, at or above
// 2^52 / 10^6, not finite) go to std::to_chars, exact too; the benchmark's
// values have none.
//
//   bound INPUT.f64 OUTPUT.txt REPEATS
// reads native doubles, writes the text once, prints the median time in ns.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "format/digits.hpp"

namespace {

// The text of one double that has no short form, at `o`; returns its end.
char* write_other(double v, char* o) {
    if (std::isnan(v)) return std::copy_n("nan", 3, o);
    if (std::fabs(v) < 1e-10 && v != 0) return std::to_chars(o, o + 64, v, std::chars_format::scientific, 6).ptr;
    char buf[512];
    char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6).ptr;
    if (std::isfinite(v)) {
        while (end[-1] == '0') end--;
        if (end[-1] == '.') end--;
    }
    return std::copy(buf, end, o);
}

// format(v, ".6f") less trailing zeros, at `o`; returns its end.
inline char* write6(double v, char* o) {
    if (kestrava::digits::short_takes(v, 6)) [[likely]] return kestrava::digits::write_short<6>(v, o);
    return write_other(v, o);
}

size_t format_list(const std::vector<double>& values, char* out) {
    char* o = out;
    *o++ = '[';
    for (size_t i = 0; i < values.size(); i++) {
        if (i) {
            std::memcpy(o, ", ", 2);
            o += 2;
        }
        o = write6(values[i], o);
    }
    *o++ = ']';
    return static_cast<size_t>(o - out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bound INPUT.f64 OUTPUT.txt REPEATS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<double> values;
    double v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
    const int repeats = std::atoi(argv[3]);
    std::string text(values.size() * 330 + 2, '\0');  // room for the longest text of each
    size_t size = 0;
    std::vector<double> times;
    for (int r = 0; r < repeats; r++) {
        auto t0 = std::chrono::steady_clock::now();
        size = format_list(values, text.data());
        auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    text.resize(size);
    std::ofstream(argv[2], std::ios::binary) << text;
    std::sort(times.begin(), times.end());
    std::printf("%.0f\n", times[times.size() / 2]);
    return 0;
}
