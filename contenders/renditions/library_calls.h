// The library calls wrapped as conversion routines.
#pragma once

#include "convert.h"

extern "C" {
ConversionRoutine library_bitset;    // std::bitset<32>(value).to_string(), copied into the text
ConversionRoutine library_to_chars;  // std::to_chars in base 2, padded with zeros in front
}
