/*
 * Turns the words of the command line into Options, or into an exit status when the help, the
 * version or an argument error ends the run. make_parser binds the CLI11 options to variables of
 * its caller, and CLI11 checks single values and the simple needs and exclusions while it parses.
 * Rules that involve the sizes with a unit or the options for many files wait until the parse is
 * over, and only then are those sizes turned into MB. The help text and argument_error build a
 * parser of their own, bound to throwaway variables, so they do not depend on an earlier parse.
 */
#include "options.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace folvane::cli {

namespace {

constexpr const char* PROGRAM = "folvane";
constexpr const char* LICENCE_NOTE =
    "Folvane is free software under the GNU AGPL v3 or later; see LICENSE.";
// The positional words after the second, taken only with --batch or --output-dir. Left out of
// the usage line and the help, which show the one-file form.
constexpr const char* MORE_INPUTS = "more-inputs";
constexpr const char* EXAMPLES =
    "Examples:\n"
    "  folvane --compress --batch a.pdf b.pdf scans/\n"
    "      several files (every PDF in a folder): each output beside its input\n"
    "  folvane --compress --output-dir small --recursive scans/ --json\n"
    "      into the folder small, keeping the subfolders; one JSON line per file\n"
    "  folvane --compress report.pdf report-small.pdf\n"
    "      one file: without --batch or --output-dir, the second path is the OUTPUT\n"
    "  folvane --split --max-size 10MB big.pdf\n"
    "  folvane --split manual.pdf --bookmarks --max-mb 5\n"
    "      one file per chapter, whole chapters packed into files of at most 5 MB\n"
    "\n"
    "Sizes: --target-mb and --max-mb count 1 MB as 1,048,576 bytes, as the window does. A\n"
    "portal that says 2 MB usually means 2,000,000 bytes: give --target-size 2MB or --max-size\n"
    "2MB, which take a unit (kB, MB, GB count in thousands; KiB, MiB, GiB in 1024s).\n";

// CLI11 puts the description above the usage line; ours goes below it.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return make_usage(app, name) + "\n" + app->get_description() + "\n" +
               make_positionals(app) + make_groups(app, mode) + "\n" + make_footer(app);
    }
    // Lets CLI11 write the usage line, then cuts out the piece it wrote for MORE_INPUTS. That
    // piece is rebuilt with make_option_usage and a leading space, so the cut leaves no double
    // space; when it is not found, the line stays as it is.
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        if (const CLI::Option* more = app->get_option_no_throw(MORE_INPUTS)) {
            const std::string shown = " " + make_option_usage(more);
            if (const auto at = usage.find(shown); at != std::string::npos)
                usage.erase(at, shown.size());
        }
        return usage;
    }
};

// A page number of the list, or -1 when `word` is none.
int page_number(const std::string& word) {
    // Nine digits at most keep the number within an int (999999999 fits), so stoi cannot throw for
    // its range. An empty word, such as the part before the dash in "-5", would make stoi throw
    // too.
    if (word.empty() || word.size() > 9)
        return -1;
    // stoi alone would take a sign, leading blanks or trailing letters, so only plain digits get
    // through to it. The cast is needed because isdigit is undefined for a negative char.
    for (char c : word)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
    return std::stoi(word);
}

// What --target-size and --max-size were given as, read once the parse is over.
struct SizeWords {
    // Empty means that the option was not given; check_many_files_options relies on this.
    std::string target;
    std::string max;
};

// CLI11 takes an empty string from a validator as "valid" and other text as the error, while
// parse_size reports by exception, so this translates one into the other. The size itself is
// dropped here and read again after the parse. The empty description adds nothing to the option's
// help.
CLI::Validator size_with_unit() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            try {
                parse_size(text);
                return "";
            } catch (const Error& e) {
                return e.what();
            }
        },
        "");
}

