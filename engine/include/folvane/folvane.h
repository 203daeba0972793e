// Folvane's engine: the records both faces exchange with it, and its operations.
// Every operation is synchronous, keeps no state between calls and may run on several
// threads at once. Failures throw folvane::Error (or std::exception) carrying the text the
// user reads.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace folvane {

// An error whose message is meant for the user.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CompressionResult {
    std::string input_path;  // as the caller gave it
    std::string output_path; // the caller's, or the default name as built (not made absolute)
    std::int64_t orig_size = 0;
    std::int64_t new_size = 0;
    double savings = 0.0; // percent of orig_size saved; negative when the file grew
    bool target_unreached = false;
    // With a target: the 1-based step of TARGET_LADDER whose output was kept, or 0 when the
    // input already fitted and was copied through. 0 with a preset.
    int target_step = 0;
    // The input was digitally signed and rewritten: the output holds no signature.
    bool signatures_dropped = false;
};

struct SplitResult {
    std::string input_path;
    std::string output_dir;
    int total_pages = 0;
    std::vector<std::string> created_files; // in page order
    // The input was digitally signed: the pages hold no signature.
    bool signatures_dropped = false;
};

// 1-based, inclusive.
struct PageRange {
    int start_p = 0;
    int end_p = 0;
};

// One part of a split by size.
struct SizedPart {
    std::string path; // empty where nothing was written
    PageRange pages;
    std::int64_t size = 0;   // in bytes, as written
    bool over_limit = false; // a single page that alone is larger than the limit
    std::string title;       // of a split by bookmarks: the title of the part's first chapter
};

// Receives a whole percentage from 0 to 100, on the thread that runs the operation. During a
// long step (a large image, the save) it is called again with the same percentage about every
// tenth of a second, so that it may stop the operation (Cancelled) without waiting for the step.
using ProgressCallback = std::function<void(int)>;

// Thrown by a ProgressCallback to stop the operation that called it. compress_pdf_file,
// split_pdf_file and split_pdf_by_size then write nothing: no output, no temporary file, and a
// file that was at the output path stays as it was; the exception reaches their caller.
// Deliberately not a std::exception, so that no handler meant for failures takes it for one.
struct Cancelled {};

// The two settings of one recompression pass.
struct PassSettings {
    int quality = 0; // JPEG quality
    int max_dpi = 0; // resolution of the A4 box that bounds an image's pixel size
};

// What a compression may drop besides the images' bytes.
struct CompressOptions {
    // Also drop what no reader shows: other applications' private data (/PieceInfo), page
    // thumbnails, and thumbnails embedded in XMP metadata.
    bool strip = false;
    // Threads that recompress images beside the document's own, and that decode a JPEG 2000
    // image on it; 0: one per core. Files compressed side by side share the cores this way.
    unsigned threads = 0;
};

// Preset name to settings; unknown names fall back to "medium".
extern const std::map<std::string, PassSettings> PRESETS;
// Tried in order until the output fits the target size.
extern const std::array<PassSettings, 5> TARGET_LADDER;

// The preset names, from the least compression to the most.
inline constexpr std::array<const char*, 3> PRESET_NAMES = {"low", "medium", "high"};
inline constexpr const char* DEFAULT_PRESET = PRESET_NAMES[1];
// The order in which the window offers them and predictions report them: the default first.
inline constexpr std::array<const char*, 3> PRESETS_AS_OFFERED = {DEFAULT_PRESET, PRESET_NAMES[0],
                                                                  PRESET_NAMES[2]};
inline constexpr std::int64_t BYTES_PER_MB = 1048576;
// The end page of a range that runs to the document's last page, whatever its length.
inline constexpr int TO_THE_LAST_PAGE = 0;

// Why an encrypted input is refused.
inline constexpr const char* ENCRYPTED_MESSAGE =
    "PDF file is password protected or encrypted. Please remove password protection before "
    "processing.";

// What the console report adds when a signed input was rewritten.
inline constexpr const char* SIGNATURES_DROPPED_NOTE =
    "The input's digital signatures do not carry over into the output.";

