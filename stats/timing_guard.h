// Timing that a routine cannot take down. The timing stays in lamps-stats' own process, as it
// must for the figures to be the loops' (measure.h, difference.h, unchanged); every sample of
// a row, its pilots' too, runs through guarded_sample with the fault trap armed (faults.h) and
// a deadline of its own, and is judged after it:
// - a fault inside it, or a sample that overruns its deadline, is recorded by the trap, which
//   resumes in guarded_sample's frame (timing_guard.S, as longjmp would); the row is wrong,
//   and the run goes on with the others;
// - the signal mask must be as it was (a routine that blocks SIGALRM would take the deadline
//   away from every sample after it): else the row is wrong and the mask put back;
// - the shared buffer must hold the reference text of the value the sample converted last: the
//   second benchmark value after the throughput and report loops, before which it holds a text
//   no routine writes, without its terminator, so that a routine that converts nothing while
//   timed cannot pass on an earlier text. The latency loops start their chain from the text
//   there, which is left as it is (another start moved the latency of some rows by a tenth),
//   and their last value is worked out from it: each value is the XOR of the previous text's
//   groups and a key, and the groups of a text of digits XOR to four bits of parity. Byte 32
//   must be the terminator, or as it was for a routine declared as writing none.
// The floor's rows convert nothing, and only the first two apply to them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "children.h"
#include "convert.h"
#include "faults.h"
#include "run.h"
#include "timed_routine.h"
#include "timing_layout.h"

// The state guarded_sample and the fault trap share (layout in timing_layout.h).
extern "C" {
struct TimingGuardState {
    std::uint32_t armed;
    std::uint32_t esp;
    std::uint32_t calls;
    Fault fault;
    std::uint32_t can;
    std::uint32_t control;
    std::uint32_t mxcsr;
    std::uint16_t segments[4];
};
extern TimingGuardState timing_guard_state;
std::uint32_t guarded_sample(void (*work)(void*), void* context);
void guarded_sample_recover();
}

// While it lives, the fault trap is armed for each sample run through it, and nothing else: a
// deadline per sample, no watchdog's tick that would land in the loops.
class TimingGuard {
public:
    TimingGuard();
    // Runs the sample with the trap armed; none when it returned, else the fault or the timeout
    // (FaultKind::timeout) that stopped it, with the process's priority put back to normal (the
    // measurement raises it for the loops).
    std::optional<Fault> run(const std::function<void()>& sample, std::uint32_t deadline_ms);
    // None when the signal mask is as it was when the guard was made; else what changed, and it
    // is put back.
    std::optional<std::string> signal_mask_changed() const { return mask_.restore_if_changed(); }

private:
    FaultTrap trap_;
    SignalMask mask_;
};

// A sample's deadline: two seconds, and a microsecond for each call it makes (a call of the
// slowest row takes 40 ns), in whole seconds. Two seconds are a thousand sized samples.
std::uint32_t sample_deadline_seconds(std::int64_t calls);

// Where a sample was taken: a figure's pilot (round 0) or a round; round -1 is the row's first
// call, before any timing.
struct TimingStage {
    Figure figure;
    int round;
};
// "throughput, round 2"; "latency, sizing its loops"; "its first call, before timing".
std::string stage_text(const TimingStage& stage);

// The shared buffer before a throughput or report sample (whose loops read nothing of it) set
// to a text no routine writes: 32 question marks, and byte 32 not the terminator (left as it is
// for a routine that writes none).
void fill_before_timing(BinaryText& text, bool writes_terminator);
inline constexpr char fill_before_timing_byte = '?';
inline constexpr unsigned char byte_32_before_timing = 0xA5;

// The XOR of a text's eight 4-byte groups, as the latency loops read it (difference.h).
std::uint32_t text_groups_xor(const BinaryText& text);

// The value the latency loops convert last in a run of `trips` trips that starts from a text
// whose groups XOR to groups_before: each call's value is the XOR of the previous text's groups
// and the loop's key, which starts at 0 in each of the three loops and steps by
// latency_key_step a call, each loop 2 calls a copy and `trips` trips of its copies, the text
// each call leaves the reference text of its value.
std::uint32_t latency_last_value(std::uint32_t groups_before, std::int32_t trips);

// What the text after a sample must be: the reference text of `last`, the value the sample
// converted last, and byte 32 the terminator or, for a routine declared as writing none, as it
// was before (the buffer `before`); or the problem: "the text after timing is not the
// reference's (throughput, round 2): expected \"...\" (0x0F83E0FF), held \"...\"".
std::optional<std::string> text_after_timing_problem(const BinaryText& after, const BinaryText& before,
                                                     std::uint32_t last, const TimingStage& stage,
                                                     bool writes_terminator);

// What makes a row wrong while timed: its problem, whole.
class TimingProblem : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A row's samples, each through the guard and judged after it; a wrong one throws
// TimingProblem.
class GuardedRow {
public:
    GuardedRow(const TimedRoutine& row, TimingGuard& guard) : row_(row), guard_(guard) {}
    // The row's first call (a routine's tables are built there, outside every sample).
    void first_call();
    // One run of a figure's loops by difference.
    LoopTicks loops(Figure figure, std::int32_t trips, int round);
    // One sample of the report's loops.
    Sample report(std::int32_t iterations, int round);

private:
    void guarded(const std::function<void()>& sample, std::int64_t calls, const TimingStage& stage,
                 std::int32_t latency_trips = 0);

    const TimedRoutine& row_;
    TimingGuard& guard_;
};
