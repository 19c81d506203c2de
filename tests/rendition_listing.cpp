// Prints the rows of the renditions and library calls as this program records them, for
// rendition_sizes_test.py to read against this program's own machine code. One line each,
// tab-separated: name, family, routine address, measurement address, code bytes, table bytes.

#include <cstdint>
#include <cstdio>

#include "renditions.h"

namespace {

unsigned long address(const void* p) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

int main() {
    for (const auto table : {rendition_contenders(), library_contenders()})
        for (const Contender& c : table)
            std::printf("%s\t%s\t%lx\t%lx\t%ld\t%ld\n", c.name, c.family,
                        address(reinterpret_cast<const void*>(c.routine)),
                        address(reinterpret_cast<const void*>(c.measurement)),
                        static_cast<long>(c.code_bytes), static_cast<long>(c.table_bytes));
    return std::fflush(stdout) == 0 ? 0 : 1;
}
