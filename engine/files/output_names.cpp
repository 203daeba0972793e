#include "files/output_names.h"
#include "files/paths.h"
#include "folvane/folvane.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace folvane {

namespace {

// Room a number of the names below may take, so that a long stem is cut the same way
// whatever the numbers are.
constexpr size_t NUMBER_BYTES = 11;

// The input's stem, cut short where the name made of it and `tail` (with `numbers` numbers)
// would pass the file system's limit: an input with a 255-byte name can still be split.
std::string input_stem(const std::string& input_path, size_t tail_bytes, int numbers = 0) {
    const size_t used = tail_bytes + numbers * NUMBER_BYTES;
    return utf8_prefix(name_stem(path_file_name(input_path)),
                       NAME_MAX_BYTES - std::min(NAME_MAX_BYTES, used));
}

const std::string PAGE = "_page_", PDF = ".pdf", PART = "_part_", P = "_p";

std::string part_stem(const std::string& input_path) {
    const size_t extension = name_extension(path_file_name(input_path)).size();
    return input_stem(input_path, PART.size() + 2 * P.size() + extension, 3);
}

// A chapter's name keeps the stem whole where it can and cuts the title instead; only a stem
// that leaves no room for "_{index}.pdf" is cut.
std::string chapter_stem(const std::string& input_path) {
    return input_stem(input_path, 1 + PDF.size(), 1);
}

} // namespace

std::string default_compression_output(const std::string& input_path) {
    const std::string name = path_file_name(input_path);
    return join_path(path_folder(input_path),
                     name_stem(name) + "_compressed" + name_extension(name));
}

std::string default_split_folder(const std::string& input_path) {
    const std::string tail = "_split";
    return join_path(path_folder(input_path), input_stem(input_path, tail.size()) + tail);
}

std::string default_parts_folder(const std::string& input_path) {
    const std::string tail = "_custom_split";
    return join_path(path_folder(input_path), input_stem(input_path, tail.size()) + tail);
}

std::string page_file_prefix(const std::string& input_path) {
    return input_stem(input_path, PAGE.size() + PDF.size(), 1) + PAGE;
}

std::string page_file_name(const std::string& input_path, int page) {
    return page_file_prefix(input_path) + std::to_string(page) + PDF;
}

std::string part_file_name(const std::string& input_path, int idx, const PageRange& range) {
    return part_file_prefix(input_path) + std::to_string(idx) + P + std::to_string(range.start_p) +
           P + std::to_string(range.end_p) + name_extension(path_file_name(input_path));
}

std::string split_file_prefix(const std::string& input_path) {
    // Parts leave the stem less room than pages do, so theirs starts every name.
    return part_stem(input_path) + "_";
}

std::string part_file_prefix(const std::string& input_path) {
    return part_stem(input_path) + PART;
}

namespace {

bool all_digits(const std::string& text, size_t from, size_t to) {
    if (from >= to)
        return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

bool is_page_file_name(const std::string& prefix, const std::string& name) {
    const std::string extension = ".pdf";
    return name.size() > prefix.size() + extension.size() &&
           name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0 &&
           all_digits(name, prefix.size(), name.size() - extension.size());
}

bool is_part_file_name(const std::string& prefix, const std::string& name) {
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    // "{index}_p{first}_p{last}" and the input's extension, whatever it is.
    const size_t dot = name.rfind('.');
    const size_t end = dot != std::string::npos && dot > prefix.size() ? dot : name.size();
    const size_t first = name.find("_p", prefix.size());
    const size_t last = first == std::string::npos ? first : name.find("_p", first + 2);
    return last != std::string::npos && last < end && all_digits(name, prefix.size(), first) &&
           all_digits(name, first + 2, last) && all_digits(name, last + 2, end);
}

std::string output_or(const std::optional<std::string>& given, const std::string& by_default) {
    return given && !given->empty() ? *given : by_default;
}

namespace {

// Names the file systems of both systems take: ext4 and NTFS allow 255 (bytes, or UTF-16
// units), and Explorer's paths longer than 260 characters still fail in many programs, so a
// title keeps to a share that leaves room for the folder.
constexpr size_t MAX_TITLE_BYTES = 80;
constexpr const char* CHAPTER_EXTENSION = ".pdf";

// Windows refuses these as names, with or without an extension, in any letter case.
bool is_reserved_device_name(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    if ((base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base.size() > 3) {
        const std::string tail = base.substr(3);
        // COM1..COM9, and the superscript digits Windows also takes for them.
        return (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') || tail == "\xC2\xB9" ||
               tail == "\xC2\xB2" || tail == "\xC2\xB3";
    }
    return false;
}

void trim_end(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '.'))
        text.pop_back();
}

std::string zero_padded(int number, int width) {
    std::string digits = std::to_string(number);
    return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(digits.size()))),
                       '0') +
           digits;
}

