// Test seams: what the platform layer offers the tests alone, so that they can see what it did
// or make the machine look like another. No program but a test calls these.
#pragma once

#include <cstdint>

#include "cpu.h"
#include "platform.h"

// From now on detected_cpu_features() (cpu.h) reports the features in `hidden` as absent, as
// on a processor without them; hide_cpu_features(0) shows everything again. The tests and the
// planted lamps-stats take the names to hide from LAMPS_HIDE_CPU_FEATURES.
void hide_cpu_features(std::uint32_t hidden);

// The features that CPUID leaves 1 and 7 (subleaf 0) and the register states the system saves
// (XCR0; 0 where XGETBV is not enabled) give: detected_cpu_features() reads them from this
// processor, a test from words of its own.
std::uint32_t cpu_features_from(const CpuidRegisters& leaf1, const CpuidRegisters& leaf7,
                                std::uint64_t saved);

// The signature that CPUID leaves 0 and 1 give: cpu_signature() reads them from this
// processor, a test from words of its own.
CpuSignature cpu_signature_from(const CpuidRegisters& leaf0, const CpuidRegisters& leaf1);

// The hypervisor's vendor string that leaf 0x40000000 gives (EBX, ECX, EDX), as cpu_signature()
// reads it: without the zeros and blanks at its end, a byte that is no printable ASCII as "?".
std::string hypervisor_vendor_from(const CpuidRegisters& leaf);

#ifndef _WIN32

// What the POSIX layer's SetPriorityClass has done so far: the nice value the process started
// with, the number of calls, the class of the last call and the nice value in force after the
// last call for each class (the start value until such a call).
struct PriorityRecord {
    int start_nice;
    int calls;
    DWORD last_class;
    int nice_after_high;
    int nice_after_normal;
};
PriorityRecord priority_record();

#endif
