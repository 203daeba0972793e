// folvane_jpeg_settings PDF...: the JPEG encoder's own settings (baseline or progressive,
// chroma subsampled 4:2:0 or kept 4:4:4) compared at equal PSNR on the images of PDF files.
// Each grey or RGB image is shrunk into the medium box as the pass shrinks it, then encoded
// with every setting over a sweep of qualities; each setting's bytes at the PSNR that today's
// setting (baseline 4:2:0, libvips's default) reaches at quality 60 are read off its curve
// by linear interpolation, and summed over the images.
#include "image/image_codec.h"
#include "pdf/document.h"

#include <vips/vips.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace folvane;

namespace {

// One encoder configuration. The name is also the key of the curves and totals in main, so no two
// rows may share one.
struct Setting {
    const char* name;
    bool progressive;
    bool subsample;
};
// The order matters: row 0 is the reference for the goal and the percentages, and rows 0 and 1
// must stay the baseline and progressive 4:2:0 pair, because main picks them by index for grey
// images.
const Setting SETTINGS[] = {{"baseline 4:2:0 (today)", false, true},
                            {"progressive 4:2:0", true, true},
                            {"baseline 4:4:4", false, false},
                            {"progressive 4:4:4", true, false}};
// Kept rising, as bytes_at expects, with 60 at index 4, where main reads the goal; a value added
// before it shifts that index.
const int QUALITIES[] = {30, 40, 50, 55, 60, 65, 70, 80, 90};

// Puts the mean squared difference over all pixels and bands on the decibel scale: a mean of
// 65.025 gives 10 * log10(1000) = 30 dB. Subtracting 8-bit images yields signed values, so
// negative differences survive until they are squared. Identical images get 99 instead of
// infinity, which keeps the interpolation finite.
double psnr(VipsImage* a, VipsImage* b) {
    VipsImage *diff = nullptr, *sq = nullptr;
    double mean = 0;
    vips_subtract(a, b, &diff, nullptr);
    vips_multiply(diff, diff, &sq, nullptr);
    vips_avg(sq, &mean, nullptr);
    g_object_unref(diff);
    g_object_unref(sq);
    return mean <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

struct Point {
    double psnr;
    double bytes;
};

// Bytes at `target` dB on a curve of rising quality; nothing outside the curve.
double bytes_at(const std::vector<Point>& curve, double target) {
    // Takes the first rising segment that holds the target: between 30 dB at 1000 bytes and 34 dB
    // at 2000, a target of 31 gives 1250. Flat segments are passed over, as they would divide by
    // zero.
    for (size_t i = 1; i < curve.size(); ++i) {
        const Point &lo = curve[i - 1], &hi = curve[i];
        if ((lo.psnr <= target && target <= hi.psnr) && hi.psnr > lo.psnr)
            return lo.bytes + (hi.bytes - lo.bytes) * (target - lo.psnr) / (hi.psnr - lo.psnr);
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]))
        return 1;
    // With the operation cache off, libvips does not keep finished operations, and the images they
    // refer to, alive after the loop has released their buffers.
    vips_cache_set_max(0);
    std::map<std::string, double> totals;
    int images = 0;
    for (int a = 1; a < argc; ++a) {
        PdfDocument doc = open_pdf(argv[a]);
        // Object numbers are unique only within one document, so the set starts afresh for each;
        // an image shared by several pages counts once.
        std::set<int> seen;
        for (int p = 0; p < doc.page_count(); ++p)
            for (int num : doc.page_image_refs(p)) {
                if (!seen.insert(num).second)
                    continue;
                std::optional<std::string> file;
                try {
                    file = doc.extract_image(num);
                } catch (const std::exception&) {
                }
                if (!file)
                    continue;
                VipsImage* in = vips_image_new_from_buffer(file->data(), file->size(), "", nullptr);
                if (!in)
                    continue;
                const int bands = vips_image_get_bands(in);
                // Leaves out 4-band images such as CMYK, samples wider than 8 bits and images
                // under 4096 pixels: 64x64 is measured, 63x65 (4095) is not.
                if ((bands != 1 && bands != 3) || vips_image_get_format(in) != VIPS_FORMAT_UCHAR ||
                    in->Xsize * in->Ysize < 64 * 64) {
                    g_object_unref(in);
                    continue;
                }
                const PixelSize size{in->Xsize, in->Ysize};
                const PixelSize target = fit_in_box(size, a4_box(150));
                VipsImage* ref = nullptr;
                if (target == size) {
                    // The copy holds its own reference, so in can be released below on both paths;
                    // pixels may still be read from file, which outlives ref.
                    vips_copy(in, &ref, nullptr);
                } else {
                    VipsImage* resized = nullptr;
                    vips_resize(in, &resized, static_cast<double>(target.width) / size.width,
                                "vscale", static_cast<double>(target.height) / size.height,
                                "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
                    // libvips computes lazily; rendering to memory here runs the resize once
                    // instead of again for each encoding.
                    ref = vips_image_copy_memory(resized);
                    g_object_unref(resized);
                }
                g_object_unref(in);
                std::map<std::string, std::vector<Point>> curves;
                for (const Setting& s : SETTINGS) {
                    if (bands == 1 && !s.subsample)
                        continue; // grey has no chroma to subsample
                    for (int q : QUALITIES) {
                        void* buf = nullptr;
                        size_t len = 0;
                        vips_jpegsave_buffer(
                            ref, &buf, &len, "Q", q, "optimize_coding", TRUE, "strip", TRUE,
                            "interlace", s.progressive, "subsample_mode",
                            s.subsample ? VIPS_FOREIGN_SUBSAMPLE_ON : VIPS_FOREIGN_SUBSAMPLE_OFF,
                            nullptr);
                        VipsImage* back = vips_image_new_from_buffer(buf, len, "", nullptr);
                        VipsImage* mem = nullptr;
                        // Decodes into memory while buf is valid: libvips does not copy the buffer
                        // it loads from, so buf is freed only after both images are released.
                        mem = vips_image_copy_memory(back);
                        curves[s.name].push_back({psnr(ref, mem), static_cast<double>(len)});
                        g_object_unref(mem);
                        g_object_unref(back);
                        g_free(buf);
                    }
                }
                g_object_unref(ref);
                const double goal = curves[SETTINGS[0].name][4].psnr; // quality 60
                std::map<std::string, double> at;
                bool all = true;
                for (const Setting& s : SETTINGS) {
                    // Grey has no chroma: its 4:4:4 settings are its 4:2:0 ones.
                    const Setting& same =
                        bands == 1 && !s.subsample ? SETTINGS[s.progressive ? 1 : 0] : s;
                    at[s.name] = bytes_at(curves[same.name], goal);
                    // One setting whose curve misses the goal drops the image for all of them, so
                    // the totals cover the same images.
                    all = all && at[s.name] > 0;
                }
                if (!all)
                    continue;
                ++images;
                for (const auto& [name, bytes] : at)
                    totals[name] += bytes;
                std::printf("%s obj %d %dx%d %s %.2f dB:", argv[a], num, target.width,
                            target.height, bands == 1 ? "grey" : "rgb", goal);
                for (const Setting& s : SETTINGS)
                    std::printf(" %.0f", at[s.name]);
                std::printf("\n");
            }
    }
    std::printf("\n%d images; bytes at today's PSNR, summed:\n", images);
    for (const Setting& s : SETTINGS)
        std::printf("  %-24s %10.0f  %6.1f %%\n", s.name, totals[s.name],
                    100.0 * totals[s.name] / totals[SETTINGS[0].name]);
    return 0;
}
