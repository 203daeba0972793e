// The steps every split takes: opening its source, checking its ranges and limit, building,
// protecting and naming its parts, cutting pages to a size.
#pragma once

#include "folvane/folvane.h"
#include "pdf/document.h"
#include "split/part_builder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace folvane {

class EncryptionSource;

// Checks the input, makes `folder` (clearing what ended runs left there) and opens the
// input, refusing it when encrypted. Its digital signatures are dropped in memory, since no
// part can keep them valid; `signatures_dropped`, where given, tells whether it had any.
PdfDocument open_source(const std::string& input_path, const std::string& folder,
                        bool* signatures_dropped = nullptr);
// A part of a protected source is protected as the source is.
std::string part_bytes(PartBuilder& parts, const EncryptionSource* encryption, int from, int to);
// The folders that making `folder` will create, deepest first.
std::vector<std::filesystem::path> missing_folders(const std::string& folder);
// The folders a split made go again when it fails before writing into them.
class MadeFolders {
public:
    explicit MadeFolders(const std::string& folder) : made_(missing_folders(folder)) {}
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders();
    void keep() { kept_ = true; }

private:
    std::vector<std::filesystem::path> made_;
    bool kept_ = false;
};

// Writes a file of a split: its path and its whole contents.
using WritePart = std::function<void(const std::string& path, const std::string& bytes)>;
// Runs `write_all`, whose parts wait in temporary files and move into place together once it
// returns: a cancelled split leaves the folder as it was; a failure keeps the parts written
// before it, and the part that failed leaves nothing.
void write_parts_together(const std::function<void(const WritePart&)>& write_all);

// The page indexes a range copies, clamped to the document.
std::pair<int, int> clamped(const PageRange& range, int pages);
// Refuses the whole list before anything is written where a range holds no page of the
// document.
void check_ranges(const std::vector<PageRange>& ranges, int pages);
void check_limit(std::int64_t max_bytes);
// Protection adds a few bytes, which the sizes reported must show.
void protect_like_source(SizedPart& part, std::string& bytes, const EncryptionSource* encryption,
                         std::int64_t max_bytes);
void report_share(const ProgressCallback& progress_callback, int done, int total);
// Pages per part if every page took an even share of the file.
int even_share_guess(const std::string& input_path, int pages, std::int64_t max_bytes);

// Cuts pages from..to (0-based, inclusive) into the fewest parts of at most `max_bytes`, in
// order, each built by `build` (first and last page), handing each part and its bytes to
// `take` as soon as it is chosen; a page alone over the limit is a part marked over_limit.
void cut_pages_by_size(const std::function<std::string(int, int)>& build, int from, int to,
                       std::int64_t max_bytes, int guess,
                       const std::function<void(SizedPart, std::string)>& take);
// The same over the whole document, with the builder's own parts.
void cut_by_size(PartBuilder& parts, int pages, std::int64_t max_bytes, int guess,
                 const std::function<void(SizedPart, std::string)>& take);

} // namespace folvane
