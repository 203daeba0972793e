#!/usr/bin/env bash
# Builds the libraries Folvane needs for 64-bit Windows with Debian's MinGW-w64 toolchain and
# caches them outside the checkout; prints the folder they are in (FOLVANE_WINDOWS_PREFIX for
# cmake/mingw-w64.cmake) as its last line.
#
# The libraries come from Debian's own source packages (apt-get source), cross-compiled once
# under a key made of their versions and recipes, so a second run builds nothing. Qt's qtbase
# is built as DLLs with what the window uses only. libvips is the prebuilt Windows build the
# npm registry serves.
#
# Usage: scripts/windows-deps.sh
# Environment: FOLVANE_WINDOWS_CACHE (default /var/cache/folvane-windows, else
# ~/.cache/folvane-windows), JOBS (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Everything but the folder's name goes to standard error.
exec 3>&1 1>&2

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
  mingw-w64 dpkg-dev cmake ninja-build make pkg-config python3 perl xz-utils libcli11-dev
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
sources=(zlib libjpeg-turbo freetype harfbuzz jbig2dec openjpeg2 mujs mupdf qpdf libdeflate
  qtbase-opensource-src googletest)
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

toolchain=$root/cmake/mingw-w64.cmake
export FOLVANE_WINDOWS_PREFIX=$prefix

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

build_googletest() {
  local src
  src=$(fetch googletest)
  # For the tests built for Windows; static, like everything else here.
  cmake_dep "$src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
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

# Qt's qtbase as DLLs, with what the window and its tests use: Core, Gui, Widgets, Test, the
# windows, offscreen and minimal platform plugins and the Windows styles. Debian's repacked
# source has no wintab.h, which only tablet input needs. Its own zlib, libpng, FreeType and
# HarfBuzz are built in, so Qt does not depend on the libraries above.
build_qtbase_opensource_src() {
  local src tools
  src=$(fetch qtbase-opensource-src)
  # qmake's win32-g++ spec calls CROSS_COMPILE + gcc/g++: the posix-thread compilers, as for
  # everything else, so one libstdc++ and winpthreads serve all.
  tools=$src/_tools
  mkdir -p "$tools"
  ln -sf "$(command -v $host-gcc-posix)" "$tools/$host-gcc"
  ln -sf "$(command -v $host-g++-posix)" "$tools/$host-g++"
  (cd "$src" && PATH=$tools:$PATH "${nice_cmd[@]}" ./configure -xplatform win32-g++ \
    -device-option CROSS_COMPILE=$host- -prefix "$prefix/qt5" -release -shared -opensource \
    -confirm-license -nomake examples -nomake tests -make libs -no-opengl -no-dbus -no-icu \
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -no-sql-sqlite \
    -no-feature-sql -no-feature-network -no-feature-xml -no-feature-printer \
    -no-feature-concurrent -no-feature-tabletevent) >"$src/configure.log" 2>&1 ||
    { tail -n 30 "$src/configure.log"; return 1; }
  PATH=$tools:$PATH "${nice_cmd[@]}" make -C "$src" -j "$jobs" >"$src/build.log" 2>&1 ||
    { grep -B5 -A5 -m3 'error' "$src/build.log" | tail -n 40; return 1; }
  rm -rf "$prefix/qt5"
  PATH=$tools:$PATH make -C "$src" install >/dev/null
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
vips=$prefix/vips
if [[ $(cat "$vips/.complete" 2>/dev/null) != "$vips_npm_version" ]]; then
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
  echo "$vips_npm_version" >"$vips/.complete"
fi

# CLI11 is header-only: Debian's copy, where the cross build looks for packages.
if [[ ! -e "$prefix/include/CLI/CLI.hpp" ]]; then
  cp -r /usr/include/CLI "$prefix/include/"
  mkdir -p "$prefix/lib/cmake"
  cp -r /usr/share/cmake/CLI11 "$prefix/lib/cmake/"
fi

log "dependencies ready in $prefix"
echo "$prefix" >&3
