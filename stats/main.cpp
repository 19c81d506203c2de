#include <vector>

#include "contenders.h"
#include "stats.h"

// The ten of the report, then every contender: the hand-written ones, the compiler renditions
// and the library calls. A row that needs a CPU feature this processor or its system lacks
// reads as not supported and is never called.
int main(int argc, char** argv) {
    std::vector<TimedRoutine> contenders;
    for (const auto table : {hand_written_routines(), rendition_routines(), library_routines()})
        contenders.insert(contenders.end(), table.begin(), table.end());
    return stats_main(argc, argv, contenders, program_digests());
}
