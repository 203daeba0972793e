#include "render.h"

#include "mupdf_context.h"
#include "test_env.h"

#include <cmath>
#include <sstream>

namespace render {

Raster render_page(const std::string& path, int page_index, double dpi) {
    folvane::ContextPtr ctx = folvane::new_context();
    fz_context* c = ctx.get();
    fz_document* doc = nullptr;
    fz_pixmap* pix = nullptr;
    folvane::guarded(
        c,
        [&] {
            fz_register_document_handlers(c);
            doc = fz_open_document(c, path.c_str());
            const float zoom = static_cast<float>(dpi / 72.0);
            pix = fz_new_pixmap_from_page_number(c, doc, page_index, fz_scale(zoom, zoom),
                                                 fz_device_rgb(c), 0);
        },
        [&] { fz_drop_document(c, doc); });
    Raster r;
    r.width = fz_pixmap_width(c, pix);
    r.height = fz_pixmap_height(c, pix);
    const unsigned char* samples = fz_pixmap_samples(c, pix);
    const int stride = fz_pixmap_stride(c, pix);
    r.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
    for (int y = 0; y < r.height; ++y)
        std::copy(samples + static_cast<size_t>(y) * stride,
                  samples + static_cast<size_t>(y) * stride + r.width * 3,
                  r.rgb.begin() + static_cast<long>(y) * r.width * 3);
    fz_drop_pixmap(c, pix);
    return r;
}

int page_count(const std::string& path) {
    folvane::ContextPtr ctx = folvane::new_context();
    fz_context* c = ctx.get();
    fz_document* doc = nullptr;
    int n = 0;
    folvane::guarded(
        c,
        [&] {
            fz_register_document_handlers(c);
            doc = fz_open_document(c, path.c_str());
            n = fz_count_pages(c, doc);
        },
        [&] { fz_drop_document(c, doc); });
    return n;
}

Raster render_page_poppler(const std::string& path, int page_index, double dpi) {
    testenv::TempDir dir;
    const std::string page = std::to_string(page_index + 1);
    testenv::run_command("pdftoppm -r " + std::to_string(dpi) + " -f " + page + " -l " + page +
                         " -singlefile '" + path + "' '" + dir.file("page") + "'");
    std::istringstream ppm(testenv::read_file(dir.file("page.ppm")));
    std::string magic;
    int maxval = 0;
    Raster r;
    ppm >> magic >> r.width >> r.height >> maxval;
    ppm.get(); // the one white-space character before the samples
    if (magic != "P6" || maxval != 255 || r.width <= 0 || r.height <= 0)
        return {};
    r.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
    ppm.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
    return ppm ? r : Raster{};
}

double psnr(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.empty())
        return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.rgb.size());
    if (mse == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<double> mean_colour(const Raster& r) {
    std::vector<double> mean(3, 0.0);
    for (size_t i = 0; i < r.rgb.size(); ++i)
        mean[i % 3] += r.rgb[i];
    const double pixels = static_cast<double>(r.rgb.size() / 3);
    for (double& m : mean)
        m /= pixels;
    return mean;
}

} // namespace render
