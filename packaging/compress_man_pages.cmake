# Run by cpack before it makes the packages: compresses every manual page in
# the staging tree with gzip -9n (no name or time stamp, so the same page
# makes the same bytes), as Debian's packages hold them.
file(GLOB_RECURSE files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS files)
  if(file MATCHES "/share/man/([a-z_A-Z@.]+/)?man[1-9]/[^/]+\\.[1-9][a-z]*$")
    execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
