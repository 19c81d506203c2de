/*
 * Turns the command line into a checked Options, or throws a UsageError whose text names the
 * problem. The raw words are scanned first for options without a value, then CLI11 sorts them into
 * strings, and words it did not take are refused. Only after that are the strings converted and
 * range-checked one option at a time, and the rules between options come last, since they need the
 * settled values. A request for help or the version returns early with the other settings at their
 * defaults. The help text and the escaping of control characters stand apart from this path.
 */
#include "options.h"

#include <algorithm>
#include <iterator>
#include <regex>
#include <vector>

#include <CLI/CLI.hpp>

// A const at namespace scope is local to its file unless declared extern before, so the
// declaration in options.h is what lets other files link to this one. The raw string runs to the
// first ) followed directly by a double quote, so the text must not hold that pair.
const char* const help_text = R"(Usage: lamps-stats [--repetitions N] [--figures LIST] [--iterations N|auto]
                   [--filter REGEX | --pair A,B] [--format console|json|csv] [--out FILE]
                   [--cpu K]
       lamps-stats --verify-only [--filter REGEX] [--format console|json|csv] [--out FILE]
                   [--cpu K]

Measures the routines of the lamps report, and the contenders beside them, N times each in
interleaved rounds: round r measures every selected row once, so a slow spell of the machine
falls on all rows alike. Its figures are ticks per iteration of two calls, as the report's,
but by difference, so that they add up: the ticks of a loop of 16 copies of the iteration
less those of a loop of 4, over the 12 iterations between, whose skeleton cancels.
  throughput  the report's iteration as it is, each call free to overlap the others
  latency     each call's value made from the text the call before it wrote
  report      the report's own figure, a loop less an empty loop (which on an out-of-order
              core gives what the calls add beside the empty loop's chain, not their cost)
Each row's loops are sized by a short pilot to a set time. For each figure it shows the 10th
percentile of the rounds (the one to rank on), their median and err% (median absolute
deviation / median), with the digits their spread supports, and a * where the loop of 8
copies tells the figure otherwise than those of 4 and 16; then the first figure in estimated
core cycles and LAMPs. Routines beyond the ten (contenders) follow in a second table, and the
floor last: a routine that only returns, ones that only store a constant text, and one that
stores the value (the least a chained call costs), the limits the others are read against,
not verified.

Every routine is first verified against a plain reference (reference texts, single bits and
nibbles, thousands of pseudo-random values, into texts at three alignments; guard bytes around
the text and above the arguments; callee-saved registers, esp, the direction flag, the x87,
MMX and upper vector state and MXCSR checked after each call; a crash, a trap or a call that
has not returned within 1 s caught). A wrong one is listed with the reason, is not timed, and
the exit status is 1. Where every row the filter names is wrong (or not supported here),
nothing is timed: the rows are listed as --verify-only lists them.
BIN$ and pbin2 build their tables on their first call, which is the verification's: the
timed samples exclude the build.

Options:
  --repetitions N   rounds, 1 to 1000 (default 41)
  --figures LIST    the figures to measure, joined by commas: throughput, latency, report
                    (default throughput,latency); shown in that order, the first scored
  --iterations N    the report figure's loops run N iterations, 1000 to 100000000:
                    10000000 is the report's own loop (default auto: sized per row)
  --filter REGEX    the rows whose name REGEX matches (ECMAScript, case-sensitive, anywhere in
                    the name: anchor it with ^ and $; BIN$ is 'BIN\$'; at most 1000
                    characters). When it matches any of the ten, exactly the matched rows run;
                    when it matches only contenders, the ten and the floor run with them, as
                    the yardstick.
  --pair A,B        exactly the two rows named, A and B, and nothing beside them; each round
                    measures both back to back, A first in odd rounds and B first in even
                    ones, so that each round's two samples can be compared as a pair (what
                    make ab does). Not with --filter.
  --format FORMAT   console (an aligned table, the default), json or csv
  --out FILE        write the results to FILE instead of standard output: to a temporary file
                    in its folder first, renamed when complete, so no half file is left
  --cpu K           pin to CPU K for the run (default: the CPU it starts on)
  --verify-only     verify the selected rows and time nothing: each row reads verified,
                    wrong and why, not supported and what it needs, or (the floor) not
                    verified; no figures. Takes no --repetitions, --figures or --iterations.
  --version         the program's version and the commit it was built from
  --help            this text

Exit status: 0 every selected row verified (and measured, unless --verify-only); 1 a row
failed verification; 2 a bad command line (nothing measured); 3 the results could not be
written (a reader that has gone away, as with | head, is no failure).
)";

