# Install step: writes the desktop entry for the installed prefix, whose
# Exec names the bin/ link (the prefix is known only now: `cmake --install
# --prefix` may change it). Set before including: desktop_template, icon_name.
set(taleno_link "${CMAKE_INSTALL_PREFIX}/bin/Taleno-Launcher")
# Exec holds the program as one argument: plain when it has no character that
# needs quoting, otherwise quoted, with the quoting's own escapes, then the
# desktop file's string escapes (a backslash twice), and % doubled.
if(taleno_link MATCHES "^[A-Za-z0-9/._+-]+$")
  set(exec "${taleno_link}")
else()
  set(taleno_quoted "${taleno_link}")
  string(REPLACE "\\" "\\\\" taleno_quoted "${taleno_quoted}")
  string(REPLACE "\"" "\\\"" taleno_quoted "${taleno_quoted}")
  string(REPLACE "`" "\\`" taleno_quoted "${taleno_quoted}")
  string(REPLACE "$" "\\$" taleno_quoted "${taleno_quoted}")
  string(REPLACE "\\" "\\\\" taleno_quoted "${taleno_quoted}")
  string(REPLACE "%" "%%" taleno_quoted "${taleno_quoted}")
  set(exec "\"${taleno_quoted}\"")
endif()
set(icon "${icon_name}")
set(taleno_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/${icon_name}.desktop")
message(STATUS "Installing: ${taleno_entry}")
configure_file("${desktop_template}" "${taleno_entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${taleno_entry}")
