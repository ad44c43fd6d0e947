// The floor for a long list: bare C++ formatting of the same doubles into the
// same text ("[a, b, ...]", six decimals, trailing zeros dropped, scientific
// form below 1e-10), with no Python in the loop.
//
//   floor INPUT.f64 OUTPUT.txt REPEATS
// reads native doubles, writes the text once, prints the median time in ns.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

static void format_list(const std::vector<double>& values, std::string& out) {
    out.clear();
    out.push_back('[');
    char buf[512];
    bool first = true;
    for (double v : values) {
        if (!first) out.append(", ");
        first = false;
        char* end;
        if (std::isnan(v)) {
            end = std::copy_n("nan", 3, buf);
        } else if (std::fabs(v) < 1e-10 && v != 0) {
            end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6).ptr;
        } else {
            end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6).ptr;
            if (std::isfinite(v)) {
                while (end[-1] == '0') end--;
                if (end[-1] == '.') end--;
            }
        }
        out.append(buf, end);
    }
    out.push_back(']');
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor INPUT.f64 OUTPUT.txt REPEATS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<double> values;
    double v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
    const int repeats = std::atoi(argv[3]);
    std::string text;
    text.reserve(values.size() * 12);
    std::vector<double> times;
    for (int r = 0; r < repeats; r++) {
        auto t0 = std::chrono::steady_clock::now();
        format_list(values, text);
        auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    std::ofstream(argv[2], std::ios::binary) << text;
    std::sort(times.begin(), times.end());
    std::printf("%.0f\n", times[times.size() / 2]);
    return 0;
}
