# Writes the export list with stdcall decoration (Name@N) for the 32-bit
# import library that MSVC linkers use: their callers reference
# _Q8_Connect@16, while the DLL exports the bare name.  N is four bytes per
# argument, since every argument of the interface travels as a 32-bit value
# or a pointer.  Run in script mode:
#   cmake -DHEADER=include/q8api.h -DDEF=include/q8api.def -DOUTPUT=out.def -P Q8StdcallDef.cmake
# The names must be exactly those of the plain export list, or this fails.
file(READ ${HEADER} header)
string(REGEX MATCHALL "Q8_EXPORT Q8_RESULT Q8_CALL Q8_[A-Za-z0-9]+\\([^)]*\\)" declarations "${header}")

file(STRINGS ${DEF} def_lines REGEX "^[ \t]+Q8_")
set(plain_names "")
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" name)
  list(APPEND plain_names ${name})
endforeach()

set(lines "LIBRARY q8api.dll\nEXPORTS\n")
set(decorated_names "")
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE "^Q8_EXPORT Q8_RESULT Q8_CALL (Q8_[A-Za-z0-9]+)\\(.*$" "\\1" name "${declaration}")
  string(REGEX REPLACE "^[^(]*\\(([^)]*)\\)$" "\\1" parameters "${declaration}")
  string(STRIP "${parameters}" parameters)
  if(parameters STREQUAL "" OR parameters STREQUAL "void")
    set(count 0)
  else()
    string(REGEX MATCHALL "," commas "${parameters}")
    list(LENGTH commas count)
    math(EXPR count "${count} + 1")
  endif()
  math(EXPR bytes "${count} * 4")
  list(APPEND decorated_names ${name})
  string(APPEND lines "    ${name}@${bytes}\n")
endforeach()

list(SORT plain_names)
list(SORT decorated_names)
if(NOT plain_names STREQUAL decorated_names)
  message(FATAL_ERROR "the header's exported functions and ${DEF} name different functions")
endif()
file(WRITE ${OUTPUT} "${lines}")
