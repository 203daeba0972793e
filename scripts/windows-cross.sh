#!/usr/bin/env bash
# Builds folvane.exe (the engine and the command line, no window) for 64-bit Windows with
# Debian's MinGW-w64 toolchain, then runs the command-line checks against it under Wine and
# judges the results from Linux: page counts, qpdf --check, and pages rendered against the
# Linux build's outputs.
#
# The libraries come from Debian's own source packages (apt-get source), cross-compiled once
# and cached outside the checkout under a key made of their versions, so a second run only
# builds Folvane. libvips is the prebuilt Windows build the npm registry serves.
#
# Usage: scripts/windows-cross.sh [--build-only]
# Environment: FOLVANE_WINDOWS_CACHE (default /var/cache/folvane-windows, else
# ~/.cache/folvane-windows), JOBS (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_only=no
case "${1:-}" in
"") ;;
--build-only) build_only=yes ;;
*)
  echo "usage: $0 [--build-only]" >&2
  exit 2
  ;;
esac

host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
# The machines are shared: the long builds give way to interactive work.
nice_cmd=(nice -n 10)
# The sharp project's Windows build of libvips and its headers; bump both together.
vips_npm_version=1.3.3

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

log() { printf '== %s\n' "$*" >&2; }

# --- Packages ------------------------------------------------------------------------------

