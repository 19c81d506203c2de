/*
 * Runs a row's samples under a trap with a deadline, then judges what they left behind.
 * GuardedRow's first_call, loops and report wrap the row's function in a lambda and pass it to
 * guarded, which prepares the text buffer, runs the lambda through TimingGuard::run and throws
 * TimingProblem on a fault, a timeout, a changed signal mask or a wrong text. The trap and run
 * share the global timing_guard_state, where a fault is recorded. For latency loops the expected
 * text is found by replaying their chain of values in plain arithmetic.
 */
#include "timing_guard.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "contract.h"
#include "cpu.h"
#include "platform.h"

// The TG_ constants repeat the struct's layout as plain numbers: moving one of these fields
// without changing its constant stops the build here.
static_assert(offsetof(TimingGuardState, esp) == TG_ESP && offsetof(TimingGuardState, calls) == TG_CALLS);
static_assert(offsetof(TimingGuardState, fault) == TG_FAULT && offsetof(TimingGuardState, can) == TG_CAN);
static_assert(offsetof(TimingGuardState, control) == TG_CONTROL && offsetof(TimingGuardState, mxcsr) == TG_MXCSR);
static_assert(offsetof(TimingGuardState, segments) == TG_SEGMENTS && sizeof(TimingGuardState) == TG_SIZE);

namespace {

// What the recovery may put back on this processor: MXCSR where there is SSE (CPUID 1, EDX
// bit 25); VZEROUPPER where there is AVX and the system saves its state (ECX bits 28 and 27,
// XCR0 bits 1 and 2). The processor's own, not what a test hides.
std::uint32_t recovery_can() {
    // Leaf 0 gives the highest basic leaf, so leaf 1 is asked for only where it exists.
    if (cpuid(0).eax < 1) return 0;
    const CpuidRegisters leaf1 = cpuid(1);
    std::uint32_t can = leaf1.edx >> 25 & 1 ? TG_CAN_MXCSR : 0;
    // The order matters: XGETBV is an invalid instruction unless bit 27 of ECX is set, so that bit
    // is tested before XCR0 is read.
    if ((leaf1.ecx >> 27 & 1) && (leaf1.ecx >> 28 & 1) && (xgetbv(0) & 6) == 6) can |= TG_CAN_VZEROUPPER;
    return can;
}

void run_function(void* function) { (*static_cast<const std::function<void()>*>(function))(); }

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// "dw2binMine+0x1A" where the address lies in the routine's code, else the address.
std::string place(const CodeRange& code, std::uint32_t eip) {
    // For an eip below the start this wraps to a large number, so the next line compares the
    // addresses as well. The end is exclusive: an offset equal to the size is outside the routine.
    const std::uintptr_t offset = eip - code.start;
    if (eip >= code.start && code.bytes && offset < static_cast<std::uintptr_t>(*code.bytes)) {
        char text[16];
        std::snprintf(text, sizeof text, "+0x%X", static_cast<unsigned>(offset));
        return code.name + text;
    }
    return hex32(eip);
}

// Calls of the routine in one run of the loops by difference: two a copy, 4 + 8 + 16 copies a
// trip.
constexpr std::int64_t calls_per_trip = 2 * (DIFFERENCE_UNROLL_0 + DIFFERENCE_UNROLL_1 + DIFFERENCE_UNROLL_2);

}  // namespace

TimingGuard::TimingGuard()
    : trap_({&timing_guard_state.armed, &timing_guard_state.esp, guarded_sample_recover, &timing_guard_state.fault,
             &timing_guard_state.calls, nullptr, true}) {
    timing_guard_state.can = recovery_can();
}

// Clears the last fault and counts the call before the deadline is armed, so that this sample does
// not meet its predecessor's values. A result of 0 from guarded_sample means the sample came to
// its end; otherwise the fault recorded in the shared state is returned.
std::optional<Fault> TimingGuard::run(const std::function<void()>& sample, std::uint32_t deadline_ms) {
    timing_guard_state.fault = {};
    ++timing_guard_state.calls;
    trap_.arm_deadline(deadline_ms);
    if (guarded_sample(run_function, const_cast<std::function<void()>*>(&sample)) == 0) return std::nullopt;
    // A sample cut short does not reach the rest of its code, so a priority class it had raised
    // would stay raised.
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    return timing_guard_state.fault;
}

