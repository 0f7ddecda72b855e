# Where `cmake --install` puts the package: the folder the system's Python
# reads for that prefix, chosen when installing (the prefix may be given
# then, and CPack installs under its own staging prefix). Debian's
# interpreter reads /usr/lib/python3/dist-packages for /usr and
# PREFIX/lib/python3.X/dist-packages for /usr/local; other prefixes take the
# latter too and need PYTHONPATH.
set(versioned_dir lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/dist-packages)
set(PNGFILTER_PYTHON_INSTALL_DIR "" CACHE STRING
  "Where the Python package goes, relative to the prefix (empty: the system Python's folder for it)")
install(CODE "
  if(NOT \"${PNGFILTER_PYTHON_INSTALL_DIR}\" STREQUAL \"\")
    set(pngfilter_python_dir \"${PNGFILTER_PYTHON_INSTALL_DIR}\")
  elseif(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
    set(pngfilter_python_dir lib/python3/dist-packages)
  else()
    set(pngfilter_python_dir ${versioned_dir})
  endif()" COMPONENT python)

# The extension finds libpngfilter-host relative to itself: both folders
# above are four levels below the prefix.
file(RELATIVE_PATH library_from_package
  ${CMAKE_INSTALL_PREFIX}/${versioned_dir}/pngfilter ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(pngfilter_python PROPERTIES INSTALL_RPATH "$ORIGIN/${library_from_package}")

install(TARGETS pngfilter_python
  LIBRARY DESTINATION "\${pngfilter_python_dir}/pngfilter" COMPONENT python)
install(FILES ${package_sources}
  DESTINATION "\${pngfilter_python_dir}/pngfilter" COMPONENT python)
