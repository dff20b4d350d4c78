// Fuzz target: the command line. The input is split at NUL bytes into
// arguments; reading them must not fail in any way but with one bounded
// message, and what it accepts must hold together.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "options.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args = {"transform-points"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 40; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    tp::Options o;
    std::string error;
    const bool ok = tp::read_options(static_cast<int>(args.size()), argv.data(), &o, &error);
    if (!ok) {
        check(!error.empty() && error.size() < 1000);
        check(error.find('\n') == std::string::npos);
        return 0;
    }
    check(error.empty());
    // A forced kernel meets its condition for the family of --components,
    // and the points2 one whatever the family.
    check(!o.components || (*o.components >= 2 && *o.components <= 4));
    if (o.kernel) {
        float m[16];
        std::memcpy(m, o.m, sizeof m);
        check(gl_matrix_meets_for(o.components.value_or(2), m, *o.kernel, nullptr) == 1);
        check(gl_matrix_meets(m, *o.kernel, nullptr) == 1);
        check(tp::kernel_problem(o, o.components.value_or(2)).empty());
    }
    return 0;
}
