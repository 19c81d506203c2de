#include "stats.h"

// No contenders yet: the ten of the report.
int main(int argc, char** argv) { return stats_main(argc, argv, {}); }