// Many files, and sizes with their unit. Their rules against the older options are checked
// after the parse (check_many_files_options): CLI11 would list them in those options' help.
void add_many_files_options(CLI::App& app, Options& options, SizeWords& sizes) {
    // The empty group hides these words from the help. TakeAll departs from the TakeLast default
    // that make_parser sets, since here every word counts.
    app.add_option(MORE_INPUTS, options.more_inputs)
        ->group("")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--target-size", sizes.target,
                   "Like --target-mb, with a unit: 2MB is 2,000,000 bytes, 2MiB 2,097,152")
        ->type_name("SIZE")
        ->check(size_with_unit());
    app.add_option("--max-size", sizes.max,
                   "Like --max-mb, with a unit: 10MB is 10,000,000 bytes, 10MiB 10,485,760")
        ->type_name("SIZE")
        ->check(size_with_unit());
    CLI::Option* batch =
        app.add_flag("--batch", options.batch,
                     "Work on every input given (files, and the PDF files in folders); each "
                     "output goes beside its input under its default name");
    app.add_option("--output-dir", options.output_dir,
                   "Like --batch, with the outputs in this folder (made if missing), keeping "
                   "the subfolders of a folder input")
        ->type_name("DIR")
        ->excludes(batch);
    app.add_flag("--recursive", options.recursive,
                 "With --batch or --output-dir: also the PDF files in the subfolders of a "
                 "folder input");
    // The range starts at 1, so the 0 in Options::jobs can only mean that the option was not
    // given. The empty description keeps the range out of the help.
    app.add_option("-j,--jobs", options.jobs,
                   "Files worked on at once (default: as many as the cores and memory allow)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u).description(""));
    app.add_flag("--json", options.json,
                 "Instead of the text report, one JSON object per file on standard output");
}

// The rules between the options above and the others; "" when they are kept.
std::string check_many_files_options(Options& options, const SizeWords& sizes) {
    const bool many = options.batch || options.output_dir.has_value();
    // These checks must come before the conversions at the end: until then target_mb and max_mb
    // hold only what --target-mb and --max-mb gave. Converted first, --target-size would seem to
    // clash with itself.
    if (!sizes.target.empty() && options.target_mb)
        return "--target-size excludes --target-mb";
    if (!sizes.max.empty() && options.max_mb)
        return "--max-size excludes --max-mb";
    if (!sizes.max.empty() && !options.split)
        return "--max-size requires --split";
    // Either form of the target will do, which is why parse_options takes away the need for
    // --target-mb that CLI11 would enforce.
    if (options.split_to_fit && !options.target_mb && sizes.target.empty())
        return "--split-to-fit requires --target-mb or --target-size";
    if (options.recursive && !many)
        return "--recursive requires --batch or --output-dir";
    // Without one of the two options the second word is the output, so a third has no meaning.
    // Only the first extra word is named.
    if (!options.more_inputs.empty() && !many)
        return "The following argument was not expected: " + options.more_inputs.front() +
               " (for several files, add --batch: each output beside its input; or "
               "--output-dir DIR)";
    if (options.output_dir && options.output_dir->empty())
        return "--output-dir: no folder given";
    // The engine counts targets and limits in MB; a count of bytes divided by 2^20 is exact.
    if (!sizes.target.empty())
        options.target_mb = static_cast<double>(parse_size(sizes.target)) / BYTES_PER_MB;
    // For example, "10MB" is 10,000,000 bytes and becomes 9.5367431640625 MB here.
    if (!sizes.max.empty())
        options.max_mb = static_cast<double>(parse_size(sizes.max)) / BYTES_PER_MB;
    return "";
}

