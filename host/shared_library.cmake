# libpngfilter-host: the host library as other programs link it, made of the
# objects of the static pngfilter_host (which the tool and the tests link,
# internals included). They are compiled with hidden visibility, so the
# shared library exports only what the public headers in
# include/pngfilter/host/ mark with PNGFILTER_HOST_API.
set_target_properties(pngfilter_host PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
add_library(pngfilter_host_shared SHARED library_version.cpp)
set_target_properties(pngfilter_host_shared PROPERTIES
  OUTPUT_NAME pngfilter-host
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME host)
target_link_libraries(pngfilter_host_shared
  PUBLIC pngfilter_interface
  PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,pngfilter_host>")
# Every symbol it needs resolved when it is linked, not in the host's program.
target_link_options(pngfilter_host_shared PRIVATE -Wl,--no-undefined)
