// What a routine does beyond the contract's plain case. Apart from routine.h, so that code
// without the C++ library (the bare-machine check of the routines in assembly) reads it too.
#pragma once

struct Traits {
    bool leaves_mmx_state = false;  // ends with the MMX state in use; the caller runs EMMS (QwordMmx)
    bool writes_terminator = true;  // false: writes bytes 0 to 31 only, byte 32 keeps what it held
                                    // (dw2binstr)
};