// ---- Numbers and sizes -------------------------------------------------------------------

// `value` with exactly `decimals` decimals, correctly rounded with ties to even (9.25 -> "9.2").
std::string format_fixed(double value, int decimals);
// "512.0 KB" below 1 MiB, "1.00 MB" from 1 MiB on.
std::string format_size(std::int64_t bytes);
// A limit given in MB as whole bytes, the fraction of a byte dropped; 0 for none or less,
// INT64_MAX for more than any file holds.
std::int64_t megabytes_to_bytes(double mb);
// A size written with its unit, as whole bytes: "2MB" is 2,000,000 bytes, "2MiB" 2,097,152,
// "1900kB", "500KiB", "1.5 GB", "300B" (units in any letter case; kB, MB and GB count in
// thousands, KiB, MiB and GiB in 1024s). Throws folvane::Error naming the text when it is no
// such size above 0.
std::int64_t parse_size(const std::string& text);
// A file of `bytes` already meets a compression's target of `target_mb` (> 0): the
// compression copies it unchanged.
bool meets_target(std::int64_t bytes, double target_mb);

// ---- Path parts --------------------------------------------------------------------------

// Folder and file name, split at the last path separator ("" folder when there is none).
std::string path_folder(const std::string& path);
std::string path_file_name(const std::string& path);
// Stem and extension of a file name, split at its last dot; the extension keeps the dot,
// a leading dot does not count, and a name without a dot has an empty extension.
std::string name_stem(const std::string& file_name);
std::string name_extension(const std::string& file_name);
// One separator between folder and name; an empty folder gives the bare name.
std::string join_path(const std::string& folder, const std::string& name);

// ---- Output names ------------------------------------------------------------------------

// Where the operations write when no output is given, beside the input:
// "{stem}_compressed{ext}" for a compression,
std::string default_compression_output(const std::string& input_path);
// the folder "{stem}_split" for a split into pages,
std::string default_split_folder(const std::string& input_path);
// and the folder "{stem}_custom_split" for a split into ranges or by size.
std::string default_parts_folder(const std::string& input_path);
// The output path or folder the caller gave, or `by_default` when it gave none or an empty one.
std::string output_or(const std::optional<std::string>& given, const std::string& by_default);
// "{stem}_page_{n}.pdf", the file of page `page` (1-based) of a split into pages, and the
// part before the number, which all of them share.
std::string page_file_name(const std::string& input_path, int page);
std::string page_file_prefix(const std::string& input_path);
// True when `name` is one that page_file_name gives for some page of an input whose
// page_file_prefix is `prefix`: the prefix, a page number, ".pdf". Letters compare exactly;
// a caller on a file system that ignores case folds both first.
bool is_page_file_name(const std::string& prefix, const std::string& name);
// "{stem}_part_{index}_p{start}_p{end}{ext}", the file of one part of a split into ranges or
// by size (`index` 1-based), and the part before the index, which all of them share. In all
// these names a stem too long for the file system's 255-byte limit is cut short; the numbers
// and the extension stay.
std::string part_file_name(const std::string& input_path, int index, const PageRange& range);
std::string part_file_prefix(const std::string& input_path);
// True when `name` is one that part_file_name gives for some part of an input whose
// part_file_prefix is `prefix`: the prefix, "{index}_p{first}_p{last}", an extension. Letters
// compare exactly, as for is_page_file_name.
bool is_part_file_name(const std::string& prefix, const std::string& name);
// The folder "{stem}_chapters" for a split by bookmarks.
std::string default_chapters_folder(const std::string& input_path);
// "{stem}_{index}_{title}.pdf", a part of a split by bookmarks: the index zero-padded to the
// digits of `count` (two at least), the title made safe as below, and "{stem}_{index}.pdf"
// where nothing of the title is left. The index makes every name of one split unique.
std::string chapter_file_name(const std::string& input_path, int index, int count,
                              const std::string& title);
// What a name chapter_file_name made tells (the title as made safe); nothing for other names.
struct ChapterFileName {
    int index = 0;
    std::string title; // empty where the name has none
};
std::optional<ChapterFileName> parse_chapter_file_name(const std::string& input_path,
                                                       const std::string& file_name);
