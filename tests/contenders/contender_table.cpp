// Prints the hand-written contenders' rows, one line each, tab-separated: name, family, code
// bytes, table bytes, footprint, the CPU features needed, and whether the row runs here
// ("runs" or what is missing, "needs AVX2"). contenders_test.py reads it beside the machine
// code of this program.

#include <cstdio>

#include "contenders.h"
#include "cpu.h"

int main(int argc, char**) {
    if (argc > 1) {
        std::fputs("usage: contender_table (no arguments)\n", stderr);
        return 2;
    }
    for (const Routine& c : hand_written_routines()) {
        const std::string missing = missing_cpu_features_text(c.cpu_features);
        std::printf("%s\t%s\t%d\t%d\t%d\t%s\t%s\n", c.name, c.family,
                    static_cast<int>(code_bytes(c).value_or(-1)), static_cast<int>(c.table_bytes),
                    static_cast<int>(footprint(c).value_or(-1)),
                    cpu_feature_names(c.cpu_features).c_str(),
                    missing.empty() ? "runs" : missing.c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