namespace {

// A whole number of at most nine digits, not negative.
int parse_count(const std::string& option, const std::string& text) {
    // True when at least one character stands at from or after it and all of them are digits; so
    // "", "+5", " 5" and "5 " fail.
    const auto digits = [](const std::string& t, std::size_t from) {
        return t.size() > from && t.find_first_not_of("0123456789", from) == std::string::npos;
    };
    // Tested before the general check so that "-5" gets its own message. "-" and "-x" fall through
    // to "not a whole number", while "-0" counts as negative.
    if (text.size() > 1 && text[0] == '-' && digits(text, 1))
        throw UsageError(option + " " + text + ": must not be negative");
    if (!digits(text, 0)) throw UsageError(option + " '" + text + "': not a whole number");
    // Nine digits reach at most 999999999, which fits a 32-bit int, so stoi below cannot overflow.
    // Leading zeros count too: "0000000001" has ten characters and is refused.
    if (text.size() > 9) throw UsageError(option + " " + text + ": too large");
    return std::stoi(text);
}

// A value as a message quotes it: an empty one as ''.
std::string shown(const std::string& value) { return value.empty() ? "''" : value; }

// The regular expression compiler's words for error_paren cover a repeat with nothing before it
// too ("*", "a|+"): which one it is, from whether the parentheses pair up (outside escapes and
// brackets).
std::string paren_problem(const std::string& expression) {
    // Counts open parentheses. "(a|b" ends at depth 1 and reads as a ( without its ); "a|+" ends
    // at 0, so the parentheses pair up and the repeat must be the trouble.
    int depth = 0;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (c == '\\') {
            // Steps over the escaped character, so that \( and \[ open nothing.
            ++i;
        } else if (c == '[') {
            // To the bracket that closes it; a ] first in the brackets is a member.
            std::size_t j = i + 1;
            // The ^ has to be passed first, because a ] right after it is a member as well: in
            // "[^]a]" the search starts at the a and stops at the last ].
            if (j < expression.size() && expression[j] == '^') ++j;
            if (j < expression.size() && expression[j] == ']') ++j;
            while (j < expression.size() && expression[j] != ']') j += expression[j] == '\\' ? 2 : 1;
            // Parentheses inside the brackets are thereby not counted. Without a closing bracket j
            // is at or past the end, which simply ends the outer loop.
            i = j;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth < 0) {
            // Answered at once, not at the end: ")(" would come back to depth 0 and be taken for a
            // repeat problem.
            return "a ) without its (";
        }
    }
    if (depth > 0) return "a ( without its )";
    return "*, +, ? or {} with nothing before it to repeat";
}

// A message on one line.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// CLI11's parse errors in the words of our other messages; its own text where none fits.
std::string usage_problem(const CLI::ParseError& error) {
    // Splits CLI11's message at its first ": ", usually an option's name before and the complaint
    // after. Without a colon head is the whole text and tail is empty.
    const std::string text = one_line(error.what());
    const auto colon = text.find(": ");
    const std::string head = text.substr(0, colon);
    const std::string tail = colon == std::string::npos ? "" : text.substr(colon + 2);
    // The tests on tail lean on CLI11's English wording. Should a release of the library word
    // these differently, its own text is shown instead, so nothing is lost but the style.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && head.rfind("--", 0) == 0) {
        if (tail.find("missing") != std::string::npos) return head + " needs a value";
        if (tail.find("At Most") != std::string::npos) return head + " given more than once";
    }
    return text;
}

// The words CLI11 did not take, in the order given: unknown options, or else the first word that
// is no option. (CLI11's own message lists them last first: "-r 3" read as "3 -r".)
std::string extras_problem(const std::vector<std::string>& extras) {
    // Unknown options win over stray words: "-r 3" gives "unknown option -r" and leaves the 3 out,
    // since it was most likely meant as that option's value.
    std::string options;
    int count = 0;
    for (const std::string& word : extras) {
        if (word == "--") break;  // what follows is arguments, whatever it looks like
        // A lone "-" is too short to be an option, so the second loop reports it as an unexpected
        // argument.
        if (word.size() < 2 || word[0] != '-') continue;
        options += (count++ ? " " : "") + word;
    }
    if (count) return (count == 1 ? "unknown option " : "unknown options ") + options;
    for (const std::string& word : extras)
        if (word != "--") return "unexpected argument " + word + " (lamps-stats takes options only)";
    // Reached when the words left are nothing but "--".
    return "unexpected argument -- (lamps-stats takes options only)";
}