// A bookmark title as part of a file name that Windows and Linux both take: no control or
// reserved characters (":" becomes " -", "/", "\" and "|" become "-",
// '"<>*?' go), one space for any run of blanks, no leading or trailing dots and spaces, no
// device name of Windows (CON becomes CON_, LPT1.txt LPT1_.txt), at most `max_bytes` bytes of
// UTF-8.
std::string file_name_safe_title(const std::string& title, std::size_t max_bytes);

// ---- Files -------------------------------------------------------------------------------

// A PDF file found in a folder the user gave, and the folder it is in relative to that one
// ("" at the top, "a/b" below), for outputs that keep the folders of their inputs.
struct FoundFile {
    std::string path;
    std::string relative_folder;
};
// The files of `folder` whose names end in ".pdf" in any letter case, with `recursive` those
// of its subfolders too, sorted by path. Hidden files and folders (a leading dot) are left
// out. Throws the file system's message when the folder cannot be read.
std::vector<FoundFile> find_pdf_files(const std::string& folder, bool recursive);
bool is_folder(const std::string& path);

bool path_exists(const std::string& path);
// The name a split meant to give the file at `written_path`, when it wrote it under another
// ("{name} (2).pdf") because that name is the input file itself (a link to it in the output
// folder); empty otherwise.
std::string renamed_from_input(const std::string& written_path, const std::string& input_path);
// Throws "File not found: {path}" when nothing exists at an operation's input path: the check
// every operation makes before it creates or opens anything.
void require_input(const std::string& path);
// Size in bytes; throws with the file system's message when it cannot be read.
std::int64_t file_size_of(const std::string& path);

// ---- Operations --------------------------------------------------------------------------

// What a face shows of a file once it is chosen.
struct PdfInfo {
    bool encrypted = false; // it needs a password before its content can be read
    int page_count = 0;     // 0 when encrypted
    // It holds a digital signature, which no rewrite of it can keep valid: its outputs hold
    // none (a copy of a file that already meets the target keeps it).
    bool digitally_signed = false;
};

// For main(), before any other thread starts (it sets an environment variable): libvips
// then starts without its optional modules (ImageMagick, Poppler, HEIF, JPEG XL and OpenSlide
// loaders). The engine hands libvips only the PNG, JPEG and TIFF files it makes itself, which
// libvips reads on its own; mapping those modules cost tens of milliseconds a run.
void start_image_facility_without_modules();

// Opens the file as the operations below do (no password asked) and closes it again.
// Throws the message for a file that cannot be opened.
PdfInfo inspect_pdf(const std::string& input_path);

// One recompression pass over `input_path`, written to `output_path` (linearised).
void compress_single_pass(const std::string& input_path, const std::string& output_path,
                          int quality, int max_dpi,
                          const ProgressCallback& progress_callback = nullptr,
                          const CompressOptions& options = {});

// Compresses with a preset, or to a target size in MB when `target_mb` > 0.
// An absent or empty output path gives "{stem}_compressed{ext}" beside the input.
CompressionResult compress_pdf_file(const std::string& input_path,
                                    const std::optional<std::string>& output_path = std::nullopt,
                                    const std::string& preset = DEFAULT_PRESET,
                                    std::optional<double> target_mb = std::nullopt,
                                    const ProgressCallback& progress_callback = nullptr,
                                    const CompressOptions& options = {});

// One file per page, "{stem}_page_{n}.pdf", by default in "{stem}_split" beside the input.
SplitResult split_pdf_file(const std::string& input_path,
                           const std::optional<std::string>& output_dir = std::nullopt,
                           const ProgressCallback& progress_callback = nullptr);

// One file per range, "{stem}_part_{i}_p{start}_p{end}{ext}", by default in
// "{stem}_custom_split" beside the input. Returns the written paths in range order.
std::vector<std::string>
split_pdf_by_ranges(const std::string& input_path, const std::vector<PageRange>& page_ranges,
                    const std::optional<std::string>& output_dir = std::nullopt);

