# Writes the changelog of the Debian package, in the format Debian's tools
# read, from CHANGELOG.md: each "## VERSION - YYYY-MM-DD HH:MM UTC" section
# becomes an entry, each "- " item a "  * " line with its continuation lines
# under it, and the entry ends with MAINTAINER and that time. Two releases
# of one day need their times, since each entry must be later than the one
# before.
#
# cmake -DCHANGELOG=CHANGELOG.md -DOUTPUT=changelog -DPACKAGE=feedsum
#       -DMAINTAINER="Name <address>" -P debian_changelog.cmake

foreach(required CHANGELOG OUTPUT PACKAGE MAINTAINER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "debian_changelog.cmake needs -D${required}=...")
  endif()
endforeach()

set(feedsum_month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(feedsum_day_names Sun Mon Tue Wed Thu Fri Sat)

# "Tue, 15 Dec 2026 09:16:00 +0000" for a time in UTC on a date of the
# Gregorian calendar; the day of the week by Sakamoto's method.
function(feedsum_rfc2822_date year month day time result)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  list(GET feedsum_day_names ${weekday} day_name)
  list(GET feedsum_month_names ${index} month_name)
  math(EXPR day_number "${day}")
  set(${result} "${day_name}, ${day_number} ${month_name} ${year} ${time}:00 +0000" PARENT_SCOPE)
endfunction()

file(STRINGS "${CHANGELOG}" lines ENCODING UTF-8)
set(text "")
set(trailer "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]) ([0-2][0-9]:[0-5][0-9]) UTC$")
    set(version "${CMAKE_MATCH_1}")
    feedsum_rfc2822_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${CMAKE_MATCH_5} date)
    string(APPEND text "${trailer}${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${date}\n\n")
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "${CHANGELOG}: a release heading must read \"## VERSION - YYYY-MM-DD HH:MM UTC\": ${line}")
  elseif(trailer STREQUAL "")
    # The introduction before the first release.
  elseif(line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "${CHANGELOG}: only \"- \" items and their indented lines go under a release: ${line}")
  endif()
endforeach()
if(trailer STREQUAL "")
  message(FATAL_ERROR "${CHANGELOG} holds no release")
endif()
string(REGEX REPLACE "\n+$" "\n" trailer "${trailer}")
file(WRITE "${OUTPUT}" "${text}${trailer}")
