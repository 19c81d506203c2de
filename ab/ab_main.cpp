#include <vector>

#include "ab_rows.h"
#include "contenders.h"
#include "stats.h"

// lamps-stats' rows, then the copy of a routine from another revision (make ab).
int main(int argc, char** argv) {
    std::vector<TimedRoutine> contenders;
    for (const auto table : {hand_written_routines(), rendition_routines(), library_routines()})
        contenders.insert(contenders.end(), table.begin(), table.end());
    const std::vector<TimedRoutine> copy = ab_rows();
    contenders.insert(contenders.end(), copy.begin(), copy.end());
    return stats_main(argc, argv, contenders, program_digests());
}