// The fewest parts of at most `max_bytes` each as written, pages in order, named and placed
// as split_pdf_by_ranges names and places its parts. A page larger than the limit alone is a
// part of its own, marked over_limit. Reports the share of pages written.
std::vector<SizedPart>
split_pdf_by_size(const std::string& input_path, std::int64_t max_bytes,
                  const std::optional<std::string>& output_dir = std::nullopt,
                  const ProgressCallback& progress_callback = nullptr);

// One file per range as split_pdf_by_ranges writes them, except that a range over
// `max_bytes` as written is cut into the fewest parts under it, as split_pdf_by_size cuts a
// document; those parts are named for their own pages, and every part takes the next index.
// Ranges are checked as split_pdf_by_ranges checks them. Reports the share of pages written.
std::vector<SizedPart>
split_pdf_by_ranges_and_size(const std::string& input_path,
                             const std::vector<PageRange>& page_ranges, std::int64_t max_bytes,
                             const std::optional<std::string>& output_dir = std::nullopt,
                             const ProgressCallback& progress_callback = nullptr);

// What a split by bookmarks wrote.
struct OutlineSplitResult {
    std::string output_dir;         // the caller's, or the default folder as built
    std::vector<SizedPart> parts;   // in page order, each with the title it is named after
    std::vector<std::string> notes; // the bookmarks that could not start a part, and why
};

// One part per bookmark at `level` (1: the top entries) or above, from the page it leads to
// up to the page before the next such bookmark; pages before the first form a part of their
// own ("Front matter"). Bookmarks that lead to the same page start one part; one that leads
// to no page, or back before the part already begun, is skipped with a note; a heading
// without a page of its own starts where its first entry below leads. Each part's outline
// has its own bookmark at the top. With `max_bytes`, whole chapters are packed into the
// fewest parts of at most that size as written, and a chapter that alone is over it is cut
// by pages into parts "{title} (part 2 of 3)". Parts are "{stem}_{NN}_{title}.pdf"
// (chapter_file_name), by default in "{stem}_chapters" beside the input. Throws for a
// document without bookmarks, or none that leads to a page. Reports the share of pages
// done; a cancelled split writes nothing.
OutlineSplitResult split_pdf_by_outline(const std::string& input_path, int level = 1,
                                        std::optional<std::int64_t> max_bytes = std::nullopt,
                                        const std::optional<std::string>& output_dir = std::nullopt,
                                        const ProgressCallback& progress_callback = nullptr);

// The chapters split_pdf_by_outline would cut at `level` without a size limit, with its
// notes: each part's pages and title, no path and no size. Writes nothing.
OutlineSplitResult plan_split_by_outline(const std::string& input_path, int level = 1);

// The parts split_pdf_by_size would write, measured in memory; writes nothing. Reports the
// share of pages planned.
std::vector<SizedPart> plan_split_by_size(const std::string& input_path, std::int64_t max_bytes,
                                          const ProgressCallback& progress_callback = nullptr);

// The size each range's part would have as written, measured in memory; ranges are checked
// as split_pdf_by_ranges checks them. Reports the share of ranges measured.
std::vector<std::int64_t> measure_parts(const std::string& input_path,
                                        const std::vector<PageRange>& page_ranges,
                                        const ProgressCallback& progress_callback = nullptr);

// A rough smallest size in MB that compression could reach. Never throws.
double estimate_minimum_pdf_size(const std::string& input_path) noexcept;

// Receives one preset's predicted output size in bytes.
using PredictionCallback = std::function<void(const std::string& preset, std::int64_t bytes)>;

// The size in bytes that compressing with each preset ("medium", "low", "high") would give,
// worked out from the file's save and a sample of its images recompressed at each preset's
// settings, in about a second and a half for files of up to a hundred pages. Each figure goes
// to `on_prediction` as it is known. Writes nothing beside the input. Never throws: a file it
// cannot predict (missing, encrypted, damaged) gives no figures, and so does setting `stop`.
std::map<std::string, std::int64_t>
predict_preset_sizes(const std::string& input_path,
                     const PredictionCallback& on_prediction = nullptr,
                     const std::atomic<bool>* stop = nullptr) noexcept;

