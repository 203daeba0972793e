# The licence and the notices go with every install. `cpack -G DEB` in a build folder turns the
# install into a Debian package; dpkg-shlibdeps reads its dependencies off the libraries the
# program links (MuPDF is linked statically, so its own libraries appear there directly).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(UNIX AND NOT APPLE)
  # Debian looks for a package's licence in share/doc/<package>/copyright.
  install(FILES ${PROJECT_SOURCE_DIR}/resources/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME folvane)
set(CPACK_PACKAGE_VENDOR "Folvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make PDF files smaller and split them into pages, offline")
# The long description of the package; lines short enough for package managers.
set(CPACK_PACKAGE_DESCRIPTION
  "Folvane recompresses the raster images of a PDF file and writes it\n\
compactly, or splits it into one file per page or into chosen page\n\
ranges, entirely on the local machine: no network, no settings, no log.\n\
It has a window with two tabs and a command line over one engine.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "Folvane developers <maintainers@folvane.invalid>")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libvips is loaded at run time rather than linked (engine/image/vips_api.cpp), so dpkg-shlibdeps
# cannot see it; CPack adds what it finds to this list. The window draws the emoji of its
# titles and buttons with a colour emoji font (gui/emoji.cpp), which no library names either.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libvips42 (>= ${VIPS_VERSION}), fonts-noto-color-emoji")
# A Debian package installs under /usr whatever prefix the build was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

include(CPack)
