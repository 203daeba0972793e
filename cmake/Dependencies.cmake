# Every dependency is a Debian package; scripts/install-deps.sh installs them. The Windows
# builds find theirs the same way (docs/windows.md).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# JPEG 2000 decoded at a lower resolution level (engine/image/jpx_reduced.cpp); MuPDF links it too.
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)
if(WIN32 AND NOT MSVC)
  # scripts/windows-cross.sh builds it as a static archive; its header would import it from a
  # DLL otherwise.
  set_property(TARGET PkgConfig::OPENJPEG APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS OPJ_STATIC)
endif()
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)

# OpenJPEG is reached only through this target, so it always comes after MuPDF on a link line:
# MuPDF defines OpenJPEG's opj_malloc family itself, and where a static OpenJPEG came first
# (its decoder for engine/image/jpx_reduced.cpp pulls them) both definitions met.
add_library(mupdf INTERFACE)
if(MSVC)
  # vcpkg's libmupdf port is static too, and its config brings the libraries behind it
  # (docs/windows.md).
  find_package(unofficial-libmupdf CONFIG REQUIRED)
  target_link_libraries(mupdf INTERFACE unofficial::libmupdf::libmupdf PkgConfig::OPENJPEG)
else()
  # MuPDF comes as static archives (Debian's, or those scripts/windows-cross.sh builds for
  # MinGW); they need their third-party libraries behind them.
  find_library(MUPDF_LIB NAMES libmupdf.a mupdf REQUIRED)
  find_library(MUPDF_THIRD_LIB NAMES libmupdf-third.a mupdf-third REQUIRED)
  find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
  set(mupdf_third_party mujs PkgConfig::OPENJPEG jbig2dec jpeg z m)
  if(NOT WIN32)
    # Debian's MuPDF reads HTML too; the MinGW build leaves that parser out, as Folvane opens
    # PDF files only.
    list(APPEND mupdf_third_party gumbo)
  endif()
  target_include_directories(mupdf SYSTEM INTERFACE ${MUPDF_INCLUDE_DIR})
  target_link_libraries(mupdf INTERFACE ${MUPDF_LIB} ${MUPDF_THIRD_LIB} ${mupdf_third_party}
    PkgConfig::FREETYPE PkgConfig::HARFBUZZ Threads::Threads)
endif()
