// The ten through the cases every routine goes through (conversion_cases.cpp).

#include "conversion_cases.h"
#include "the_ten.h"

INSTANTIATE_TEST_SUITE_P(TheTen, Conversion, testing::ValuesIn(the_ten), case_name);
