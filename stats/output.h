// The results of a run as text: the console table, JSON and CSV. Pure formatting over the
// run's data (run.h); writing them is the platform's (files.h).
#pragma once

#include <span>
#include <string>

#include "run.h"

std::string format_console(const RunContext& context, std::span<const RowResult> results);
std::string format_json(const RunContext& context, std::span<const RowResult> results);
std::string format_csv(const RunContext& context, std::span<const RowResult> results);

// A CSV field, quoted when it holds a comma, a quote or a line break (RFC 4180).
std::string csv_field(const std::string& text);