// CLI11 takes the word after an option as its value even when it is the next option
// (--filter --cpu 3 would filter on "--cpu"): an option followed by another one, or by
// nothing, is missing its value. A value given as --filter=--x stays the user's.
void check_values_present(int argc, char** argv) {
    // The options that take a value. The list has to match the add_option calls in parse_options:
    // one missing here would again swallow the option after it.
    static const std::string names[] = {"--repetitions", "--figures", "--iterations", "--filter", "--pair",
                                        "--format", "--out", "--cpu"};
    const auto is_option = [](const std::string& word) {
        // Cut at the =, so that "--filter --cpu=3" is caught as well as "--filter --cpu 3".
        const std::string name = word.substr(0, word.find('='));
        return name == "--help" || name == "-h" || name == "--verify-only" || name == "--version" || std::find(std::begin(names), std::end(names), name) != std::end(names);
    };
    for (int i = 1; i < argc; ++i) {
        // Compared whole, without cutting at the =: "--filter=--x" equals no name and is passed
        // over, as it carries its value with it.
        if (std::find(std::begin(names), std::end(names), argv[i]) == std::end(names)) continue;
        // The test for the end comes first, as argv[i + 1] is no word there. A negative count such
        // as "-5" is not among the options, so it passes here and is left for parse_count to
        // refuse.
        if (i + 1 == argc || is_option(argv[i + 1])) throw UsageError(std::string(argv[i]) + " needs a value");
        ++i;
    }
}

// "throughput,latency": each name once, at least one; in the order the formats show them.
std::vector<Figure> parse_figures(const std::string& text) {
    // One mark for each entry of all_figures, at the same index. The marks both find a repeated
    // name and give the order of the result.
    std::vector<bool> named(std::size(all_figures));
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        // An empty piece, as after the comma in "latency,", is looked up like the others, and
        // shown quotes it as '' when it is refused.
        const std::string name = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        std::size_t index = 0;
        while (index < std::size(all_figures) && name != figure_name(all_figures[index])) ++index;
        if (index == std::size(all_figures))
            throw UsageError("--figures " + shown(text) + ": " + shown(name) +
                             " is no figure (throughput, latency or report, joined by commas)");
        if (named[index]) throw UsageError("--figures " + text + ": " + name + " given twice");
        named[index] = true;
        // Left only after the last piece, so a piece that follows a comma is still looked at, even
        // an empty one.
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    std::vector<Figure> figures;
    // Walks all_figures, not the text, so "latency,throughput" and "throughput,latency" give the
    // same list. It cannot be empty: the loop above marks at least one figure or throws.
    for (std::size_t i = 0; i < std::size(all_figures); ++i)
        if (named[i]) figures.push_back(all_figures[i]);
    return figures;
}

}  // namespace

