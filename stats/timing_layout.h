// The layout of timing_guard_state, which guarded_sample (timing_guard.S), the fault trap and
// timing_guard.cpp share; plain defines so that the assembly can include it too.
#pragma once

#define TG_ARMED 0        // 1 while the sample runs
#define TG_ESP 4          // guarded_sample's own frame: where a fault resumes
#define TG_CALLS 8        // samples begun, for the deadline to tell one from the next
#define TG_FAULT 12       // a Fault (faults.h), 16 bytes, written by the fault trap
#define TG_CAN 28         // what the processor lets the recovery put back (TG_CAN_ bits)
#define TG_CONTROL 32     // the x87 control word before the sample
#define TG_MXCSR 36       // MXCSR before the sample
#define TG_SEGMENTS 40    // ds, es, fs and gs before the sample, 16 bits each
#define TG_SIZE 48

#define TG_CAN_MXCSR 1        // SSE: LDMXCSR
#define TG_CAN_VZEROUPPER 2   // AVX, its state enabled by the system
