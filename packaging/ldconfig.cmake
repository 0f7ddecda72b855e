# pngfilter_ldconfig(LIBDIR): after shared libraries went into or out of
# LIBDIR, runs ldconfig when LIBDIR is one of the folders the dynamic linker
# searches (its own and those of /etc/ld.so.conf, as `ldconfig -v` lists
# them): until its cache knows libpngfilter-host.so.0 there, programs linked
# against it do not start. Only for root changing the live system: with
# DESTDIR set the files go to a staging tree (packaging), and the cache is
# root's.
function(pngfilter_ldconfig libdir)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
  endif()
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE id_result)
  if(NOT id_result EQUAL 0 OR NOT uid STREQUAL "0")
    return()
  endif()
  find_program(ldconfig ldconfig PATHS /sbin /usr/sbin NO_CACHE)
  if(NOT ldconfig)
    return()
  endif()
  # -N -X: list the folders without touching the cache or the links.
  execute_process(COMMAND "${ldconfig}" -v -N -X OUTPUT_VARIABLE listing ERROR_QUIET)
  string(REGEX MATCHALL "(^|\n)/[^\n:]*:" folders "${listing}")
  file(REAL_PATH "${libdir}" libdir_real)
  foreach(folder IN LISTS folders)
    string(REGEX REPLACE "^\n?(.*):$" "\\1" folder "${folder}")
    if(NOT EXISTS "${folder}")
      continue()
    endif()
    file(REAL_PATH "${folder}" folder_real)
    if(folder_real STREQUAL libdir_real)
      message(STATUS "Running ldconfig: ${libdir} is a folder of the dynamic linker")
      execute_process(COMMAND "${ldconfig}" RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(WARNING "ldconfig failed (exit ${result}): programs linked against "
          "libpngfilter-host may not start until it has run; run ldconfig as root.")
      endif()
      return()
    endif()
  endforeach()
endfunction()
