#include "image/vips_api.h"

#include "folvane/folvane.h"

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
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

#ifdef _WIN32
// libvips' DLL from the program's own folder (never from the current folder or PATH), with the
// DLLs it needs from beside it. MinGW builds name it libvips-42.dll, MSVC builds vips-42.dll.
HMODULE open_library(std::string& error) {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, folder.data(), DWORD(folder.size()));
        if (length == 0) {
            error = "Cannot load libvips, which recompresses images: the program's folder is "
                    "unknown";
            return nullptr;
        }
        if (length < folder.size()) {
            folder.resize(length);
            break;
        }
        folder.resize(folder.size() * 2);
    }
    folder.erase(folder.find_last_of(L"\\/") + 1);
    const std::wstring abi = std::to_wstring(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE);
    for (const wchar_t* prefix : {L"libvips-", L"vips-"}) {
        const std::wstring path = folder + prefix + abi + L".dll";
        if (HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
            return module;
    }
    error = "Cannot load libvips, which recompresses images: libvips-" +
            std::to_string(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE) +
            ".dll or a DLL it needs is missing beside the program (Windows error " +
            std::to_string(GetLastError()) + ")";
    return nullptr;
}
#endif

void bind(Loaded& loaded) {
    VipsApi& api = loaded.api;
#ifdef _WIN32
    HMODULE handle = open_library(loaded.error);
    if (!handle)
        return;
    // GLib's functions come from libvips' DLL when it carries GLib inside (MinGW builds), else
    // from GLib's own DLLs, which it has loaded by now.
    const HMODULE modules[] = {
        handle, GetModuleHandleW(L"libglib-2.0-0.dll"), GetModuleHandleW(L"libgobject-2.0-0.dll"),
        GetModuleHandleW(L"glib-2.0-0.dll"), GetModuleHandleW(L"gobject-2.0-0.dll")};
    auto find = [&](const char* name) -> void* {
        for (HMODULE module : modules)
            if (module)
                if (FARPROC address = GetProcAddress(module, name))
                    return reinterpret_cast<void*>(address);
        if (loaded.error.empty())
            loaded.error = std::string("Cannot use libvips: it lacks ") + name;
        return nullptr;
    };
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
#endif
#define FOLVANE_VIPS_BIND(prefix, name)                                                            \
    api.name = reinterpret_cast<decltype(api.name)>(find(#prefix #name));
    FOLVANE_VIPS_FUNCTIONS(FOLVANE_VIPS_BIND)
#undef FOLVANE_VIPS_BIND
    if (!loaded.error.empty()) {
#ifdef _WIN32
        FreeLibrary(handle);
#else
        dlclose(handle);
#endif
    }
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

void start_image_facility_without_modules() {
#ifndef _WIN32
    // libvips looks for its modules under $VIPSHOME/lib where that is set; a VIPSHOME the
    // user chose stands. Unset, libvips would guess its prefix along PATH and set VIPSHOME
    // itself, from whichever thread starts it.
    setenv("VIPSHOME", "/nonexistent", 0);
#endif
}

const VipsApi& vips() {
    static const Loaded loaded = load();
    if (!loaded.error.empty())
        throw Error(loaded.error);
    return loaded.api;
}

} // namespace folvane
