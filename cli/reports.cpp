/*
 * Builds the texts of a console run as strings and leaves the printing to the caller. For each
 * file, text_report picks an error line, an interruption line, or the report of a compression or
 * split, while json_report puts the same outcome into one line of JSON. A compression that missed
 * its target may carry a split as well, so its report can go on with the list of parts, written by
 * the same helper as an ordinary split. summary adds up the outcomes of the whole run.
 */
#include "reports.h"

#include <cstdio>
#include <sstream>

namespace folvane::cli {

namespace {

constexpr const char* RULE = "========================================";

// The closing lines of a split into parts: each file with its size.
// The report's line for a signed input that was rewritten; nothing otherwise.
std::string signatures_line(bool dropped) {
    // Brings its own line break or is empty, so callers can stream it right before the closing
    // rule without leaving a blank line.
    return dropped ? std::string(" ") + SIGNATURES_DROPPED_NOTE + "\n" : std::string();
}

// A file written under another name because its own is the input file itself.
void report_renamed(std::ostream& out, const std::string& written_path, const std::string& input) {
    // An empty name means that the file was not renamed, and then no line is written.
    const std::string own = renamed_from_input(written_path, input);
    if (!own.empty())
        out << " Renamed:     " << path_file_name(written_path) << " (" << own
            << " is the input file)\n";
}

// Serves both an ordinary split and the split that follows a missed target. `limit` is printed
// straight after the number of parts, so it starts with a space or is empty.
void report_parts(std::ostream& out, const std::vector<SizedPart>& parts, const std::string& input,
                  const std::string& folder, const std::string& limit, bool signatures_dropped) {
    out << RULE << "\n"
        << " Splitting Successful!\n"
        << " Parts:       " << parts.size() << limit << "\n"
        << " Output Dir:  " << folder << "\n";
    for (const SizedPart& part : parts)
        out << "   " << path_file_name(part.path) << "  " << format_size(part.size)
            << (part.over_limit ? "  (one page, over the limit)" : "") << "\n";
    // A second pass, so that the lines about renamed files follow the complete list instead of
    // breaking it up.
    for (const SizedPart& part : parts)
        report_renamed(out, part.path, input);
    out << signatures_line(signatures_dropped) << RULE << "\n";
}

std::string limit_words(std::int64_t bytes) {
    return " (at most " + format_size(bytes) + " each)";
}

void report_compression(std::ostream& out, const BatchJob& job, const BatchOutcome& outcome) {
    // Read without a check: an outcome that has neither an error nor a cancellation must hold a
    // compression, and text_report sends a cancelled one here only if it does.
    const CompressionResult& r = *outcome.compression;
    out << RULE << "\n"
        << " Compression Successful!\n"
        << " Original Size:   " << format_size(r.orig_size) << "\n"
        << " Compressed Size: " << format_size(r.new_size) << "\n"
        << " Saved:           " << format_fixed(r.savings, 1) << "%\n"
        << " Output Path:     " << r.output_path << "\n"
        << signatures_line(r.signatures_dropped) << RULE << "\n";
    // The lines below concern the split of the compressed file, which takes place only if it was
    // asked for and the target was missed.
    if (!(job.split_to_fit && r.target_unreached))
        return;
    // One of three endings follows: the split's error, nothing here when it was cancelled
    // (text_report adds the closing line), or the parts. The compressed file is now the input, so
    // its path is passed on. The last argument is false because the note on signatures already
    // stands in the block above.
    out << "Target not reached; splitting " << r.output_path << " into parts that fit\n";
    if (!outcome.split_error.empty())
        out << "Error during splitting: " << outcome.split_error << "\n";
    else if (!outcome.cancelled)
        report_parts(out, outcome.parts, r.output_path, default_parts_folder(r.output_path),
                     limit_words(megabytes_to_bytes(*job.target_mb)), false);
}

void report_split(std::ostream& out, const BatchJob& job, const BatchOutcome& outcome) {
    for (const std::string& note : outcome.notes)
        out << "Note: " << note << "\n";
    // With no ranges, bookmarks or limit, the number of parts is shown as the number of pages, and
    // the files are not listed one by one; only renamed ones get a line.
    if (job.ranges.empty() && !job.bookmarks && job.max_bytes <= 0) {
        out << RULE << "\n"
            << " Splitting Successful!\n"
            << " Total Pages: " << outcome.parts.size() << "\n"
            << " Output Dir:  " << outcome.output_path << "\n";
        for (const SizedPart& part : outcome.parts)
            report_renamed(out, part.path, job.input_path);
        out << signatures_line(outcome.signatures_dropped) << RULE << "\n";
        return;
    }
    // Ranges or bookmarks without a limit pass an empty text, so the line ends after the number of
    // parts.
    report_parts(out, outcome.parts, job.input_path, outcome.output_path,
                 job.max_bytes > 0 ? limit_words(job.max_bytes) : "", outcome.signatures_dropped);
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Without the cast, the bytes of a UTF-8 character would be negative where char is
            // signed, and would be escaped as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                // Holds the backslash, the u, four hex digits and the terminating null: seven of
                // the eight bytes.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c; // UTF-8 passes through as it is
            }
        }
    }
    return out + "\"";
}

const char* json_bool(bool value) {
    return value ? "true" : "false";
}

} // namespace

std::string first_line(const BatchJob& job) {
    return (job.kind == BatchJob::Kind::Compress ? "Compressing file: " : "Splitting PDF file: ") +
           job.input_path + "\n";
}

