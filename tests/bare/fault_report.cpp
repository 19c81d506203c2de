// The bare image's fault reports: a fault inside a checked call, after the call's line, and
// fault_report, which boot.S calls for any other fault, the run's last line.

#include <cstdint>

#include "bare.h"

CurrentCall current;

namespace {

const char* const vector_names[] = {
    "divide error (#DE)", "debug (#DB)", "NMI", "breakpoint (#BP)", "overflow (#OF)",
    "bound (#BR)", "invalid opcode (#UD)", "device not available (#NM)", "double fault (#DF)",
    "coprocessor segment overrun", "invalid TSS (#TS)", "segment not present (#NP)",
    "stack fault (#SS)", "general protection (#GP)", "page fault (#PF)", "reserved",
    "x87 error (#MF)", "alignment check (#AC)", "machine check (#MC)", "SIMD exception (#XM)",
};

void put_vector(std::uint32_t vector) {
    if (vector < sizeof vector_names / sizeof vector_names[0]) put(vector_names[vector]);
    else put_hex(vector, 2);
}

// Where an eip lies: in the current routine (name+0x1B), or outside it.
void put_place(std::uint32_t eip) {
    const Entry* entry = current.entry;
    const auto at = reinterpret_cast<std::uintptr_t>(entry ? entry->routine : nullptr);
    if (entry && eip >= at && eip < reinterpret_cast<std::uintptr_t>(entry->end)) {
        put(entry->name);
        put("+");
        put_hex(eip - at, 2);
    } else {
        put_hex(eip);
        if (entry) {
            put(" (outside ");
            put(entry->name);
            put(")");
        }
    }
}

// Whether the processor's record of a fault, pushed where esp pointed, lies on a stack of the
// image's; elsewhere it is lost.
bool on_a_stack(std::uint32_t esp) {
    const auto routine_stack_top = reinterpret_cast<std::uintptr_t>(routine_stack_top_symbol);
    return (esp > routine_stack_top - 0x10000 && esp <= routine_stack_top) || (esp > 0x80000 && esp <= 0x90000);
}

}  // namespace

void put_call() {
    put(" converting ");
    put_hex(current.value);
    put(" at offset ");
    put_decimal(current.offset);
}

void put_call_fault() {
    if (call_fault[0] == 0x100) {
        put("jumped into the check's recovery instead of returning");
        return;
    }
    put_vector(call_fault[0]);
    if (!on_a_stack(call_fault[3])) {
        put(" with esp at ");
        put_hex(call_fault[3]);
        put(", on no stack of the check's: where is not known");
        return;
    }
    put(" at ");
    put_place(call_fault[2]);
}

extern "C" void fault_report(std::uint32_t vector, std::uint32_t error_code, std::uint32_t eip,
                             std::uint32_t esp) {
    put("fault: ");
    put_vector(vector);
    // The processor pushed its record of the fault where esp pointed: on no stack of the
    // image's, it is lost.
    if (!on_a_stack(esp)) {
        put(" with esp at ");
        put_hex(esp);
        put(", on no stack of the check's: where is not known");
    } else {
        put(" (error code ");
        put_hex(error_code);
        put(") at ");
        put_place(eip);
    }
    if (current.entry) {
        put(", in ");
        put(current.entry->name);
        put_call();
    }
    put("\n");
}