Options parse_options(int argc, char** argv) {
    // Has to run on the raw words: once CLI11 has taken "--cpu" as the value of --filter, the
    // mistake can no longer be seen.
    check_values_present(argc, argv);
    CLI::App app("lamps-stats", "lamps-stats");
    // The numbers are bound as text too, so that CLI11 converts nothing and parse_count words the
    // errors.
    std::string repetitions, figures, iterations, filter, pair, format, out, cpu;
    // The option pointers are kept because *option tells whether the option was given; the string
    // alone could not tell --out with an empty value from no --out.
    auto* repetitions_option = app.add_option("--repetitions", repetitions);
    auto* figures_option = app.add_option("--figures", figures);
    auto* iterations_option = app.add_option("--iterations", iterations);
    auto* filter_option = app.add_option("--filter", filter);
    auto* pair_option = app.add_option("--pair", pair);
    auto* format_option = app.add_option("--format", format);
    auto* out_option = app.add_option("--out", out);
    auto* cpu_option = app.add_option("--cpu", cpu);
    bool verify_only = false;
    auto* verify_only_option = app.add_flag("--verify-only", verify_only);
    bool version = false;
    auto* version_option = app.add_flag("--version", version);
    // A value that starts with '-' (a negative count) is the option's value, not an option.
    for (auto* option : {repetitions_option, iterations_option, cpu_option}) option->allow_extra_args(false);
    // Words it does not take are kept, in order, and refused below.
    app.allow_extras();
    Options options;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so this handler must stand before the other, or
        // asking for help would be reported as a usage error. It returns before leftover words and
        // values are checked.
        options.help = true;
        return options;
    } catch (const CLI::ParseError& error) {
        throw UsageError(usage_problem(error));
    }
    // allow_extras keeps parse from throwing on these, so without this line a misspelt option
    // would be ignored in silence. It comes before the version, so "--version foo" is refused.
    if (const auto extras = app.remaining(); !extras.empty()) throw UsageError(extras_problem(extras));
    // Both tests are needed: CLI11 lets a flag be given as --version=false, which is present yet
    // false.
    if (*version_option && version) {
        options.version = true;
        return options;
    }
    if (*repetitions_option) {
        options.repetitions = parse_count("--repetitions", repetitions);
        // parse_count lets 0 through, so the lower bound is checked here.
        if (options.repetitions < 1 || options.repetitions > max_repetitions)
            throw UsageError("--repetitions " + repetitions + ": must be 1 to " +
                             std::to_string(max_repetitions));
    }
    if (*figures_option) options.figures = parse_figures(figures);
    // "auto" leaves report_iterations empty, the same as not giving the option, and the loops are
    // sized per row.
    if (*iterations_option && iterations != "auto") {
        const int count = parse_count("--iterations", iterations);
        if (count < min_given_iterations || count > max_given_iterations)
            throw UsageError("--iterations " + iterations + ": must be " + std::to_string(min_given_iterations) +
                             " to " + std::to_string(max_given_iterations) + ", or auto");
        options.report_iterations = count;
    }
    if (*filter_option) {
        // Stands before the compile, which is the step a very long text would bring down.
        if (filter.size() > max_filter_length)
            throw UsageError("--filter: too long (" + std::to_string(filter.size()) + " characters; at most " +
                             std::to_string(max_filter_length) + ")");
        // Compiled for its syntax alone and dropped; what is kept is the text, so whoever matches
        // the rows compiles it again and should use the same ECMAScript grammar.
        try {
            std::regex check(filter, std::regex::ECMAScript);
        } catch (const std::regex_error& error) {
            throw UsageError("--filter " + shown(filter) + ": not a valid regular expression (" +
                             (error.code() == std::regex_constants::error_paren ? paren_problem(filter)
                                                                                : one_line(error.what())) +
                             ")");
        }
        options.filter = filter;
    }
    if (*pair_option) {
        if (*filter_option) throw UsageError("--pair and --filter: give one of them");
        // Split at the first comma: "A,B" gives A and B, "A" and "A," leave the second empty, and
        // "A,B,C" leaves "B,C", refused for its comma. Whether rows of these names exist is not
        // checked here.
        const std::size_t comma = pair.find(',');
        const std::string first = pair.substr(0, comma);
        const std::string second = comma == std::string::npos ? "" : pair.substr(comma + 1);
        if (comma == std::string::npos || first.empty() || second.empty() || second.find(',') != std::string::npos)
            throw UsageError("--pair " + shown(pair) + ": must be two row names joined by a comma");
        if (first == second) throw UsageError("--pair " + pair + ": names " + first + " twice");
        options.pair = {first, second};
    }
    if (*format_option) {
        if (format == "console") options.format = Format::console;
        else if (format == "json") options.format = Format::json;
        else if (format == "csv") options.format = Format::csv;
        else throw UsageError("--format " + shown(format) + ": must be console, json or csv");
    }
    if (*out_option) {
        // Only emptiness is tested here; check_output_path in host.h is the one that probes the
        // folder.
        if (out.empty()) throw UsageError("--out: the file name is empty");
        options.out = out;
    }
    // 0 is a valid CPU. The upper end depends on the machine, and pin_to_cpu answers for it.
    if (*cpu_option) options.cpu = parse_count("--cpu", cpu);
    // A count of rounds or iterations with a run that times nothing is a mistake, not a
    // setting to ignore.
    options.verify_only = *verify_only_option && verify_only;
    if (options.verify_only) {
        // Asks whether the option was given, not what it holds, so even "--iterations auto" is
        // refused beside --verify-only.
        for (auto* timing : {repetitions_option, figures_option, iterations_option})
            if (*timing)
                throw UsageError(timing->get_name() + " and --verify-only: a run that only verifies times nothing");
    }
    // The report's loops are the only ones counted in iterations.
    if (*iterations_option &&
        std::find(options.figures.begin(), options.figures.end(), Figure::report) == options.figures.end())
        throw UsageError("--iterations sizes the report figure's loops, which this run does not measure: add report "
                         "to --figures");
    // By here --iterations, if given at all, goes with the report figure; "auto" gets no exception
    // from that rule either.
    return options;
}

// A backslash is kept as it is, so a typed \n and a real newline come out alike: the result is for
// reading, not for turning back.
std::string printable(const std::string& text) {
    std::string result;
    for (const char c : text) {
        // Plain char may be signed: without the cast a byte from 0x80 up could be negative, fail
        // the test below and index digits out of range. With it such bytes, as in UTF-8 names,
        // pass unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            result += c;
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else if (c == '\t') {
            result += "\\t";
        } else {
            static const char digits[] = "0123456789ABCDEF";
            result += "\\x";
            // High four bits, then low four: 0x1B gives 1 and 11, so \x1B.
            result += digits[byte >> 4];
            result += digits[byte & 15];
        }
    }
    return result;
}
