// Folvane's engine: the records both faces exchange with it, and its operations.
// Every operation is synchronous, keeps no state between calls and may run on several
// threads at once. Failures throw folvane::Error (or std::exception) carrying the text the
// user reads.
#pragma once

#include <array>
#include <atomic>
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
};

struct SplitResult {
    std::string input_path;
    std::string output_dir;
    int total_pages = 0;
    std::vector<std::string> created_files; // in page order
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
};

// Receives a whole percentage from 0 to 100, on the thread that runs the operation.
using ProgressCallback = std::function<void(int)>;

// Thrown by a ProgressCallback to stop the operation that called it. compress_pdf_file and
// split_pdf_file then write nothing: no output, no temporary file, and a file that was at the
// output path stays as it was; the exception reaches their caller. Deliberately not a
// std::exception, so that no handler meant for failures takes it for one.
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

// Why an encrypted input is refused.
inline constexpr const char* ENCRYPTED_MESSAGE =
    "PDF file is password protected or encrypted. Please remove password protection before "
    "processing.";

// ---- Numbers and sizes -------------------------------------------------------------------

// `value` with exactly `decimals` decimals, correctly rounded with ties to even (9.25 -> "9.2").
std::string format_fixed(double value, int decimals);
// "512.0 KB" below 1 MiB, "1.00 MB" from 1 MiB on.
std::string format_size(std::int64_t bytes);
// A limit given in MB as whole bytes, the fraction of a byte dropped.
std::int64_t megabytes_to_bytes(double mb);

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
// "{stem}_part_{idx}_p{start}_p{end}{ext}", the file of the `idx`-th (1-based) part of a split
// into ranges or by size. In all these names a stem too long for the file system's 255-byte
// limit is cut short; the numbers and the extension stay.
std::string part_file_name(const std::string& input_path, int idx, const PageRange& range);

// ---- Files -------------------------------------------------------------------------------

bool path_exists(const std::string& path);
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

} // namespace folvane