int digit_count(int number) {
    return static_cast<int>(std::to_string(std::max(0, number)).size());
}

} // namespace

std::string file_name_safe_title(const std::string& title, std::size_t max_bytes) {
    std::string out;
    bool space = false;
    auto put = [&](const std::string& text) {
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += text;
    };
    for (char ch : title) {
        const auto c = static_cast<unsigned char>(ch);
        // Line breaks and tabs are common in titles; other control characters mean nothing.
        if (c < 0x20 || c == 0x7F || c == ' ') {
            space = true;
            continue;
        }
        switch (c) {
        case ':': // "Chapter 1: Creators" reads as "Chapter 1 - Creators"
            space = true;
            put("-");
            space = true;
            break;
        case '/':
        case '\\':
        case '|':
            put("-");
            break;
        case '"':
        case '<':
        case '>':
        case '*':
        case '?':
            break;
        default:
            put(std::string(1, ch));
        }
    }
    out = utf8_prefix(out, max_bytes);
    trim_end(out);
    const size_t lead = out.find_first_not_of(" .");
    out = lead == std::string::npos ? "" : out.substr(lead);
    // "CON_", "LPT1_.txt": the name before the first dot is what Windows looks at.
    if (!out.empty() && is_reserved_device_name(out))
        out.insert(std::min(out.find('.'), out.size()), "_");
    return out;
}

std::string default_chapters_folder(const std::string& input_path) {
    const std::string tail = "_chapters";
    return join_path(path_folder(input_path), input_stem(input_path, tail.size()) + tail);
}

std::string chapter_file_name(const std::string& input_path, int index, int count,
                              const std::string& title) {
    const std::string prefix =
        chapter_stem(input_path) + "_" + zero_padded(index, std::max(2, digit_count(count))) + "_";
    const size_t fixed = prefix.size() + std::char_traits<char>::length(CHAPTER_EXTENSION);
    const std::string safe = file_name_safe_title(
        title, fixed >= NAME_MAX_BYTES ? 0 : std::min(MAX_TITLE_BYTES, NAME_MAX_BYTES - fixed));
    if (safe.empty())
        return prefix.substr(0, prefix.size() - 1) + CHAPTER_EXTENSION;
    return prefix + safe + CHAPTER_EXTENSION;
}

std::optional<ChapterFileName> parse_chapter_file_name(const std::string& input_path,
                                                       const std::string& file_name) {
    const std::string stem = chapter_stem(input_path) + "_";
    const std::string extension = CHAPTER_EXTENSION;
    if (file_name.size() < stem.size() + extension.size() || file_name.rfind(stem, 0) != 0 ||
        file_name.compare(file_name.size() - extension.size(), extension.size(), extension) != 0)
        return std::nullopt;
    const std::string rest =
        file_name.substr(stem.size(), file_name.size() - stem.size() - extension.size());
    const size_t digits = rest.find_first_not_of("0123456789");
    const size_t length = digits == std::string::npos ? rest.size() : digits;
    if (length < 2 || length > 9 || (digits != std::string::npos && rest[digits] != '_'))
        return std::nullopt;
    ChapterFileName parsed;
    parsed.index = std::stoi(rest.substr(0, length));
    if (digits != std::string::npos) {
        parsed.title = rest.substr(digits + 1);
        if (parsed.title.empty())
            return std::nullopt;
    }
    return parsed;
}

} // namespace folvane
