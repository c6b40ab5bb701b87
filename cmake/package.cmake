# What `cmake --install` puts in place and the Debian package that cpack
# makes of it: the command, its manual page compressed, and in the
# documentation folder the licence as a machine-readable copyright file and
# the changelog in Debian's format, compressed. Everything is made from the
# sources alone, and compressed without names or times (gzip -n), so that
# two builds of one commit give the same package byte for byte.

include(GNUInstallDirs)

set(FEEDSUM_MAINTAINER "feedsum developers <maintainers@users.noreply.c-seed-75f68352.example>")

find_program(FEEDSUM_GZIP gzip REQUIRED)

# The copyright file, from LICENSE: its "Copyright (c) YEARS HOLDER" line
# and, as the licence text, everything after that line.
function(feedsum_write_copyright license output)
  file(STRINGS "${license}" lines ENCODING UTF-8)
  set(holder "")
  set(text "")
  foreach(line IN LISTS lines)
    if(holder STREQUAL "" AND line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holder "${CMAKE_MATCH_1}")
    elseif(holder STREQUAL "")
      # The licence's name, above the copyright line.
    elseif(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  if(holder STREQUAL "")
    message(FATAL_ERROR "${license} has no \"Copyright (c) ...\" line")
  endif()
  string(REGEX REPLACE "^ \\.\n" "" text "${text}")
  file(WRITE "${output}"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "Upstream-Contact: ${FEEDSUM_MAINTAINER}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "\n"
    "License: Expat\n"
    "${text}")
endfunction()

set(feedsum_docs "${CMAKE_CURRENT_BINARY_DIR}/doc")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")
feedsum_write_copyright("${PROJECT_SOURCE_DIR}/LICENSE" "${feedsum_docs}/copyright")

add_custom_command(OUTPUT "${feedsum_docs}/feedsum.1.gz"
  COMMAND "${FEEDSUM_GZIP}" -9 -n -c "${PROJECT_SOURCE_DIR}/doc/feedsum.1" > "${feedsum_docs}/feedsum.1.gz"
  DEPENDS "${PROJECT_SOURCE_DIR}/doc/feedsum.1"
  COMMENT "Compressing the manual page")
add_custom_command(OUTPUT "${feedsum_docs}/changelog.gz"
  COMMAND "${CMAKE_COMMAND}" -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${feedsum_docs}/changelog
    -DPACKAGE=${PROJECT_NAME} "-DMAINTAINER=${FEEDSUM_MAINTAINER}" -P "${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake"
  COMMAND "${FEEDSUM_GZIP}" -9 -n -f "${feedsum_docs}/changelog"
  DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake"
  COMMENT "Writing the package changelog from CHANGELOG.md"
  VERBATIM)
add_custom_target(feedsum_docs ALL DEPENDS "${feedsum_docs}/feedsum.1.gz" "${feedsum_docs}/changelog.gz")

install(TARGETS feedsum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${feedsum_docs}/feedsum.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${feedsum_docs}/copyright" "${feedsum_docs}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME feedsum)
set(CPACK_PACKAGE_VENDOR "feedsum developers")
set(CPACK_PACKAGE_CONTACT "${FEEDSUM_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "feedsum fetches the public event feed of one GitHub account from the GitHub
REST API with one HTTPS request, decodes it as it arrives and summarises it
per repository. It prints at most one line: for the first repository whose
last event created something, the kind of ref created and how many creation
events that repository has in the feed.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without a trust store a minimal system cannot verify the server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_STRIP_FILES ON)
include(CPack)
