// libvips, reached through a table of its functions, filled on first use (dlopen, or
// LoadLibrary on Windows): libvips brings about a hundred libraries with it, and mapping them
// costs most of a run that recompresses no image (a split, a bilevel scan, --help). A machine
// without libvips still splits.
#pragma once

#include <vips/vips.h>

namespace folvane {

// Every libvips and GLib function the engine calls, as (prefix, name): the table member is
// `name`, the library symbol prefix##name.
#define FOLVANE_VIPS_FUNCTIONS(X)                                                                  \
    X(vips_, init)                                                                                 \
    X(vips_, version)                                                                              \
    X(vips_, cache_set_max)                                                                        \
    X(vips_, error_clear)                                                                          \
    X(vips_, error_buffer_copy)                                                                    \
    X(vips_, image_new_from_buffer)                                                                \
    X(vips_, image_new_from_memory)                                                                \
    X(vips_, image_set_int)                                                                        \
    X(vips_, copy)                                                                                 \
    X(vips_, image_get_width)                                                                      \
    X(vips_, image_get_height)                                                                     \
    X(vips_, image_get_bands)                                                                      \
    X(vips_, image_get_format)                                                                     \
    X(vips_, image_get_interpretation)                                                             \
    X(vips_, image_hasalpha)                                                                       \
    X(vips_, array_double_new)                                                                     \
    X(vips_, area_unref)                                                                           \
    X(vips_, flatten)                                                                              \
    X(vips_, colourspace)                                                                          \
    X(vips_, cast_uchar)                                                                           \
    X(vips_, extract_band)                                                                         \
    X(vips_, resize)                                                                               \
    X(vips_, embed)                                                                                \
    X(vips_, jpegsave_buffer)                                                                      \
    X(vips_, tiffsave_buffer)                                                                      \
    X(vips_, image_write_to_memory)                                                                \
    X(g_, object_unref)                                                                            \
    X(g_, signal_connect_data)                                                                     \
    X(g_, free)                                                                                    \
    X(g_, log_set_handler)

// Members drop the prefix: GLib defines some functions as macros too (g_object_ref), and
// `api.g_object_ref(p)` would expand such a macro.
struct VipsApi {
#define FOLVANE_VIPS_MEMBER(prefix, name) decltype(&::prefix##name) name;
    FOLVANE_VIPS_FUNCTIONS(FOLVANE_VIPS_MEMBER)
#undef FOLVANE_VIPS_MEMBER
};

// The table, with libvips started (cache off, its log silenced). The first call loads the
// library; it throws folvane::Error naming libvips when the library, one of its functions
// or its start-up fails, and so does every later call. Safe from any thread.
const VipsApi& vips();

} // namespace folvane
