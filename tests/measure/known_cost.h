// Two routines of the conversion contract whose costs are known, for the tests of the
// measurement: one that returns at once, and one that runs a chain of dependent multiplies,
// each call's chain continuing the previous call's, so that the calls cannot overlap. Neither
// writes the text.
#pragma once

// Multiplies in the chain of one call, each waiting for the one before.
#define MULTIPLY_CHAIN_LENGTH 200

#ifndef __ASSEMBLER__
#include "convert.h"

extern "C" {
CONVERSION_ROUTINE(empty_routine);
CONVERSION_ROUTINE(multiply_chain);
}
#endif
