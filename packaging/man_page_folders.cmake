# pngfilter_man_page_folders(SOURCE PAGE LIBDIR INCLUDEDIR): writes the manual
# page SOURCE to PAGE with the folders its FILES section names (the strings
# `libdir` and `includedir` that the page defines) set to those of the
# installation. Run when installing, since only then is the prefix known.
function(pngfilter_man_page_folders source page libdir includedir)
  file(READ "${source}" text)
  foreach(name libdir includedir)
    # In roff a backslash starts an escape and a bare '-' is a hyphen.
    string(REPLACE "\\" "\\e" folder "${${name}}")
    string(REPLACE "-" "\\-" folder "${folder}")
    string(REGEX MATCH "\n\\.ds ${name} [^\n]*" line "${text}")
    string(REPLACE "${line}" "\n.ds ${name} ${folder}" text "${text}")
  endforeach()
  file(WRITE "${page}" "${text}")
endfunction()
