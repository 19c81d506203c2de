// Prints the records of the renditions and library calls as this program holds them, for
// rendition_sizes_test.py to read against this program's own machine code. One line each,
// tab-separated: name, family, routine address, measurement address, code bytes (-1 where not
// known), table bytes.

#include <cstdint>
#include <cstdio>

#include "contenders.h"

namespace {

unsigned long address(const void* p) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

int main() {
    for (const auto table : {rendition_routines(), library_routines()})
        for (const Routine& c : table)
            std::printf("%s\t%s\t%lx\t%lx\t%ld\t%ld\n", c.name, c.family,
                        address(reinterpret_cast<const void*>(c.entry)),
                        address(reinterpret_cast<const void*>(c.measure)),
                        static_cast<long>(code_bytes(c).value_or(-1)), static_cast<long>(c.table_bytes));
    return std::fflush(stdout) == 0 ? 0 : 1;
}
