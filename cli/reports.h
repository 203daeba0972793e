// What a console run prints of each file, and of the whole run.
#pragma once

#include "folvane/folvane.h"
#include "options.h"

#include <string>

namespace folvane::cli {

// "Compressing file: {input}" or "Splitting PDF file: {input}", with its line break.
std::string first_line(const BatchJob& job);

// The report of one file as a one-file run prints it after its first line: the report of the
// compression or split, or its error line.
std::string text_report(const BatchJob& job, const BatchOutcome& outcome);

// One line of JSON that tells how the file ended.
std::string json_report(const BatchJob& job, const BatchOutcome& outcome);

// The closing lines of a run over several files.
std::string summary(const std::vector<BatchOutcome>& outcomes, double seconds);

} // namespace folvane::cli