std::string text_report(const BatchJob& job, const BatchOutcome& outcome) {
    std::ostringstream out;
    const bool compress = job.kind == BatchJob::Kind::Compress;
    // The order matters: an error comes first, and a cancelled run counts as "nothing was written"
    // only if no compression was finished. A finished compression whose split was interrupted
    // still gets its full report, then the line at the end.
    if (!outcome.error.empty())
        out << (compress ? "Error during compression: " : "Error during splitting: ")
            << outcome.error << "\n";
    else if (outcome.cancelled && !outcome.compression)
        out << "Interrupted: nothing was written.\n";
    else if (compress)
        report_compression(out, job, outcome);
    else
        report_split(out, job, outcome);
    if (outcome.cancelled && outcome.compression)
        out << "Interrupted: the split of the compressed file was not finished.\n";
    return out.str();
}

std::string json_report(const BatchJob& job, const BatchOutcome& outcome) {
    const bool compress = job.kind == BatchJob::Kind::Compress;
    std::ostringstream out;
    // The first status that applies wins: a cancelled file is "cancelled" even if it also holds an
    // error, and "split failed" appears only when the main work had no error.
    out << "{\"input\": " << json_string(outcome.input_path)
        << ", \"operation\": " << (compress ? "\"compress\"" : "\"split\"")
        << ", \"output\": " << json_string(outcome.output_path) << ", \"status\": "
        << (outcome.cancelled              ? "\"cancelled\""
            : !outcome.error.empty()       ? "\"failed\""
            : !outcome.split_error.empty() ? "\"split failed\""
                                           : "\"done\"")
        << ", \"pages\": " << outcome.pages << ", \"bytes_before\": " << outcome.bytes_before
        << ", \"bytes_after\": " << outcome.bytes_after;
    if (compress) {
        // A target above 0 takes the place of the preset, so the preset is then reported as null
        // and the target's fields follow.
        const bool target = job.target_mb && *job.target_mb > 0;
        out << ", \"preset\": " << (target ? "null" : json_string(job.preset));
        if (target) {
            out << ", \"target_bytes\": " << megabytes_to_bytes(*job.target_mb);
            // Null when there is no compression result; target_step and target_met are then
            // written as null rather than left out.
            const CompressionResult* r = outcome.compression ? &*outcome.compression : nullptr;
            out << ", \"target_step\": " << (r ? std::to_string(r->target_step) : "null");
            // Steps count from 1 and the ladder from 0, so step 3 reads entry 2. At step 0 there
            // are no settings to show, and quality and max_dpi are left out.
            if (r && r->target_step > 0) {
                const PassSettings& step =
                    TARGET_LADDER.at(static_cast<size_t>(r->target_step - 1));
                out << ", \"quality\": " << step.quality << ", \"max_dpi\": " << step.max_dpi;
            }
            out << ", \"target_met\": " << (r ? json_bool(!r->target_unreached) : "null");
        } else {
            // find rather than at: a name that is not in PRESETS only leaves out the two fields
            // instead of throwing.
            const auto preset = PRESETS.find(job.preset);
            if (preset != PRESETS.end())
                out << ", \"quality\": " << preset->second.quality
                    << ", \"max_dpi\": " << preset->second.max_dpi;
        }
    }
    out << ", \"files\": [";
    for (size_t i = 0; i < outcome.parts.size(); ++i) {
        const SizedPart& part = outcome.parts[i];
        out << (i ? ", " : "") << "{\"path\": " << json_string(part.path);
        // Pages count from 1, so a start of 0 means that the part has no range to report. Like
        // title and over_limit, the field is then left out, not written as null.
        if (part.pages.start_p > 0)
            out << ", \"pages\": [" << part.pages.start_p << ", " << part.pages.end_p << "]";
        if (!part.title.empty())
            out << ", \"title\": " << json_string(part.title);
        out << ", \"bytes\": " << part.size;
        if (part.over_limit)
            out << ", \"over_limit\": true";
        out << "}";
    }
    out << "]";
    if (outcome.signatures_dropped)
        out << ", \"signatures_dropped\": true";
    if (!outcome.notes.empty()) {
        out << ", \"notes\": [";
        for (size_t i = 0; i < outcome.notes.size(); ++i)
            out << (i ? ", " : "") << json_string(outcome.notes[i]);
        out << "]";
    }
    const std::string error = outcome.cancelled        ? "Interrupted: nothing was written."
                              : !outcome.error.empty() ? outcome.error
                                                       : outcome.split_error;
    out << ", \"error\": " << (error.empty() ? "null" : json_string(error)) << "}\n";
    return out.str();
}

std::string summary(const std::vector<BatchOutcome>& outcomes, double seconds) {
    size_t done = 0;
    std::int64_t before = 0;
    std::int64_t after = 0;
    for (const BatchOutcome& outcome : outcomes) {
        // Failed files add nothing to either total, so the two sizes compare the same files. With
        // 5 outcomes of which 2 failed, the summary says "3 of 5" and 2 failed.
        if (outcome.failed())
            continue;
        ++done;
        before += outcome.bytes_before;
        after += outcome.bytes_after;
    }
    std::ostringstream out;
    out << "\n"
        << RULE << "\n"
        << " Summary\n"
        << " Files Done:    " << done << " of " << outcomes.size() << "\n"
        << " Failed:        " << outcomes.size() - done << "\n"
        << " Total Before:  " << format_size(before) << "\n"
        << " Total After:   " << format_size(after) << "\n"
        << " Time:          " << format_fixed(seconds, 1) << " s\n"
        << RULE << "\n";
    return out.str();
}

} // namespace folvane::cli
