# The Debian packages: `cpack -G DEB` in the build folder makes one package
# per install component, split the way Debian splits a library. The toolkit
# parts (python, gdkpixbuf, qt) have a package only when they were built,
# that is when their folder installs something. Every package depends on
# libpngfilter0 of the same version (the module is loaded, not linked, so
# dpkg-shlibdeps cannot see that) and on what dpkg-shlibdeps finds for its
# own binaries; each has its copyright file and changelog.
set(PNGFILTER_DEB_MAINTAINER "pngfilter developers <pngfilter-devel@lists.example.org>"
  CACHE STRING "The Maintainer field of the Debian packages (a placeholder until set)")

# COMPONENT|package|section|summary|description, one component a row; the
# description's lines (\n) stay under 80 columns, as Debian's tools expect.
set(pngfilter_deb_table
  "runtime|libpngfilter0|libs|PNG reader as a loadable filter module, and its host library|\
The filter module libpngfilter.so, which document-viewing hosts load to read\n\
PNG files, and libpngfilter-host, the library that loads and drives it: the\n\
file stream, the inflate service, rendering and plain messages."
  "dev|libpngfilter-dev|libdevel|development files of the pngfilter module and host library|\
The module's C interface header, the host library's headers and link, its\n\
pkg-config files and the CMake package pngfilter."
  "tool|pngfilter|graphics|show, render, check and trace PNG files through the pngfilter module|\
The pngfilter command (info, render, check, dump), its manual page and its\n\
bash completion."
  "python|python3-pngfilter|python|Python 3 module reading PNG files through the pngfilter module|\
The Python package pngfilter and its extension: images as numpy arrays,\n\
decoded by the pngfilter module through its host library."
  "gdkpixbuf|pngfilter-gdk-pixbuf-loader|graphics|gdk-pixbuf loader reading PNG files through the pngfilter module|\
The gdk-pixbuf loader libpixbufloader-pngfilter.so: programs that load images\n\
with gdk-pixbuf read PNG files through the pngfilter module."
  "qt|pngfilter-qt6-plugin|graphics|Qt 6 image format plugin reading PNG files through the pngfilter module|\
The Qt 6 image format plugin: programs that read images with Qt read PNG files\n\
through the pngfilter module.")

# Every install rule names one of the components above.
get_cmake_property(pngfilter_components COMPONENTS)
set(pngfilter_known_components "")
foreach(row IN LISTS pngfilter_deb_table)
  string(REGEX MATCH "^[^|]+" component "${row}")
  list(APPEND pngfilter_known_components ${component})
endforeach()
foreach(component IN LISTS pngfilter_components)
  if(NOT component IN_LIST pngfilter_known_components)
    message(FATAL_ERROR "An install rule puts files in the component '${component}', which has "
      "no Debian package: name one of ${pngfilter_known_components} with COMPONENT in its "
      "install() (packaging/debian_packages.cmake lists them).")
  endif()
endforeach()

set(CPACK_PACKAGE_NAME pngfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the pngfilter developers")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PNGFILTER_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in each component's staging folder: the host library
# that the toolkit parts link is found in the runtime component's, beside it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "../runtime/usr/${CMAKE_INSTALL_LIBDIR}")
# A shlibs file for libpngfilter-host.so.0, so that packages built against it
# depend on libpngfilter0, and the ldconfig trigger of a shared library
# package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
file(WRITE ${PROJECT_BINARY_DIR}/debian/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/runtime/triggers)
# Binaries without their symbol tables, as Debian ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Manual pages compressed, as Debian installs them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake)

string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/debian/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz COMMAND_ERROR_IS_FATAL ANY)

# The Python extension is built for one interpreter's ABI (cpython-3XY).
if("python" IN_LIST pngfilter_components)
  get_directory_property(major DIRECTORY ${PROJECT_SOURCE_DIR}/python DEFINITION Python3_VERSION_MAJOR)
  get_directory_property(minor DIRECTORY ${PROJECT_SOURCE_DIR}/python DEFINITION Python3_VERSION_MINOR)
  math(EXPR next "${minor} + 1")
  set(pngfilter_deb_extra_depends_python
    "python3 (>= ${major}.${minor}~), python3 (<< ${major}.${next}), python3-numpy")
endif()

set(CPACK_COMPONENTS_ALL "")
foreach(row IN LISTS pngfilter_deb_table)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 component)
  if(NOT component IN_LIST pngfilter_components)
    continue()
  endif()
  list(GET fields 1 package)
  list(GET fields 2 section)
  list(GET fields 3 summary)
  list(GET fields 4 description)
  string(TOUPPER ${component} upper)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${description}")
  if(NOT component STREQUAL "runtime")
    set(CPACK_COMPONENT_${upper}_DEPENDS runtime)
  endif()
  if(DEFINED pngfilter_deb_extra_depends_${component})
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${pngfilter_deb_extra_depends_${component}}")
  endif()
  # Only in the packages: a plain `cmake --install` leaves them out.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
include(CPack)
