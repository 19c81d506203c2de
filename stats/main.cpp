#include <vector>

#include "cpu_features.h"
#include "hand_written.h"
#include "renditions.h"
#include "stats.h"

// The ten of the report, then every contender: the hand-written ones, the compiler renditions
// and the library calls. A row that needs a CPU feature this processor or its system lacks
// reads as not supported and is never called.
int main(int argc, char** argv) {
    std::vector<Contender> contenders;
    for (const auto table : {hand_written_contenders(), rendition_contenders(), library_contenders()})
        contenders.insert(contenders.end(), table.begin(), table.end());
    return stats_main(argc, argv, contenders, missing_cpu_features_text);
}
