# libpngfilter-host: the host library as other programs link it. Built from
# the same sources as the static pngfilter_host (which the tool and the tests
# use, internals included), with hidden visibility: only what the public
# headers in include/pngfilter/host/ mark with PNGFILTER_HOST_API is exported.
get_target_property(host_sources pngfilter_host SOURCES)
add_library(pngfilter_host_shared SHARED ${host_sources})
set_target_properties(pngfilter_host_shared PROPERTIES
  OUTPUT_NAME pngfilter-host
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  EXPORT_NAME host)
target_include_directories(pngfilter_host_shared PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pngfilter_host_shared
  PUBLIC pngfilter_interface
  PRIVATE ZLIB::ZLIB PNG::PNG Threads::Threads ${CMAKE_DL_LIBS})
if(TARGET PkgConfig::ISAL)
  target_compile_definitions(pngfilter_host_shared PRIVATE PNGFILTER_HAVE_ISAL)
  target_link_libraries(pngfilter_host_shared PRIVATE PkgConfig::ISAL)
endif()
# Every symbol it needs resolved when it is linked, not in the host's program.
target_link_options(pngfilter_host_shared PRIVATE -Wl,--no-undefined)
