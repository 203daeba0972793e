// Renders PDF pages in several readers and compares them as pixels.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace render {

struct Raster {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // 3 bytes per pixel
};

// The readers a page must look right in. They convert colours (CMYK above all) each in its
// own way, so a page is compared with itself only within one reader.
enum class Reader {
    MuPDF,      // the library the engine uses, called in-process
    Poppler,    // pdftoppm
    Ghostscript // gs -sDEVICE=png16m
};
inline constexpr Reader ALL_READERS[] = {Reader::MuPDF, Reader::Poppler, Reader::Ghostscript};
const char* reader_name(Reader reader);

// Page `page_index` of the file at `dpi`, in RGB. Throws with the reader's message when it
// cannot render the page.
Raster render_page(const std::string& path, int page_index, double dpi = 50,
                   Reader reader = Reader::MuPDF);
// The same page as Poppler's pdftoppm draws it; an empty raster when it cannot.
Raster render_page_poppler(const std::string& path, int page_index, double dpi = 50);
int page_count(const std::string& path);
// Peak signal-to-noise ratio in dB over all channels; 99 for identical rasters, 0 when the
// sizes differ.
double psnr(const Raster& a, const Raster& b);
// Mean of each channel (R, G, B) over the whole raster.
std::vector<double> mean_colour(const Raster& r);

// Expects page `page` of `file` to draw what page `source_page` of `source` draws: at least
// `min_psnr` apart at `dpi`, in each of `readers`.
void expect_same_page(const std::string& file, int page, const std::string& source, int source_page,
                      double min_psnr, double dpi = 50,
                      std::initializer_list<Reader> readers = {Reader::MuPDF});

} // namespace render
