# The Windows folder that `cmake --install` makes for a MinGW build with the window: the program,
# folvane.com, and every DLL it loads beside it (Qt's, their plugins, the MinGW runtime the Qt
# DLLs were built against, libvips), the licence texts in licenses/. Nothing else: the installer
# and the zip carry this folder as it is.
find_package(Qt5 REQUIRED COMPONENTS Widgets)

install(FILES $<TARGET_FILE:Qt5::Core> $<TARGET_FILE:Qt5::Gui> $<TARGET_FILE:Qt5::Widgets>
  DESTINATION ${CMAKE_INSTALL_BINDIR})
# Without the platform plugin the window cannot open; the style gives the native look, and the
# ICO reader the window's icon.
install(FILES $<TARGET_FILE:Qt5::QWindowsIntegrationPlugin>
  DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
install(FILES $<TARGET_FILE:Qt5::QWindowsVistaStylePlugin>
  DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
install(FILES $<TARGET_FILE:Qt5::QICOPlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/imageformats)

# The program itself links the C and C++ runtimes statically; Qt's DLLs import them. Debian
# ships them with their debugging information (libstdc++ 23 MB, 2 MB without).
set(FOLVANE_MINGW_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  set(stripped ${PROJECT_BINARY_DIR}/mingw-runtime/${dll})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/mingw-runtime)
  execute_process(COMMAND ${CMAKE_STRIP} --strip-debug -o ${stripped} ${path}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${CMAKE_STRIP} cannot strip ${path}")
  endif()
  list(APPEND FOLVANE_MINGW_RUNTIME_DLLS ${stripped})
endforeach()
install(FILES ${FOLVANE_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})

# libvips is opened on the first image to recompress, from the program's folder.
set(FOLVANE_VIPS_DIR ${FOLVANE_WINDOWS_PREFIX}/vips/win)
install(FILES ${FOLVANE_VIPS_DIR}/lib/libvips-42.dll DESTINATION ${CMAKE_INSTALL_BINDIR})

# The licence texts of what the folder holds: the Debian copyright files of the sources the
# libraries were built from (scripts/windows-deps.sh), and the list of what the libvips DLL
# holds, with their licences. THIRD_PARTY_NOTICES.md says where each source can be had.
set(notices
  "Qt\;libqt5core5a" "MuPDF\;libmupdf-dev" "qpdf\;libqpdf29" "libdeflate\;libdeflate0"
  "FreeType\;libfreetype6" "HarfBuzz\;libharfbuzz0b" "OpenJPEG\;libopenjp2-7"
  "jbig2dec\;libjbig2dec0" "libjpeg-turbo\;libjpeg62-turbo" "zlib\;zlib1g" "MuJS\;libmujs2"
  "CLI11\;libcli11-dev" "libvips\;libvips42" "GCC runtime\;gcc-mingw-w64-x86-64-posix-runtime"
  "MinGW-w64 winpthreads\;mingw-w64-x86-64-dev")
foreach(notice ${notices})
  list(GET notice 0 name)
  list(GET notice 1 package)
  set(text /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${text})
    message(FATAL_ERROR "${text} is missing: install ${package} (scripts/windows-deps.sh does)")
  endif()
  install(FILES ${text} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME "${name}.txt")
endforeach()
install(FILES ${FOLVANE_VIPS_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME "libvips DLL contents.md")

# cmake --build . --target windows_packages: the folder above in bundle/, then from it the
# installer Folvane-Setup-<version>-x64.exe and the portable zip, both in the build folder.
set(FOLVANE_BUNDLE_DIR ${PROJECT_BINARY_DIR}/bundle)
set(FOLVANE_INSTALLER ${PROJECT_BINARY_DIR}/Folvane-Setup-${PROJECT_VERSION}-x64.exe)
add_custom_target(windows_packages
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${FOLVANE_BUNDLE_DIR}
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${FOLVANE_BUNDLE_DIR}
    --strip
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-package.sh ${FOLVANE_BUNDLE_DIR}
    ${PROJECT_BINARY_DIR} ${PROJECT_VERSION}
  DEPENDS folvane folvane_console
  USES_TERMINAL
  VERBATIM)
