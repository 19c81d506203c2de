// The floor: reference rows that convert nothing (floor.S), timed like the others as the limit
// they are read against: the call alone, and the least any routine must do, a constant 33-byte
// text stored, with each width of store this processor has. The widest is not always the
// fastest (on an AMD Zen 1, whose vector unit is 128 bits wide, two 16-byte stores beat one of
// 32), so each is a row and the least of them the limit of throughput. A constant text does
// not wait for the value, so it is no limit of latency: floorChain stores the value itself, and
// its latency is the chain's own cost, the loads of the text and the XORs that make the next
// value. Not verified, never ranked.
#pragma once

#include <vector>

#include "timed_routine.h"

// floorCall, then each store routine the processor runs: floorStore/ymm (AVX),
// floorStore/xmm (SSE2) and floorStore/dword; then floorChain.
std::vector<TimedRoutine> floor_routines();
