# Install rules: one self-contained program folder, a launcher link and a
# desktop entry with its icon.
#
#   cmake --install build                      # into ~/.local
#   cmake --install build --prefix /some/where
#
#   <prefix>/lib/mp3encoder/     the program, both encoder libraries, aliases.ini
#   <prefix>/bin/mp3encoder      a link to the program
#   <prefix>/share/applications/mp3encoder.desktop
#   <prefix>/share/icons/hicolor/{scalable,48x48}/apps/mp3encoder.{svg,png}
#   <prefix>/bin/wav2mp3         a link to the command-line tool beside the libraries
#   <prefix>/share/man/man1/{mp3encoder,wav2mp3}.1
#   <prefix>/share/bash-completion/completions/wav2mp3
#
# The settings file is written beside the program, so the default prefix is
# per-user: under a system prefix that folder would not be writable.

if(NOT TARGET mp3encoder AND NOT TARGET wav2mp3)
  return()
endif()

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
   OR (NOT DEFINED CACHE{MP3ENC_PREFIX_CHOSEN} AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix (per-user by default)" FORCE)
endif()
set(MP3ENC_PREFIX_CHOSEN ON CACHE INTERNAL "the per-user default prefix has been applied once")

set(MP3ENC_PROGRAM_DIR lib/mp3encoder)

# The command-line tool loads the encoder libraries from its own folder, so
# it lives beside them and bin/ holds a link.
# Its own component, "cli", installs without the window being built.
if(TARGET wav2mp3)
  install(TARGETS wav2mp3 RUNTIME DESTINATION ${MP3ENC_PROGRAM_DIR} COMPONENT cli)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/man/wav2mp3.1 ${PROJECT_SOURCE_DIR}/packaging/man/mp3encoder.1
          DESTINATION share/man/man1 COMPONENT cli)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/wav2mp3 DESTINATION share/bash-completion/completions
          COMPONENT cli)
  install(CODE "set(MP3ENC_PROGRAM_DIR \"${MP3ENC_PROGRAM_DIR}\")" COMPONENT cli)
  install(CODE [[
    set(link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/wav2mp3")
    message(STATUS "Installing: ${link}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
    file(REMOVE "${link}")
    file(CREATE_LINK "../${MP3ENC_PROGRAM_DIR}/wav2mp3" "${link}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
  ]] COMPONENT cli)
endif()
foreach(library lame_enc mp2enc)
  if(TARGET ${library})
    install(TARGETS ${library} LIBRARY DESTINATION ${MP3ENC_PROGRAM_DIR} COMPONENT cli
                               RUNTIME DESTINATION ${MP3ENC_PROGRAM_DIR} COMPONENT cli)
  endif()
endforeach()

if(NOT TARGET mp3encoder)
  return()
endif()
install(TARGETS mp3encoder RUNTIME DESTINATION ${MP3ENC_PROGRAM_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/mp3encoder.svg
        DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/mp3encoder-48.png
        DESTINATION share/icons/hicolor/48x48/apps RENAME mp3encoder.png)

# What follows runs at install time, where CMAKE_INSTALL_PREFIX is the prefix
# actually installed to (--prefix included).
install(CODE "set(MP3ENC_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(MP3ENC_PROGRAM_DIR \"${MP3ENC_PROGRAM_DIR}\")")
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(program "${CMAKE_INSTALL_PREFIX}/${MP3ENC_PROGRAM_DIR}/mp3encoder")

  # The alias configuration: a reinstall keeps the one the user may have
  # pointed at another database.
  set(aliases "${root}/${MP3ENC_PROGRAM_DIR}/aliases.ini")
  if(EXISTS "${aliases}")
    message(STATUS "Up-to-date (kept as configured): ${aliases}")
  else()
    message(STATUS "Installing: ${aliases}")
    file(COPY "${MP3ENC_SOURCE_DIR}/startup/aliases.ini" DESTINATION "${root}/${MP3ENC_PROGRAM_DIR}")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${aliases}")

  set(link "${root}/bin/mp3encoder")
  message(STATUS "Installing: ${link}")
  file(MAKE_DIRECTORY "${root}/bin")
  file(REMOVE "${link}")
  file(CREATE_LINK "../${MP3ENC_PROGRAM_DIR}/mp3encoder" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")

  # Exec takes the program quoted; inside the quotes ", `, $ and \ are escaped
  # with a backslash, which the string rules of the entry double again, and a
  # literal % is written %%.
  set(exec "${program}")
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  foreach(quoted "\"" "`" "$")
    string(REPLACE "${quoted}" "\\\\${quoted}" exec "${exec}")
  endforeach()
  string(REPLACE "%" "%%" exec "${exec}")
  set(MP3ENC_DESKTOP_EXEC "\"${exec}\"")
  set(entry "${root}/share/applications/mp3encoder.desktop")
  message(STATUS "Installing: ${entry}")
  configure_file("${MP3ENC_SOURCE_DIR}/packaging/mp3encoder.desktop.in" "${entry}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
]])
