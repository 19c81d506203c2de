// Each row verified in a process of its own (children.h), so that nothing the routine does can
// reach the run: the parent holds the table, the verdicts and the deadline. The child runs
// check_routine on its row and answers with a framed verdict; only an answer that arrives
// whole, from a child that then exits with status 0, counts. A child that dies, exits or hangs
// before it answers leaves its row wrong, with what happened as the problem ("exited with
// status 0 from inside the routine", "killed by SIGSEGV with no answer", "killed after 3 s
// without an answer").
//
// Where the system cannot fork (Windows), the child is lamps-stats started again with the
// option below and its row's index, which stats_main hands to verify_as_child.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "children.h"
#include "timed_routine.h"

// A row's child is killed when it has not answered within this. Verifying a row takes a few
// milliseconds here and tens under emulation or Wine; a call that never returns is stopped
// inside the child after FaultTrap::watchdog_seconds (1 s). Three seconds leave room for a
// loaded machine and for that stop.
inline constexpr std::uint32_t verification_deadline_ms = 3000;

// The option that makes lamps-stats the child of one row's verification: "--verify-row 12",
// alone. Not in --help: it is the program's own.
inline constexpr const char* verify_row_option = "--verify-row";

// A child's verdict on its row: none when verified, else the problem.
struct Verdict {
    std::string row;
    std::optional<std::string> problem;
};

// The verdict as the child writes it: a header with the lengths of the row's name and of the
// problem (-1 for none), then both, then an end marker.
std::string verdict_answer(const Verdict& verdict);

// The verdict of a child's output when it is exactly one whole answer, else none.
std::optional<Verdict> read_verdict(std::string_view output);

// What a row's child's ending means for the row named: none when it answered "verified", else
// the problem it answered or what became of it.
std::optional<std::string> verification_problem(const ChildEnding& ending, const std::string& row);

// The check each child makes: check_routine, then the signal mask, which must be as it was.
std::optional<std::string> check_in_child(const Routine& row);

// The verdicts on the rows at these indices, each verified in a child of its own.
std::vector<std::optional<std::string>> verify_rows(std::span<const TimedRoutine> rows,
                                                    std::span<const std::size_t> indices);

// Whether the command line is a child's: the option and an index, nothing else.
bool is_child_command(int argc, char** argv);

// The child's side: verifies the row the command line names and answers the parent, which
// ends the process. Returns only where the row does not exist: the exit status then.
int verify_as_child(int argc, char** argv, std::span<const TimedRoutine> rows);
