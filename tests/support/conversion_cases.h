// The cases every conversion routine goes through, as parameterized tests over routine records
// (conversion_cases.cpp). A test program instantiates them over the records it tests:
//
//   INSTANTIATE_TEST_SUITE_P(TheTen, Conversion, testing::ValuesIn(the_ten), case_name);
//
// and links conversion_cases.cpp as an object of its own, so that the cases are there.
#pragma once

#include <gtest/gtest.h>

#include "routines.h"

// A routine this processor cannot run is not called: its cases are skipped, saying why. No
// case leaves the MMX state in use behind it.
class Conversion : public testing::TestWithParam<Routine> {
protected:
    void SetUp() override;
    void TearDown() override;
};
