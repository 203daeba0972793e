# Every dependency is a Debian package; scripts/install-deps.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)

add_library(mupdf INTERFACE)
if(WIN32)
  # vcpkg's libmupdf port is static too, and its config brings the libraries behind it
  # (docs/windows.md).
  find_package(unofficial-libmupdf CONFIG REQUIRED)
  target_link_libraries(mupdf INTERFACE unofficial::libmupdf::libmupdf)
else()
  # Debian ships MuPDF only as static archives; they need their third-party libraries behind
  # them.
  find_library(MUPDF_LIB NAMES libmupdf.a mupdf REQUIRED)
  find_library(MUPDF_THIRD_LIB NAMES libmupdf-third.a mupdf-third REQUIRED)
  find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
  target_include_directories(mupdf SYSTEM INTERFACE ${MUPDF_INCLUDE_DIR})
  target_link_libraries(mupdf INTERFACE ${MUPDF_LIB} ${MUPDF_THIRD_LIB}
    mujs gumbo openjp2 jbig2dec jpeg z m
    PkgConfig::FREETYPE PkgConfig::HARFBUZZ Threads::Threads)
endif()
