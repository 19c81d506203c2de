/*
 * Checks table rows in child processes and turns each child's ending into a verdict on its row.
 * verify_rows builds one task per index, runs them through run_children and judges the endings
 * with verification_problem. On the child's side check_in_child yields the problem or none, and
 * verdict_answer frames it as text that read_verdict takes apart again in the parent. A child
 * started by command line comes in through verify_as_child instead and sends the same frame.
 */
#include "verification.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "contract.h"
#include "options.h"
#include "stats.h"

namespace {

constexpr std::string_view header = "lamps-stats verdict ";
constexpr std::string_view end_marker = "\nend of verdict\n";

// A decimal at the front of text, taken off it; none where there is none or it is too long.
std::optional<long long> take_number(std::string_view& text) {
    // from_chars takes a leading minus, which the -1 for "no problem" needs, but no leading space
    // or plus. On failure text is left unshortened.
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool take(std::string_view& text, std::string_view expected) {
    // substr clamps to what is left, so a text shorter than expected compares unequal and is not
    // consumed.
    if (text.substr(0, expected.size()) != expected) return false;
    text.remove_prefix(expected.size());
    return true;
}

}  // namespace

// A row "abc" with the problem "bad" gives "lamps-stats verdict 3 3", a newline, "abcbad" and the
// end marker; without a problem the second number is -1. As lengths delimit the two strings,
// either may hold spaces or newlines.
std::string verdict_answer(const Verdict& verdict) {
    const std::string problem = verdict.problem.value_or("");
    return std::string(header) + std::to_string(verdict.row.size()) + " " +
           (verdict.problem ? std::to_string(problem.size()) : "-1") + "\n" + verdict.row + problem +
           std::string(end_marker);
}

std::optional<Verdict> read_verdict(std::string_view output) {
    if (!take(output, header)) return std::nullopt;
    const auto name_length = take_number(output);
    if (!name_length || *name_length < 0 || !take(output, " ")) return std::nullopt;
    const auto problem_length = take_number(output);
    if (!problem_length || *problem_length < -1 || !take(output, "\n")) return std::nullopt;
    // A problem length of -1 adds no bytes to the payload.
    const std::size_t payload = static_cast<std::size_t>(*name_length) +
                                static_cast<std::size_t>(*problem_length < 0 ? 0 : *problem_length);
    // The payload, the end marker and nothing after it.
    if (output.size() < payload || output.substr(payload) != end_marker) return std::nullopt;
    Verdict verdict{std::string(output.substr(0, static_cast<std::size_t>(*name_length))), std::nullopt};
    // Length 0 still makes a problem, an empty one, so the row counts as wrong; only -1 leaves it
    // verified.
    if (*problem_length >= 0)
        verdict.problem = std::string(output.substr(static_cast<std::size_t>(*name_length),
                                                    static_cast<std::size_t>(*problem_length)));
    return verdict;
}

std::optional<std::string> verification_problem(const ChildEnding& ending, const std::string& row) {
    switch (ending.way) {
    case ChildEnding::Way::exited:
        // Output counts only with status 0. A status of 0 without a whole verdict falls through to
        // the "exited with status 0" problem below.
        if (ending.code == 0)
            if (const auto verdict = read_verdict(ending.output)) {
                if (verdict->row == row) return verdict->problem;
                return "the verification answered for another row (" + verdict->row + ")";
            }
        // The checker itself never exits: the routine did, before the verdict was written.
        return "exited with status " + std::to_string(ending.code) + " from inside the routine";
    case ChildEnding::Way::signal:
        return std::string("killed by ") + ending_cause(ending) + " with no answer";
    case ChildEnding::Way::exception:
        return std::string("ended by ") + ending_cause(ending) + " with no answer";
    case ChildEnding::Way::deadline:
        return std::string("killed after ") + std::to_string(verification_deadline_ms / 1000) + " s without an answer";
    case ChildEnding::Way::not_started:
        break;
    }
    return "not verified: no process to verify it in (" + ending.problem + ")";
}

std::optional<std::string> check_in_child(const Routine& row) {
    // The mask has to be recorded before check_routine runs, as it is what changed() compares
    // against.
    const SignalMask before;
    std::optional<std::string> problem = check_routine(row);
    // Left as the routine left it: the child ends here, and a tick of the watchdog that came
    // while SIGALRM was blocked would end it first, by its default action, once unblocked.
    const std::optional<std::string> changed = before.changed();
    // A problem from check_routine takes precedence; a changed mask is reported only for a row
    // that otherwise passed.
    if (!problem && changed) problem = "changed the signal mask: " + *changed + " (leave it as it was)";
    return problem;
}

std::vector<std::optional<std::string>> verify_rows(std::span<const TimedRoutine> rows,
                                                    std::span<const std::size_t> indices) {
    std::vector<ChildTask> tasks;
    for (const std::size_t index : indices) {
        const TimedRoutine& row = rows[index];
        // The capture refers to the element of rows, not to a loop local, so it stays valid after
        // the iteration as long as the table does. The index passed along is the position in the
        // whole table, not in indices, because verify_as_child looks it up there.
        tasks.push_back({[&row] { return verdict_answer({row.name, check_in_child(row)}); },
                         {verify_row_option, std::to_string(index)}});
    }
    const std::vector<ChildEnding> endings = run_children(tasks, verification_deadline_ms);
    std::vector<std::optional<std::string>> problems;
    // Endings are matched to rows by position, so they must come back in the order of the tasks.
    for (std::size_t i = 0; i < indices.size(); ++i)
        problems.push_back(verification_problem(endings[i], rows[indices[i]].name));
    return problems;
}

bool is_child_command(int argc, char** argv) { return argc == 3 && std::strcmp(argv[1], verify_row_option) == 0; }

int verify_as_child(int argc, char** argv, std::span<const TimedRoutine> rows) {
    std::string_view text = argc == 3 ? argv[2] : "";
    const auto index = take_number(text);
    // Text left after the number, as in "12x", is refused, and the sign is tested before the cast
    // to an unsigned type.
    if (!index || !text.empty() || *index < 0 || static_cast<std::size_t>(*index) >= rows.size()) {
        std::fprintf(stderr, "lamps-stats: %s %s: no such row (the option is lamps-stats' own)\n", verify_row_option,
                     printable(argc == 3 ? argv[2] : "").c_str());
        return status_bad_input;
    }
    become_child();
    const TimedRoutine& row = rows[static_cast<std::size_t>(*index)];
    // Nothing is returned after this because answer_parent ends the process.
    answer_parent(verdict_answer({row.name, check_in_child(row)}));
}
