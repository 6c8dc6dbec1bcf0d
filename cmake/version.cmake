# ORV_VERSION: the project's version, read from the one place it is written, the interface
# header's ORV_VERSION_MAJOR, _MINOR and _PATCH. Included before project().
include_guard(GLOBAL)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/orv/orv.h orv_version_lines
  REGEX "^#define ORV_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
set(ORV_VERSION "")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "ORV_VERSION_${part} ([0-9]+)" matched "${orv_version_lines}")
  if(NOT matched)
    message(FATAL_ERROR "include/orv/orv.h defines no ORV_VERSION_${part}")
  endif()
  list(APPEND ORV_VERSION ${CMAKE_MATCH_1})
endforeach()
list(JOIN ORV_VERSION "." ORV_VERSION)
unset(orv_version_lines)