// The parser, writing into `options`.
std::unique_ptr<CLI::App> make_parser(Options& options, std::string& ranges_text,
                                      SizeWords& sizes) {
    // The parser keeps references to the three arguments, so they must outlive it; callers declare
    // them before the parser.
    auto app = std::make_unique<CLI::App>("Folvane", PROGRAM);
    app->formatter(std::make_shared<HelpFormatter>());
    // A repeated option takes its last value.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    CLI::Option* compress = app->add_flag("--compress", options.compress, "Compress PDF mode");
    CLI::Option* split = app->add_flag("--split", options.split, "Split PDF mode");
    // Positional words are handed out in the order of registration: with "a.pdf b.pdf c.pdf",
    // input gets the first, output the second and more_inputs, registered last, the third.
    app->add_option("input", options.input, "Input PDF file path");
    app->add_option("output", options.output, "Output PDF file path or output directory");
    app->add_option("--preset", options.preset, "Compression preset")
        ->check(CLI::IsMember(std::vector<std::string>(PRESET_NAMES.begin(), PRESET_NAMES.end())))
        ->capture_default_str();
    CLI::Option* target =
        app->add_option("--target-mb", options.target_mb, "Target max file size in MB");
    app->add_flag("--gui", options.gui, "Launch Graphical User Interface");
    CLI::Option* ranges =
        app->add_option("--ranges", ranges_text,
                        "With --split: one file per page range, e.g. 1-3,4-10,11- (1-based, "
                        "inclusive, N- to the last page)")
            ->check(CLI::Validator(
                [](std::string& text) {
                    // Only checks the text, so that a bad list is reported as an error of
                    // --ranges. The result is thrown away, and parse_options reads the same text
                    // again into options.ranges.
                    std::vector<PageRange> unused;
                    return parse_page_ranges(text, unused);
                },
                "LIST"))
            ->needs(split);
    CLI::Option* bookmarks =
        app->add_flag("--bookmarks", options.bookmarks,
                      "With --split: one file per bookmark (chapter), pages before the first "
                      "in a file of their own")
            ->needs(split)
            ->excludes(ranges);
    app->add_option("--level", options.level,
                    "With --bookmarks: split at the bookmarks of this level and above (1: the "
                    "top entries)")
        ->check(CLI::Range(1, 99))
        ->capture_default_str()
        ->needs(bookmarks);
    app->add_option("--max-mb", options.max_mb,
                    "With --split: the fewest parts of at most this many MB each, as written; "
                    "with --ranges, ranges over it are cut further; with --bookmarks, whole "
                    "chapters are packed into parts and only a chapter over it is cut")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // strtod stops at the first character it cannot use, so the end pointer shows
                // whether the whole text was a number: "5MB" stops at the M and is refused.
                char* end = nullptr;
                const double mb = std::strtod(text.c_str(), &end);
                // The empty text needs its own test, as strtod leaves the end pointer on its
                // terminating null. Writing !(mb > 0) rather than mb <= 0 also refuses NaN, and
                // the upper bound refuses infinity.
                if (text.empty() || *end != '\0' || !(mb > 0) || mb > 1e9)
                    return "\"" + text + "\" is not a size in MB above 0";
                return "";
            },
            "MB"))
        ->needs(split);
    // The need for --target-mb set here serves the help; parse_options removes it before it
    // parses, and check_many_files_options then accepts --target-size as well.
    app->add_flag("--split-to-fit", options.split_to_fit,
                  "With --compress and --target-mb: when the target is missed, split the "
                  "compressed file into parts of at most the target size")
        ->needs(target);
    app->add_flag("--strip", options.strip,
                  "With --compress: also drop what no reader shows: other applications' "
                  "private data, page thumbnails, thumbnails in the XMP metadata and "
                  "resources (images, fonts, ...) that no page draws")
        ->needs(compress);
    app->set_version_flag("--version", std::string(PROGRAM) + " " + FOLVANE_VERSION,
                          "Print the version and exit");
    app->footer(std::string(EXAMPLES) + "\n" + LICENCE_NOTE);
    add_many_files_options(*app, options, sizes);
    return app;
}

} // namespace

