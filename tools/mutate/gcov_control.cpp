// Linked into the coverage build only (KESTRAVA_COVERAGE=ON): lets the test
// plugin of tools/mutate reset the line counters before a test and write them
// out after it, so that each test's lines can be told apart. libgcov keeps its
// own entry points hidden inside a shared object, hence these two.
// gcov.h declares them without C linkage, which they have.
extern "C" void __gcov_reset(void);
extern "C" void __gcov_dump(void);

extern "C" __attribute__((visibility("default"))) void kestrava_coverage_reset() { __gcov_reset(); }
extern "C" __attribute__((visibility("default"))) void kestrava_coverage_dump() { __gcov_dump(); }
