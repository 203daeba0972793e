#include "vips_api.h"

#include "folvane.h"

#include <string>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace folvane {

namespace {

// Loading either fully succeeds or leaves the message every call then throws; it is done
// once, so later calls neither retry nor see a half-filled table.
struct Loaded {
    VipsApi api{};
    std::string error;
};

#ifndef _WIN32
std::string library_name() {
#ifdef FOLVANE_VIPS_LIBRARY
    return FOLVANE_VIPS_LIBRARY; // a test's stand-in for a machine without libvips
#else
    // The soname of the ABI the headers describe: libvips.so.42.
    return "libvips.so." + std::to_string(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE);
#endif
}
#endif

void bind(Loaded& loaded) {
    VipsApi& api = loaded.api;
#ifdef _WIN32
    // Linked as usual: vcpkg's deployment copies beside the program only the DLLs it imports.
#define FOLVANE_VIPS_BIND(prefix, name) api.name = &::prefix##name;
    FOLVANE_VIPS_FUNCTIONS(FOLVANE_VIPS_BIND)
#undef FOLVANE_VIPS_BIND
#else
    void* handle = dlopen(library_name().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.error = std::string("Cannot load libvips, which recompresses images: ") + dlerror();
        return;
    }
    // A handle's lookup covers the libraries it depends on, so it finds GLib's functions too.
    auto find = [&](const char* name) -> void* {
        dlerror();
        void* address = dlsym(handle, name);
        if (!address && loaded.error.empty()) {
            const char* why = dlerror();
            loaded.error = std::string("Cannot use libvips: ") + (why ? why : name);
        }
        return address;
    };
#define FOLVANE_VIPS_BIND(prefix, name)                                                            \
    api.name = reinterpret_cast<decltype(api.name)>(find(#prefix #name));
    FOLVANE_VIPS_FUNCTIONS(FOLVANE_VIPS_BIND)
#undef FOLVANE_VIPS_BIND
    if (!loaded.error.empty())
        dlclose(handle);
#endif
}

void start(Loaded& loaded) {
    const VipsApi& api = loaded.api;
    // What VIPS_INIT checks: the library keeps the ABI of the headers compiled against.
    const int abi = api.version(3) - api.version(5);
    if (abi != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE) {
        loaded.error = "Cannot use libvips: it has ABI version " + std::to_string(abi) +
                       ", Folvane needs " + std::to_string(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE);
        return;
    }
    if (api.init("folvane") != 0) {
        loaded.error = "libvips could not start";
        return;
    }
    // A damaged image is skipped without a word; libvips would print warnings.
    api.log_set_handler(
        "VIPS",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                    G_LOG_LEVEL_DEBUG),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // Operations run once per image; caching them would only hold memory.
    api.cache_set_max(0);
}

Loaded load() {
    Loaded loaded;
    bind(loaded);
    if (loaded.error.empty())
        start(loaded);
    return loaded;
}

} // namespace

const VipsApi& vips() {
    static const Loaded loaded = load();
    if (!loaded.error.empty())
        throw Error(loaded.error);
    return loaded.api;
}

} // namespace folvane