// Reads one item per comma and checks it against the one before, so "1-3,4-10,11-" gives 1 to 3, 4
// to 10 and 11 to TO_THE_END. An empty text, or a comma at the end, leaves an empty item, which is
// an error. After an error `ranges` still holds the items read before the bad one.
std::string parse_page_ranges(const std::string& text, std::vector<PageRange>& ranges) {
    ranges.clear();
    size_t begin = 0;
    for (int part = 1;; ++part) {
        const size_t comma = text.find(',', begin);
        const std::string item =
            text.substr(begin, comma == std::string::npos ? comma : comma - begin);
        const std::string named = "range " + std::to_string(part) + " (\"" + item + "\")";
        const size_t dash = item.find('-');
        PageRange range;
        range.start_p = page_number(item.substr(0, dash));
        // Three forms: "5" ends where it starts, "11-" has its dash last and runs to the end, and
        // otherwise what follows the first dash must be a number. So "1-2-3" fails, because "2-3"
        // is not one.
        range.end_p = dash == std::string::npos ? range.start_p
                      : dash + 1 == item.size() ? TO_THE_END
                                                : page_number(item.substr(dash + 1));
        // TO_THE_END must not be negative, or this test would refuse "N-".
        if (range.start_p < 0 || range.end_p < 0)
            return named + " is not of the form N-M, N or N-";
        if (range.start_p == 0)
            return named + ": pages are numbered from 1";
        if (range.end_p != TO_THE_END && range.start_p > range.end_p)
            return named + ": the start page (" + std::to_string(range.start_p) +
                   ") is greater than the end page (" + std::to_string(range.end_p) + ")";
        // Nothing may follow an open range, so "5-,7" is refused, and so is "1-3,3-5", which
        // shares page 3. Gaps are allowed: "1-2,5" passes.
        if (!ranges.empty() &&
            (ranges.back().end_p == TO_THE_END || range.start_p <= ranges.back().end_p))
            return named + " overlaps the range before it";
        ranges.push_back(range);
        if (comma == std::string::npos)
            return "";
        begin = comma + 1;
    }
}

std::variant<Options, int> parse_options(const std::vector<std::string>& words) {
    Options options;
    std::string ranges_text;
    SizeWords sizes;
    // The parser writes into the three variables above, which are declared first so that they are
    // destroyed after it.
    auto app = make_parser(options, ranges_text, sizes);
    // --target-size stands in for --target-mb here; the help keeps showing the need as it was.
    app->get_option("--split-to-fit")->remove_needs(app->get_option("--target-mb"));
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app->parse(reversed);
        // The validator of --ranges has already accepted this text, so the returned error can be
        // ignored. Without the option the text is empty, which would not parse.
        if (!ranges_text.empty())
            parse_page_ranges(ranges_text, options.ranges);
        // Thrown as a ParseError so that the last handler below prints it just like CLI11's own
        // errors. A request for help or the version has left the block by then, so it wins over a
        // broken rule.
        if (const std::string error = check_many_files_options(options, sizes); !error.empty())
            throw CLI::ParseError(error, CLI::ExitCodes::ValidationError);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp and CallForVersion derive from ParseError, so their handlers must stand
        // before the general one. help_text is used instead of this parser's own help, because
        // this parser has lost the need of --split-to-fit.
        std::cout << help_text() << std::flush;
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << std::endl;
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << HelpFormatter().make_usage(app.get(), PROGRAM) << PROGRAM
                  << ": error: " << e.what() << std::endl;
        return 2;
    }
    return options;
}

// A fresh parser shows the defaults and needs as they were registered, whatever the user typed.
std::string help_text() {
    Options unused;
    std::string unused_ranges;
    SizeWords unused_sizes;
    return make_parser(unused, unused_ranges, unused_sizes)->help();
}

int argument_error(const std::string& message) {
    Options unused;
    std::string unused_ranges;
    SizeWords unused_sizes;
    // Built only for its usage line; nothing is parsed with it.
    const auto app = make_parser(unused, unused_ranges, unused_sizes);
    std::cerr << HelpFormatter().make_usage(app.get(), PROGRAM) << PROGRAM << ": error: " << message
              << std::endl;
    return 2;
}

} // namespace folvane::cli
