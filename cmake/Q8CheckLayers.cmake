# The library's layers, from the bottom: the public header (include/), the
# link (link/), the reader (reader/), the card families (contact/,
# contactless/).  A file may include what lies in its own layer or below,
# never above: the link knows nothing of the reader object, the reader nothing
# of the families.  Above the library, its consumers (the tools, the
# emulator, the PC/SC driver, the XFS4IoT service) include the public headers
# and, of the library's own, only the headers of what they share with it
# (cmake/Q8Shared.cmake).  Run as a test:
#   cmake -DSOURCE_DIR=<repo> -P Q8CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Q8Shared.cmake)
set(q8_layers include link reader contact contactless)
set(q8_rank_include 0)
set(q8_rank_link 1)
set(q8_rank_reader 2)
set(q8_rank_contact 3)
set(q8_rank_contactless 3)

# The layer of a path below SOURCE_DIR, or "" outside the library.
function(q8_layer_of path out)
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${path})
  string(REGEX MATCH "^[^/]+" top "${rel}")
  if(top IN_LIST q8_layers)
    set(${out} ${top} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The quoted includes of a file, each found as the compiler finds it: beside
# the file, then from the top of the tree, then in the public include
# directory.  Sets names_out to the names as written and targets_out to the
# absolute path of each, or NOTFOUND.
function(q8_includes_of file names_out targets_out)
  get_filename_component(dir ${file} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(names "")
  set(targets "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" name "${line}")
    set(target NOTFOUND)
    foreach(base IN ITEMS ${dir} ${SOURCE_DIR} ${SOURCE_DIR}/include)
      if(EXISTS ${base}/${name})
        get_filename_component(target ${base}/${name} ABSOLUTE)
        break()
      endif()
    endforeach()
    list(APPEND names "${name}")
    list(APPEND targets "${target}")
  endforeach()
  set(${names_out} "${names}" PARENT_SCOPE)
  set(${targets_out} "${targets}" PARENT_SCOPE)
endfunction()

set(violations "")
set(checked 0)
foreach(layer IN ITEMS link reader contact contactless)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
    q8_includes_of(${file} names targets)
    foreach(name target IN ZIP_LISTS names targets)
      if(NOT target)
        list(APPEND violations "${rel}: \"${name}\" is not a file of the tree")
        continue()
      endif()
      q8_layer_of(${target} target_layer)
      if(target_layer STREQUAL "")
        list(APPEND violations "${rel}: \"${name}\" lies outside the library")
      elseif(q8_rank_${target_layer} GREATER q8_rank_${layer})
        list(APPEND violations "${rel}: \"${name}\" is in ${target_layer}/, above ${layer}/")
      endif()
    endforeach()
  endforeach()
endforeach()

# The consumers: an include that resolves into link/, reader/, contact/ or
# contactless/ must be one of the shared headers.  Includes found elsewhere
# (the emulator's own directories, system headers) are not the library's.
set(q8_shared_paths "")
foreach(header IN LISTS Q8_SHARED_HEADERS)
  list(APPEND q8_shared_paths ${SOURCE_DIR}/${header})
endforeach()
set(consumers_checked 0)
foreach(consumer IN ITEMS tools pcsc emulator xfs)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${consumer}/*.h ${SOURCE_DIR}/${consumer}/*.cpp)
  foreach(file IN LISTS files)
    math(EXPR consumers_checked "${consumers_checked} + 1")
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
    q8_includes_of(${file} names targets)
    foreach(name target IN ZIP_LISTS names targets)
      if(NOT target)
        continue()
      endif()
      q8_layer_of(${target} target_layer)
      if(NOT target_layer STREQUAL "" AND NOT target_layer STREQUAL "include" AND
         NOT target IN_LIST q8_shared_paths)
        list(APPEND violations "${rel}: \"${name}\" is the library's own and not among what it shares")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
message(STATUS "layers: ${checked} files include nothing above their own layer, "
               "${consumers_checked} of the consumers nothing of the library but what it shares")
