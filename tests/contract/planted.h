// The planted routines (planted.S) as records: each breaks one rule of the contract but the
// right ones, and the records say what each is declared to do (plantedMmxDeclared leaves the
// MMX state in use by its record; plantedTerminator is declared as writing no terminator, and
// writes one; plantedUnsupported needs AVX2, which the tests hide, and faults when called;
// plantedUpperHalves and plantedAlignedStore need AVX, plantedMxcsr SSE2).
#pragma once

#include <span>

#include "timed_routine.h"

extern "C" {
CONVERSION_ROUTINE(plantedRight);
CONVERSION_ROUTINE(plantedWrongDigit);
CONVERSION_ROUTINE(plantedByteAfter);
CONVERSION_ROUTINE(plantedBytesBefore);
CONVERSION_ROUTINE(plantedEbx);
CONVERSION_ROUTINE(plantedRet);
CONVERSION_ROUTINE(plantedDf);
CONVERSION_ROUTINE(plantedMmx);
CONVERSION_ROUTINE(plantedMmxDeclared);
CONVERSION_ROUTINE(plantedX87);
CONVERSION_ROUTINE(plantedNullWrite);
CONVERSION_ROUTINE(plantedIllegal);
CONVERSION_ROUTINE(plantedTerminator);
CONVERSION_ROUTINE(plantedValueInEcx);
CONVERSION_ROUTINE(plantedAboveArguments);
CONVERSION_ROUTINE(plantedUnsupported);
CONVERSION_ROUTINE(plantedUpperHalves);
CONVERSION_ROUTINE(plantedMxcsr);
CONVERSION_ROUTINE(plantedFarAbove);
CONVERSION_ROUTINE(plantedForever);
CONVERSION_ROUTINE(plantedTrapFlag);
CONVERSION_ROUTINE(plantedPushWithoutPop);
CONVERSION_ROUTINE(plantedAlignedStore);
CONVERSION_ROUTINE(plantedX87Control);
CONVERSION_ROUTINE(plantedNullDs);
CONVERSION_ROUTINE(plantedStrayRecovery);
CONVERSION_ROUTINE(plantedRecursion);
CONVERSION_ROUTINE(plantedBigFrame);
}

// In the order of planted.S, family "hand-written", 64 table bytes each.
std::span<const TimedRoutine> planted_routines();