std::uint32_t sample_deadline_seconds(std::int64_t calls) {
    // A microsecond a call, rounded up to whole seconds, plus two: a single call gets 3 s, and
    // 20,000,000 calls get 22 s.
    return 2 + static_cast<std::uint32_t>((calls + 999'999) / 1'000'000);
}

std::string stage_text(const TimingStage& stage) {
    // Tested first because first_call passes Figure::throughput with round -1, and that figure's
    // name would mislead here.
    if (stage.round < 0) return "its first call, before timing";
    const std::string figure = figure_name(stage.figure);
    if (stage.round == 0) return figure + ", sizing its loops";
    return figure + ", round " + std::to_string(stage.round);
}

void fill_before_timing(BinaryText& text, bool writes_terminator) {
    // Without the fill, a routine that wrote nothing could pass on the text an earlier call left
    // there.
    std::memset(text.text, fill_before_timing_byte, 32);
    if (writes_terminator) text.text[32] = static_cast<char>(byte_32_before_timing);
}

std::uint32_t text_groups_xor(const BinaryText& text) {
    std::uint32_t groups = 0;
    for (int group = 0; group < 8; ++group) {
        std::uint32_t word;
        // On x86 the group's first character lands in the low byte. The eight '0' codes cancel, so
        // a text of zeros gives 0, and a lone '1' at text byte 5 gives 0x100.
        std::memcpy(&word, text.text + 4 * group, sizeof word);
        groups ^= word;
    }
    return groups;
}

std::uint32_t latency_last_value(std::uint32_t groups_before, std::int32_t trips) {
    // The same trips from the same text give the same chain: each is worked out once.
    static std::map<std::pair<std::int32_t, std::uint32_t>, std::uint32_t> known;
    if (const auto found = known.find({trips, groups_before}); found != known.end()) return found->second;
    // Of the reference text of v, the groups XOR to each byte's parity of digits, byte b of the
    // group the XOR of the digits at text bytes b, b + 4, ..., b + 28: bits 31 - b, 27 - b, ... of v.
    const auto groups_of_text = [](std::uint32_t v) {
        // For v = 3 the set digits are text bytes 30 and 31, so the result is 0x01010000.
        return static_cast<std::uint32_t>(__builtin_parity(v & 0x88888888u)) |
               static_cast<std::uint32_t>(__builtin_parity(v & 0x44444444u)) << 8 |
               static_cast<std::uint32_t>(__builtin_parity(v & 0x22222222u)) << 16 |
               static_cast<std::uint32_t>(__builtin_parity(v & 0x11111111u)) << 24;
    };
    std::uint32_t groups = groups_before, value = 0;
    for (const int copies : difference_unrolls) {
        // The key starts again from 0 for each of the loops, while groups runs on from the last
        // text of the loop before.
        std::uint32_t key = 0;
        // With 4, 8 and 16 copies, 100 trips replay 800, 1,600 and 3,200 calls.
        for (std::int64_t call = 0; call < std::int64_t{2} * copies * trips; ++call) {
            value = groups ^ key;
            key += latency_key_step;
            groups = groups_of_text(value);
        }
    }
    known[{trips, groups_before}] = value;
    return value;
}

std::optional<std::string> text_after_timing_problem(const BinaryText& after, const BinaryText& before,
                                                     std::uint32_t last, const TimingStage& stage,
                                                     bool writes_terminator) {
    const std::string where = " (" + stage_text(stage) + ")";
    const std::string expected = reference_text(last);
    if (std::memcmp(after.text, expected.data(), 32) != 0)
        return "the text after timing is not the reference's" + where + ": expected \"" + expected + "\" (" +
               hex32(last) + "), held \"" + shown_text(reinterpret_cast<const unsigned char*>(after.text), 32) + "\"";
    // Unsigned, so that %02X prints two digits: a negative char would be widened to eight.
    const auto byte_32 = static_cast<unsigned char>(after.text[32]);
    const auto byte_32_before = static_cast<unsigned char>(before.text[32]);
    char message[160];
    if (writes_terminator && byte_32 != 0) {
        std::snprintf(message, sizeof message, "the text after timing has byte 32 as 0x%02X, not the terminator 0",
                      byte_32);
        return message + where;
    }
    if (!writes_terminator && byte_32 != byte_32_before) {
        std::snprintf(message, sizeof message,
                      "the text after timing has byte 32 written (0x%02X over 0x%02X), which this routine must "
                      "leave as it was",
                      byte_32, byte_32_before);
        return message + where;
    }
    return std::nullopt;
}

void GuardedRow::guarded(const std::function<void()>& sample, std::int64_t calls, const TimingStage& stage,
                         std::int32_t latency_trips) {
    const bool converts = !is_floor_routine(row_);
    // The report's loops write the shared buffer, the loops by difference their own.
    BinaryText& out = stage.figure == Figure::report ? shared_output : difference_output;
    // The latency loops start their chain from the text there: left as it is, so that each
    // chain starts where it always did.
    if (converts && stage.figure != Figure::latency) fill_before_timing(out, row_.traits.writes_terminator);
    // Copied after the fill and before the run: it holds the text a latency chain starts from and
    // the byte 32 that must survive.
    const BinaryText before = out;
    // Worked out before the run, because the sample overwrites the starting text, and outside the
    // deadline, which covers the sample alone.
    const std::uint32_t last = stage.figure == Figure::latency && stage.round >= 0
                                   ? latency_last_value(text_groups_xor(before), latency_trips)
                                   : benchmark_value_2;
    const std::uint32_t seconds = sample_deadline_seconds(calls);
    const std::string where = "while timed (" + stage_text(stage) + "): ";
    // Judged before the text: a sample stopped midway may leave a partial text, and the fault is
    // the cause to report.
    if (const std::optional<Fault> fault = guard_.run(sample, seconds * 1000)) {
        const CodeRange code{row_.name, reinterpret_cast<std::uintptr_t>(row_.entry), code_bytes(row_)};
        if (fault->kind == FaultKind::timeout)
            throw TimingProblem(where + "did not finish the sample within " + std::to_string(seconds) +
                                " s (stopped at " + place(code, fault->eip) + ")");
        CallRecord record{};
        record.fault = fault->kind;
        record.fault_address = fault->address;
        record.fault_eip = fault->eip;
        record.fault_write = fault->write != 0;
        throw TimingProblem(where + call_problem(record, code, row_.traits.leaves_mmx_state).value_or("crashed"));
    }
    // This applies to the floor's rows too; the text check below does not, since they convert
    // nothing.
    if (const auto changed = guard_.signal_mask_changed())
        throw TimingProblem(where + "changed the signal mask: " + *changed + " (leave it as it was)");
    if (converts)
        if (auto problem = text_after_timing_problem(out, before, last, stage, row_.traits.writes_terminator))
            throw TimingProblem(*problem);
}

void GuardedRow::first_call() {
    // The figure given must not be Figure::report: it makes guarded check difference_output, the
    // buffer this call writes.
    guarded([this] { row_.entry(benchmark_value_2, &difference_output); }, 1, {Figure::throughput, -1});
}

LoopTicks GuardedRow::loops(Figure figure, std::int32_t trips, int round) {
    LoopTicks (*const run)(std::int32_t) = figure == Figure::throughput ? row_.throughput : row_.latency;
    LoopTicks ticks{};
    // At 56 calls a trip, 1,000,000 trips are 56,000,000 calls, a deadline of 58 s. The trips are
    // passed again for the latency chain's replay.
    guarded([&] { ticks = run(trips); }, calls_per_trip * trips, {figure, round}, trips);
    return ticks;
}

Sample GuardedRow::report(std::int32_t iterations, int round) {
    Sample sample{};
    // Two calls an iteration, widened before multiplying: a pilot of 20,000 iterations counts as
    // 40,000 calls and gets 3 s.
    guarded([&] { sample = row_.measure(iterations); }, 2 * std::int64_t{iterations}, {Figure::report, round});
    return sample;
}