packages=(
  mingw-w64 wine64 dpkg-dev cmake ninja-build make pkg-config python3 xz-utils
  qpdf poppler-utils libcli11-dev
  libmupdf-dev # its built-in fonts are reused, so both builds draw the same glyphs
)
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
need_update=no
((${#missing[@]})) && need_update=yes
# apt-get source needs a deb-src entry for the release.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  log "adding a deb-src entry for bookworm"
  "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/folvane-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  need_update=yes
fi
if [[ $need_update == yes ]]; then
  "${sudo_cmd[@]}" apt-get update -q
fi
if ((${#missing[@]})); then
  log "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# --- Cache ---------------------------------------------------------------------------------

cache=${FOLVANE_WINDOWS_CACHE:-/var/cache/folvane-windows}
if ! mkdir -p "$cache" 2>/dev/null || [[ ! -w "$cache" ]]; then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/folvane-windows
  mkdir -p "$cache"
fi

# The source packages, in build order. gumbo (MuPDF's HTML5 parser) is left out: Folvane opens
# only PDF files, and the archive does not always serve its source.
sources=(zlib libjpeg-turbo freetype harfbuzz jbig2dec openjpeg2 mujs mupdf qpdf libdeflate)
# What each one is compiled against: when one of these is built again, so is it.
declare -A needs=(
  [freetype]="zlib" [harfbuzz]="freetype"
  [mupdf]="zlib libjpeg-turbo freetype harfbuzz jbig2dec openjpeg2 mujs" [qpdf]="zlib libjpeg-turbo"
)
declare -A version
for s in "${sources[@]}"; do
  # The version apt-get source fetches: the newest the archive lists.
  dsc=$(apt-get source --print-uris -qq "$s" | grep -o "[^/']*\.dsc'" | head -n1)
  dsc=${dsc%.dsc\'}
  version[$s]=$(echo "${dsc#*_}" | sed 's/%2b/+/g; s/%3a/:/g')
  [[ -n "${version[$s]}" ]] || {
    echo "apt-get source does not know $s" >&2
    exit 1
  }
done
mupdf_fonts_from=$(dpkg-query -W -f='${Version}' libmupdf-dev)
# One folder per compiler; inside it each library is built again only when its version, its
# recipe below or a library it is compiled against changed.
compiler=$(x86_64-w64-mingw32-gcc-posix -dumpversion)
prefix=$cache/mingw-gcc$compiler
mkdir -p "$prefix"
# Builds by other compilers are stale.
for old in "$cache"/mingw-*; do
  [[ "$old" == "$prefix" ]] || rm -rf "$old"
done

toolchain=$prefix/toolchain.cmake
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The posix thread model: std::thread and std::mutex need it with GCC 12.
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One file to copy: the C and C++ runtimes and winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -L$prefix/lib")
EOF

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
cc=$host-gcc-posix
cflags="-O2 -DNDEBUG"

# fetch SOURCE: unpacks Debian's source with its patches into $work/SOURCE and prints it.
work=$prefix/src
fetch() {
  local s=$1
  mkdir -p "$work/$s"
  rm -rf "${work:?}/$s"/*
  (cd "$work/$s" && apt-get source -qq "$s" >/dev/null)
  find "$work/$s" -mindepth 1 -maxdepth 1 -type d | head -n1
}

# cmake_dep SOURCE_DIR [CMAKE ARGS...]: a static Release build installed into the prefix.
cmake_dep() {
  local src=$1
  shift
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  "${nice_cmd[@]}" cmake --build "$src/_build" -j "$jobs" >"$src/build.log" ||
    { tail -n 30 "$src/build.log"; return 1; }
  cmake --install "$src/_build" >/dev/null
}

# static_lib SOURCE LIBRARY CFLAGS HEADERS FILES...: libLIBRARY.a from FILES of SOURCE, its
# HEADERS (words) and a pkg-config file named SOURCE installed. For the libraries whose own
# builds bring more than a static archive needs.
static_lib() {
  local source=$1 name=$2 flags=$3 headers=$4 src header
  shift 4
  src=$(fetch "$source")
  mkdir -p "$src/_obj" "$prefix/lib/pkgconfig" "$prefix/include"
  printf '%s\n' "$@" | "${nice_cmd[@]}" xargs -P "$jobs" -I{} sh -c \
    "$cc $cflags $flags -c '$src/{}' -o '$src/_obj/\$(basename {} .c).o'"
  rm -f "$prefix/lib/lib$name.a"
  $host-ar rcs "$prefix/lib/lib$name.a" "$src"/_obj/*.o
  for header in $headers; do cp "$src/$header" "$prefix/include/"; done
  cat >"$prefix/lib/pkgconfig/$source.pc" <<EOF
prefix=$prefix
Name: $source
Description: $source
Version: ${version[$source]}
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -l$name
EOF
}

build_zlib() {
  static_lib zlib z "" "zlib.h zconf.h" adler32.c compress.c crc32.c deflate.c gzclose.c \
    gzlib.c gzread.c gzwrite.c infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c
}

build_libjpeg_turbo() {
  local src
  src=$(fetch libjpeg-turbo)
  # Without SIMD: no assembler needed, and the decoder's output is the same. Its own
  # GNUInstallDirs takes a relative library folder for one under the source.
  cmake_dep "$src" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
}

build_freetype() {
  local src
  src=$(fetch freetype)
  cmake_dep "$src" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
}

build_harfbuzz() {
  local src
  src=$(fetch harfbuzz)
  # MuPDF's HTML layout shapes through FreeType (hb-ft.h).
  cmake_dep "$src" -DHB_BUILD_SUBSET=OFF -DHB_HAVE_FREETYPE=ON -DHB_BUILD_TESTS=OFF
}

build_jbig2dec() {
  # jbig2.h defines inline away when it is no macro, which turns MinGW's inline C runtime
  # functions into duplicate definitions; as a macro of itself it stays.
  static_lib jbig2dec jbig2dec "-DHAVE_STDINT_H -Dinline=inline" jbig2.h jbig2.c jbig2_arith.c jbig2_arith_iaid.c \
    jbig2_arith_int.c jbig2_generic.c jbig2_halftone.c jbig2_huffman.c jbig2_hufftab.c \
    jbig2_image.c jbig2_mmr.c jbig2_page.c jbig2_refinement.c jbig2_segment.c \
    jbig2_symbol_dict.c jbig2_text.c
}

build_openjpeg2() {
  local src
  src=$(fetch openjpeg2)
  cmake_dep "$src" -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_STATIC_LIBS=ON
}

build_mujs() {
  static_lib mujs mujs -std=c99 mujs.h one.c
}

build_qpdf() {
  local src
  src=$(fetch qpdf)
  # qpdf links "Advapi32", as Windows' case-blind names allow; MinGW's library is advapi32.
  mkdir -p "$prefix/lib"
  ln -sf "/usr/$host/lib/libadvapi32.a" "$prefix/lib/libAdvapi32.a"
  # Only the library: qpdf's own programs and examples are not needed. Its native crypto
  # provider is enough; Windows' random source is used for encryption keys.
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DUSE_IMPLICIT_CRYPTO=OFF \
    -DREQUIRE_CRYPTO_NATIVE=ON -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF >/dev/null
  "${nice_cmd[@]}" cmake --build "$src/_build" -j "$jobs" --target libqpdf >"$src/build.log" ||
    { tail -n 30 "$src/build.log"; return 1; }
  mkdir -p "$prefix/include/qpdf"
  cp "$src"/include/qpdf/*.h "$src"/include/qpdf/*.hh "$prefix/include/qpdf/"
  cp "$(find "$src/_build/libqpdf" -maxdepth 1 -name 'libqpdf*.a' | head -n1)" "$prefix/lib/libqpdf.a"
  cat >"$prefix/lib/pkgconfig/libqpdf.pc" <<EOF
prefix=$prefix
Name: libqpdf
Description: libqpdf
Version: ${version[qpdf]}
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lqpdf -ljpeg -lz
EOF
}

build_libdeflate() {
  local src
  src=$(fetch libdeflate)
  # Only the static library (the Makefile names it libdeflatestatic.lib for MinGW), not its
  # programs or DLL.
  "${nice_cmd[@]}" make -C "$src" -j "$jobs" CC="$cc" AR="$host-ar" CFLAGS="$cflags" \
    libdeflatestatic.lib >"$src/build.log" 2>&1 || { tail -n 30 "$src/build.log"; return 1; }
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  cp "$src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  cp "$src/libdeflate.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$prefix
Name: libdeflate
Description: libdeflate
Version: ${version[libdeflate]}
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -ldeflate
EOF
}

# Debian's MuPDF is built from its fonts packages (one of them TeX Live); those fonts are
# already inside the Linux libmupdf.a, one object per font, so they are taken from there.
extract_mupdf_fonts() {
  local src=$1 tmp=$1/_fonts obj sym dir
  mkdir -p "$tmp"
  (cd "$tmp" && ar x /usr/lib/libmupdf.a $(ar t /usr/lib/libmupdf.a | grep -E '\.(cff|otf|ttf|ttc)\.o$'))
  for obj in "$tmp"/*.o; do
    # _binary_resources_fonts_<folder>_<name>_start names the file the object was made from.
    sym=$(nm --defined-only "$obj" | awk '/_start$/ {print $3}')
    dir=$(echo "$sym" | cut -d_ -f5)
    mkdir -p "$src/resources/fonts/$dir"
    objcopy -O binary -j .data "$obj" "$src/resources/fonts/$dir/$(basename "$obj" .o)"
  done
  rm -rf "$tmp"
}

build_mupdf() {
  local src
  src=$(fetch mupdf)
  extract_mupdf_fonts "$src"
  # The HTML5 parser (gumbo) is not built: Folvane opens PDF files only.
  python3 - "$src/source/fitz/xml.c" <<'EOF'
import sys
path = sys.argv[1]
text = open(path).read().replace("#include <gumbo.h>\n", "")
start = text.index("struct mem_gumbo {")
end = text.index("fz_xml *fz_xml_find_dfs(")
stub = ("fz_xml *\nfz_parse_xml_from_html5(fz_context *ctx, fz_buffer *buf)\n{\n"
        "\tfz_throw(ctx, FZ_ERROR_GENERIC, \"HTML5 parsing is not built in\");\n}\n\n")
open(path, "w").write(text[:start] + stub + text[end:])
EOF
  mkdir -p "$src/source/pdf/cmaps"
  (cd "$src" && sh scripts/runcmapdump.sh >/dev/null)
  # As Debian builds it (debian/rules): system libraries, no ICC colour management.
  local mk=(-C "$src" build=release OS=Linux verbose=no
    CC="$cc" CXX="$host-g++-posix" AR="$host-ar" LD="$host-ld" PKG_CONFIG=pkg-config
    HAVE_OBJCOPY=yes 'OBJCOPY_CMD=$(QUIET_OBJCOPY) $(MKTGTDIR) ; $(LD) -r -b binary -o $@ $<'
    USE_SYSTEM_LIBS=yes USE_SYSTEM_MUJS=yes USE_SYSTEM_LCMS2=yes
    XCFLAGS="-DFZ_ENABLE_ICC=0 -DOPJ_STATIC -I$prefix/include" HAVE_X11=no HAVE_GLUT=no HAVE_LIBCRYPTO=no
    HAVE_CURL=no SYS_GUMBO_CFLAGS= SYS_GUMBO_LIBS=)
  "${nice_cmd[@]}" make -j "$jobs" "${mk[@]}" libs >"$src/build.log" 2>&1 ||
    { tail -n 30 "$src/build.log"; return 1; }
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$src/build/release/libmupdf.a" "$src/build/release/libmupdf-third.a" "$prefix/lib/"
  cp -r "$src/include/mupdf" "$prefix/include/"
}

# key SOURCE: what SOURCE's build depends on, as text; the recipe is the text of the functions
# that build it (bash prints them without comments, so only real changes count).
declare -A key
key_of() {
  local s=$1 d text
  text="$s=${version[$s]} recipe=$(declare -f fetch cmake_dep static_lib "build_${s//-/_}" |
    sha256sum | cut -c1-12) toolchain=$(sha256sum <"$toolchain" | cut -c1-12) cflags=$cflags"
  [[ $s == mupdf ]] && text+=" fonts=$mupdf_fonts_from fonts-recipe=$(declare -f extract_mupdf_fonts | sha256sum | cut -c1-12)"
  for d in ${needs[$s]:-}; do text+=" $d@$(printf '%s' "${key[$d]}" | sha256sum | cut -c1-12)"; done
  key[$s]=$text
}
for s in "${sources[@]}"; do
  key_of "$s"
  stamp=$prefix/.built-$s
  [[ -e "$stamp" && $(cat "$stamp") == "${key[$s]}" ]] && continue
  log "building $s ${version[$s]} for Windows"
  start_s=$SECONDS
  rm -f "$stamp"
  "build_${s//-/_}"
  rm -rf "${work:?}/$s"
  printf '%s\n' "${key[$s]}" >"$stamp"
  log "$s took $((SECONDS - start_s)) s"
done
# Static archives: what each library needs goes on the link line itself.
sed -i 's/^Requires.private:/Requires:/; s/^Libs.private:/Libs.extra:/' "$prefix"/lib/pkgconfig/*.pc
for pc in "$prefix"/lib/pkgconfig/*.pc; do
  extra=$(sed -n 's/^Libs.extra://p' "$pc")
  if [[ -n "$extra" ]]; then
    sed -i "s|^Libs:\(.*\)|Libs:\1 $extra|; /^Libs.extra:/d" "$pc"
  fi
done

# libvips: the DLL and, for the build, its headers.
vips=$cache/libvips-npm-$vips_npm_version
if [[ ! -e "$vips/.complete" ]]; then
  log "fetching libvips from the npm registry ($vips_npm_version)"
  rm -rf "$vips"
  mkdir -p "$vips/pack"
  (cd "$vips/pack" && npm pack -q "@img/sharp-libvips-win32-x64@$vips_npm_version" \
    "@img/sharp-libvips-dev@$vips_npm_version" >/dev/null)
  tar -xzf "$vips"/pack/img-sharp-libvips-win32-x64-*.tgz -C "$vips" && mv "$vips/package" "$vips/win"
  tar -xzf "$vips"/pack/img-sharp-libvips-dev-*.tgz -C "$vips" && mv "$vips/package" "$vips/dev"
  # Only libvips' and GLib's headers: the package also holds its own copies of libjpeg and
  # FreeType, which must not stand in for the ones MuPDF was built with.
  mkdir -p "$vips/include" "$vips/pkgconfig"
  cp -r "$vips/dev/include/vips" "$vips/dev/include/glib-2.0" "$vips/include/"
  cp "$vips/win/lib/glib-2.0/include/glibconfig.h" "$vips/include/"
  vips_version=$(sed -n 's/.*"vips": "\(.*\)".*/\1/p' "$vips/win/versions.json")
  cat >"$vips/pkgconfig/vips.pc" <<EOF
Name: vips
Description: libvips headers; the DLL is loaded at run time
Version: $vips_version
Cflags: -I$vips/include -I$vips/include/glib-2.0
Libs:
EOF
  rm -rf "$vips/pack" "$vips/dev"
  touch "$vips/.complete"
fi
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$vips/pkgconfig
log "dependencies ready in $prefix"

# CLI11 is header-only: Debian's copy, where the cross build looks for packages.
if [[ ! -e "$prefix/include/CLI/CLI.hpp" ]]; then
  cp -r /usr/include/CLI "$prefix/include/"
  mkdir -p "$prefix/lib/cmake"
  cp -r /usr/share/cmake/CLI11 "$prefix/lib/cmake/"
fi

# --- Folvane -------------------------------------------------------------------------------

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
win_build=$root/build/windows
log "building folvane.exe"
cmake -S "$root" -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DFOLVANE_WITH_GUI=OFF -DFOLVANE_BUILD_TESTS=OFF \
  "${launcher[@]}" >/dev/null
"${nice_cmd[@]}" cmake --build "$win_build" -j "$jobs" --target folvane
exe=$win_build/cli/folvane.exe
cp "$vips/win/lib/libvips-42.dll" "$win_build/cli/"
# Only Windows' own DLLs may remain as imports; libvips is opened at run time.
imports=$($host-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort)
log "folvane.exe imports: $(echo $imports)"
if echo "$imports" | grep -qvE '^(kernel32|msvcrt|shell32|user32|advapi32|bcrypt|ws2_32|ole32|api-ms-win-.*)\.dll$'; then
  echo "folvane.exe needs a DLL that is not part of Windows: $imports" >&2
  exit 1
fi
[[ $build_only == yes ]] && exit 0

# --- The Linux build, whose outputs the Windows ones must match ----------------------------

linux_build=$root/build/windows-reference
log "building the Linux reference"
env -u PKG_CONFIG_LIBDIR cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFOLVANE_WITH_GUI=OFF -DFOLVANE_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
env -u PKG_CONFIG_LIBDIR "${nice_cmd[@]}" cmake --build "$linux_build" -j "$jobs" --target folvane
linux_exe=$linux_build/cli/folvane

# --- Checks under Wine ---------------------------------------------------------------------

export WINEPREFIX=$cache/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
tmp=$(mktemp -d)
trap '/usr/lib/wine/wineserver -k || true; rm -rf "$tmp"' EXIT
if [[ ! -e "$WINEPREFIX/system.reg" ]]; then
  log "creating the Wine prefix"
  $wine wineboot --init >/dev/null 2>&1 || true
  # wineboot leaves its server running for a while; the persistent one below starts only
  # once that has gone (wineserver -p refuses to start beside a running server).
  /usr/lib/wine/wineserver -w
fi
# Wine 8 lacks bcryptprimitives.dll, which Windows 10 and later have and the npm libvips
# imports for ProcessPrng; the prefix gets a stand-in that asks Wine's RtlGenRandom.
stand_in=$WINEPREFIX/drive_c/windows/system32/bcryptprimitives.dll
if [[ ! -e "$stand_in" ]]; then
  printf '%s\n' '#include <windows.h>' '#include <ntsecapi.h>' \
    '__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size)' \
    '{ return RtlGenRandom(data, (ULONG)size); }' >"$tmp/prng.c"
  $host-gcc-posix -shared -O2 -o "$stand_in" "$tmp/prng.c" -ladvapi32
fi
# One server for every run, so each start is quick.
/usr/lib/wine/wineserver -p

corpus=$root/../shared/corpus
# put FILE COPY: a writable copy of FILE, whatever the corpus file's own mode.
put() { install -m 644 "$1" "$2"; }
failures=0
name=""

fail() {
  echo "FAIL [$name]: $*" >&2
  failures=$((failures + 1))
}

# run NAME SETUP ARGS...: a fresh folder for each build (l/, w/), prepared by the shell words
# SETUP, then the same arguments to each. Leaves l.out, w.out (CR LF as LF), l.status,
# w.status beside the folders.
run() {
  name=$1
  local setup=$2 side
  shift 2
  for side in l w; do
    mkdir -p "$tmp/$name/$side"
    (cd "$tmp/$name/$side" && eval "$setup")
  done
  (cd "$tmp/$name/l" && "$linux_exe" "$@" >../l.out 2>../l.err; echo $? >../l.status)
  (cd "$tmp/$name/w" && $wine "$exe" "$@" >../w.raw 2>../w.err; echo $? >../w.status)
  # Windows ends lines with CR LF in text mode; the text must be the same otherwise.
  sed 's/\r$//' "$tmp/$name/w.raw" >"$tmp/$name/w.out"
  [[ $(cat "$tmp/$name/l.status") == $(cat "$tmp/$name/w.status") ]] ||
    fail "status $(cat "$tmp/$name/w.status"), Linux $(cat "$tmp/$name/l.status"): $(cat "$tmp/$name/w.err")"
}

# same_report [SED SCRIPT]: the reports agree, after SED SCRIPT on the Linux one.
same_report() {
  if ! diff <(sed "${1:-}" "$tmp/$name/l.out") "$tmp/$name/w.out" >"$tmp/$name/report.diff"; then
    fail "reports differ:"
    cat "$tmp/$name/report.diff" >&2
  fi
}

# same_report_but_sizes: the reports agree but for the compressed size and the saving, which
# depend on the JPEG encoder inside each libvips.
same_report_but_sizes() {
  local mask='s/^\( Compressed Size:\| Saved:\) .*/\1 */'
  if ! diff <(sed "$mask" "$tmp/$name/l.out") <(sed "$mask" "$tmp/$name/w.out") >"$tmp/$name/report.diff"; then
    fail "reports differ:"
    cat "$tmp/$name/report.diff" >&2
  fi
  grep -q 'Successful!' "$tmp/$name/w.out" || fail "no success: $(cat "$tmp/$name/w.out")"
}

# same_files: both runs left the same names.
same_files() {
  if ! diff <(cd "$tmp/$name/l" && find . | sort) <(cd "$tmp/$name/w" && find . | sort) >"$tmp/$name/files.diff"; then
    fail "different files:"
    cat "$tmp/$name/files.diff" >&2
  fi
}

# pdf_like_linux FILE [PAGES]: the Windows output FILE passes qpdf --check, has the Linux
# output's page count (and PAGES, when given), and its pages render like the Linux output's.
pdf_like_linux() {
  local file=$1 pages=${2:-} l=$tmp/$name/l/$1 w=$tmp/$name/w/$1 lp wp
  [[ -f "$w" ]] || {
    fail "no $file"
    return
  }
  qpdf --check "$w" >"$tmp/$name/check.txt" 2>&1 || fail "qpdf --check $file: $(tail -n3 "$tmp/$name/check.txt")"
  lp=$(qpdf --show-npages "$l") wp=$(qpdf --show-npages "$w")
  [[ "$lp" == "$wp" ]] || fail "$file has $wp pages, the Linux output $lp"
  [[ -z "$pages" || "$wp" == "$pages" ]] || fail "$file has $wp pages, not $pages"
  rm -rf "$tmp/render" && mkdir -p "$tmp/render"
  pdftoppm -r 40 -l 8 "$l" "$tmp/render/l" && pdftoppm -r 40 -l 8 "$w" "$tmp/render/w" ||
    fail "$file does not render"
  python3 - "$tmp/render" >"$tmp/$name/render.txt" <<'PY' || fail "$file renders differently: $(cat "$tmp/$name/render.txt")"
# The comparison: every page's mean difference per sample is small, as between two JPEG
# encoders at the same quality, and no region is missing (few samples differ a lot).
import os, sys
def read(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    return int(fields[1]), int(fields[2]), data[pos + 1:]
folder = sys.argv[1]
pages = sorted(n for n in os.listdir(folder) if n.startswith("l"))
ok = bool(pages)
for page in pages:
    lw, lh, l = read(os.path.join(folder, page))
    ww, wh, w = read(os.path.join(folder, "w" + page[1:]))
    if (lw, lh) != (ww, wh):
        print(page, "size", (lw, lh), (ww, wh))
        ok = False
        continue
    diffs = [abs(a - b) for a, b in zip(l, w)]
    mean = sum(diffs) / len(diffs)
    far = sum(d > 48 for d in diffs) / len(diffs)
    print(f"{page}: mean {mean:.3f}, far {far:.5f}")
    ok = ok and mean < 3.0 and far < 0.01
sys.exit(0 if ok else 1)
PY
}

log "checking folvane.exe under Wine"
start_checks=$SECONDS

run version "" --version
same_report
run help "" --help
same_report

# Compression of real files: images of every kind, the report, and what the pages show. The
# balloon's JPEG 2000 is decoded by OpenJPEG at half its size, under MuPDF's allocator.
for row in \
  "pdfjs-tracemonkey.pdf 14" \
  "qpdf-image-streams.pdf 9 --preset high" \
  "pdfjs-issue5567-jpx.pdf 1 --preset low" \
  "pdfcabinet-balloon-jp2k.pdf 1" \
  "pdfcpu-jphysiol-scan.pdf 6" \
  "pdfjs-cmykjpeg.pdf 1 --target-mb 0.2"; do
  set -- $row
  file=$1 pages=$2
  shift 2
  run "compress-${file%.pdf}" "put '$corpus/$file' in.pdf" --compress in.pdf "$@"
  same_report_but_sizes
  same_files
  pdf_like_linux in_compressed.pdf "$pages"
done

run split "put '$corpus/pypdf-pdflatex-outline.pdf' in.pdf" --split in.pdf
same_report
same_files
for page in 1 2 3 4; do pdf_like_linux "in_split/in_page_$page.pdf" 1; done

# Copied through: the sizes in the report, rounded as on Linux (ties to even).
for size in 10240 10496 1048575 1179648 1572864; do
  run "copy-$size" "head -c $size /dev/zero | tr '\\0' % >doc.pdf" --compress doc.pdf --target-mb 2
  same_report
  same_files
done

# Names beyond the ANSI code page, with spaces, as wide arguments.
names_setup="mkdir 'Ünï dir' && put '$corpus/pdfjs-tracemonkey.pdf' 'Ünï dir/Grüße 報告.pdf'"
run names-compress "$names_setup" --compress "Ünï dir/Grüße 報告.pdf"
same_report_but_sizes
same_files
pdf_like_linux "Ünï dir/Grüße 報告_compressed.pdf" 14
run names-split "$names_setup" --split "Ünï dir/Grüße 報告.pdf" "Ausgabe 出力"
same_report
same_files
pdf_like_linux "Ausgabe 出力/Grüße 報告_page_14.pdf" 1

# A backslash separates folders too: the default output lands beside the input.
run backslash "mkdir sub && put '$corpus/pdfjs-cmykjpeg.pdf' sub/in.pdf" --compress 'sub\in.pdf'
[[ -f "$tmp/$name/w/sub/in_compressed.pdf" ]] || fail "no sub/in_compressed.pdf"
grep -qx ' Output Path:     sub[/\\]in_compressed.pdf' "$tmp/$name/w.out" || fail "$(cat "$tmp/$name/w.out")"

# An output path that names the input: replaced by its compressed self, as on Linux; copied
# through, never copied onto itself (the copy says so when the texts differ). Windows names are
# case-blind, so IN.PDF is in.pdf.
run self "put '$corpus/pdfjs-cmykjpeg.pdf' in.pdf" --compress in.pdf in.pdf
same_report_but_sizes
same_files
pdf_like_linux in.pdf 1
run self-other-spelling "put '$corpus/pdfjs-cmykjpeg.pdf' in.pdf" --compress in.pdf '.\IN.PDF'
grep -q 'Compression Successful!' "$tmp/$name/w.out" || fail "$(cat "$tmp/$name/w.out")"
[[ $(cd "$tmp/$name/w" && ls) == in.pdf ]] || fail "files: $(cd "$tmp/$name/w" && ls)"
# The second half of a written file's /ID is new for every write.
without_id() { LC_ALL=C sed 's|/ID \[<[0-9a-f]*><[0-9a-f]*>\]|/ID|g' "$1"; }
cmp -s <(without_id "$tmp/self/w/in.pdf") <(without_id "$tmp/$name/w/in.pdf") ||
  fail "in.pdf is not the compressed input"
run self-copy "put '$corpus/pdfjs-cmykjpeg.pdf' in.pdf" --compress in.pdf IN.PDF --target-mb 5
cmp -s "$corpus/pdfjs-cmykjpeg.pdf" "$tmp/$name/w/in.pdf" || fail "the input changed"
[[ $(cd "$tmp/$name/w" && ls) == in.pdf ]] || fail "files: $(cd "$tmp/$name/w" && ls)"
grep -qx "Error during compression: 'in.pdf' and 'IN.PDF' are the same file" "$tmp/$name/w.out" ||
  fail "$(cat "$tmp/$name/w.out")"

# Read-only files: a read-only input gives a read-only copy; a read-only file in the way.
readonly_setup="put '$corpus/pdfjs-cmykjpeg.pdf' in.pdf && chmod 444 in.pdf"
run readonly-copy "$readonly_setup" --compress in.pdf out.pdf --target-mb 5
same_report
((8#$(stat -c %a "$tmp/$name/w/out.pdf") & 8#200)) && fail "out.pdf is writable"
run readonly-in-the-way "$readonly_setup && cp in.pdf out.pdf" --compress in.pdf out.pdf
same_report
same_files
grep -qx 'Error during compression: Cannot write out.pdf: the file there is read-only' \
  "$tmp/$name/w.out" || fail "$(cat "$tmp/$name/w.out")"
cmp -s "$tmp/$name/w/in.pdf" "$tmp/$name/w/out.pdf" || fail "out.pdf changed"

# Messages: encrypted, missing, not a PDF.
for mode in --compress --split; do
  run "encrypted$mode" "put '$corpus/pypdf-libreoffice-writer-password.pdf' locked.pdf" "$mode" locked.pdf
  same_report
  same_files
done
run missing "" --compress missing.pdf
same_report
run not-a-pdf "put '$corpus/ocrmypdf-invalid-notapdf.pdf' in.pdf" --compress in.pdf
same_report
same_files

# Without libvips beside the program a split still works, and a compression that needs it
# says what is missing.
mkdir -p "$tmp/alone" && cp "$exe" "$tmp/alone/"
exe_with_dll=$exe
exe=$tmp/alone/folvane.exe
run no-vips-split "put '$corpus/pypdf-pdflatex-outline.pdf' in.pdf" --split in.pdf
same_report
run no-vips-compress "put '$corpus/pdfjs-cmykjpeg.pdf' in.pdf" --compress in.pdf
grep -qx 'Error during compression: Cannot load libvips, which recompresses images: libvips-42.dll or a DLL it needs is missing.*' \
  "$tmp/$name/w.out" || fail "$(cat "$tmp/$name/w.out")"
exe=$exe_with_dll

log "checks took $((SECONDS - start_checks)) s"
if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
log "folvane.exe passed every check"