// ---- Many files --------------------------------------------------------------------------

// One file of a batch and what is to become of it.
struct BatchJob {
    enum class Kind { Compress, Split };
    Kind kind = Kind::Compress;
    std::string input_path;
    // The compressed file, or the folder of a split's files; absent or empty: the default
    // beside the input (default_output). A split makes its folder with any missing parents;
    // a compression makes the missing folders above its file only when asked.
    std::optional<std::string> output;
    bool make_output_folder = false;
    // A compression: the preset, or a target size in MB when target_mb > 0,
    std::string preset = DEFAULT_PRESET;
    std::optional<double> target_mb;
    CompressOptions options; // its `threads` is set by run_batch
    // and, when that target is missed, a split of the compressed file into parts of at most
    // the target size, in the default parts folder beside the compressed file.
    bool split_to_fit = false;
    // A split: one file per page; or one per range (an end_p of TO_THE_LAST_PAGE runs to the
    // document's last page); or one per bookmark at `level` (split_pdf_by_outline); or parts of
    // at most max_bytes each, when that is above 0, which with ranges or bookmarks is a limit
    // on each of theirs.
    std::vector<PageRange> ranges;
    bool bookmarks = false;
    int level = 1;
    std::int64_t max_bytes = 0;
};

// How one file of a batch ended.
struct BatchOutcome {
    std::size_t index = 0; // of its job in the list
    std::string input_path;
    std::string output_path; // the compressed file, or the folder of the split's files
    int pages = 0;
    std::int64_t bytes_before = 0;
    std::int64_t bytes_after = 0; // the compressed file, or the split's files together
    // A compression's result (its settings: the preset, or target_step).
    std::optional<CompressionResult> compression;
    // The files a split wrote, or those of the split that followed a missed target.
    std::vector<SizedPart> parts;
    // Empty when the file is done; else the message of what failed. A failure of the split
    // after a missed target leaves the compressed file written and is in split_error.
    std::string error;
    std::string split_error;
    // What a split by bookmarks says of the bookmarks it skipped.
    std::vector<std::string> notes;
    // The input was digitally signed and rewritten: its outputs hold no signature.
    bool signatures_dropped = false;
    // Stopped by the batch's stop flag, or never started: nothing of it was written.
    bool cancelled = false;

    bool failed() const { return cancelled || !error.empty() || !split_error.empty(); }
};

// What a batch reports, and how it is stopped. The callbacks run on the batch's own threads,
// one call at a time (never two at once, so they need no lock of their own); they must not
// throw. A window posts what they receive to its own thread.
struct BatchControl {
    // Files worked on side by side; 0: default_files_at_once(). Never more than the cores.
    unsigned files_at_once = 0;
    // A file is started,
    std::function<void(std::size_t index)> on_start;
    // has done this whole percentage (0 to 100) of its work,
    std::function<void(std::size_t index, int percent)> on_progress;
    // or has ended, done, failed or cancelled.
    std::function<void(const BatchOutcome&)> on_outcome;
    // Set from any thread: every running file stops at its next step, writing nothing, and
    // no further file starts. Files already done stay.
    const std::atomic<bool>* stop = nullptr;
};

// The output a job writes when it names none: default_compression_output,
// default_split_folder, or default_parts_folder for ranges and sizes.
std::string default_output(const BatchJob& job);

// The files the machine can work on side by side: one per core, as many as its memory holds
// at the bound one file may reach (docs/reliability.md), and at least one.
unsigned default_files_at_once();

// "" when every job writes somewhere of its own; otherwise the message that names two jobs
// whose outputs would be the same path, or a job whose output is another job's input.
// Paths are compared made absolute and normalised, and without letter case on Windows.
std::string check_batch_outputs(const std::vector<BatchJob>& jobs);

// Runs the jobs, `files_at_once` at a time, each with its share of the cores as its
// recompression threads. A file that fails never stops the others. Returns one outcome per
// job, in the jobs' order.
std::vector<BatchOutcome> run_batch(const std::vector<BatchJob>& jobs,
                                    const BatchControl& control = {});

} // namespace folvane
