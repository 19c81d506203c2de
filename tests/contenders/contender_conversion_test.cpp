// The contenders through the cases every routine goes through (conversion_cases.cpp).

#include "contenders.h"
#include "conversion_cases.h"

INSTANTIATE_TEST_SUITE_P(HandWritten, Conversion, testing::ValuesIn(records_of({hand_written_routines()})),
                         case_name);

// The compiler renditions and the library calls.
INSTANTIATE_TEST_SUITE_P(Renditions, Conversion,
                         testing::ValuesIn(records_of({rendition_routines(), library_routines()})),
                         case_name);
