# The library: every source by name, layer by layer from the bottom (a file
# joins the library only by being listed here), then the shared library with
# its export handling and the static form the tests link to reach internal
# operations.  Applications get the shared one, which exports only the Q8_
# functions.  The backend (posix/ or win32/) is the one place the platform
# shows.
include(${PROJECT_SOURCE_DIR}/cmake/Q8Shared.cmake)
set(Q8_LINK_SOURCES
  link/frame.cpp
  link/poll_wait.cpp
  link/trace.cpp
  link/transaction.cpp)
if(WIN32)
  set(Q8_BACKEND_SOURCES
    link/win32/dll_main.cpp
    link/win32/lock_win32.cpp
    link/win32/trace_win32.cpp
    link/win32/win32_port.cpp)
else()
  set(Q8_BACKEND_SOURCES
    link/posix/lock_posix.cpp
    link/posix/posix_port.cpp
    link/posix/trace_posix.cpp)
  list(APPEND Q8_SHARED_SOURCES ${Q8_SHARED_POSIX_SOURCES})
endif()
set(Q8_READER_SOURCES
  reader/by_handle.cpp
  reader/card_type.cpp
  reader/connection.cpp
  reader/mechanism.cpp
  reader/registry.cpp)
set(Q8_FAMILY_SOURCES
  contact/cpu_sam.cpp
  contact/i2c.cpp
  contact/sle.cpp
  contactless/mifare.cpp
  contactless/rfc.cpp)
list(TRANSFORM Q8_LINK_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM Q8_BACKEND_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM Q8_READER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM Q8_FAMILY_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM Q8_SHARED_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

# The built libraries stay in <build>/link, where the scripts, the Windows
# suite and the bindings' tests look for them.
set(q8_library_dir ${CMAKE_BINARY_DIR}/link)

# q8shared: compiled once, part of the library and linked as it is into the
# programs that share it (cmake/Q8Shared.cmake says what and why), so none of
# them compiles a source of the library again.
add_library(q8shared OBJECT ${Q8_SHARED_SOURCES})
target_include_directories(q8shared PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
set_target_properties(q8shared PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
q8_warnings(q8shared)

add_library(q8core OBJECT ${Q8_LINK_SOURCES} ${Q8_BACKEND_SOURCES} ${Q8_READER_SOURCES}
  ${Q8_FAMILY_SOURCES})
target_include_directories(q8core PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_compile_definitions(q8core PRIVATE Q8API_BUILDING)
set_target_properties(q8core PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
q8_warnings(q8core)

add_library(q8api SHARED $<TARGET_OBJECTS:q8core> $<TARGET_OBJECTS:q8shared>)
add_library(q8api::q8api ALIAS q8api)
target_include_directories(q8api PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)
set_target_properties(q8api PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1
  LIBRARY_OUTPUT_DIRECTORY ${q8_library_dir} RUNTIME_OUTPUT_DIRECTORY ${q8_library_dir}
  ARCHIVE_OUTPUT_DIRECTORY ${q8_library_dir})
if(WIN32)
  # The export list gives the undecorated names.  On 32-bit the functions are
  # __stdcall, compiled as _Name@N: the DLL is linked from the list decorated
  # to match (Name@N) and --kill-at strips the decoration from what it
  # exports, so the import libraries keep the decorated symbols that callers
  # compiled against the header reference, each importing the bare name.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(q8_link_def ${q8_library_dir}/q8api-stdcall.def)
    add_custom_command(OUTPUT ${q8_link_def}
      COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/include/q8api.h
              -DDEF=${PROJECT_SOURCE_DIR}/include/q8api.def -DOUTPUT=${q8_link_def}
              -P ${PROJECT_SOURCE_DIR}/cmake/Q8StdcallDef.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/include/q8api.h ${PROJECT_SOURCE_DIR}/include/q8api.def
              ${PROJECT_SOURCE_DIR}/cmake/Q8StdcallDef.cmake
      VERBATIM)
    set(q8_dlltool_flags -m i386 -k)
  else()
    set(q8_link_def ${PROJECT_SOURCE_DIR}/include/q8api.def)
    set(q8_dlltool_flags -m i386:x86-64)
  endif()
  target_sources(q8api PRIVATE ${q8_link_def})
  # The C++ runtime is linked in, so the DLL needs nothing but system DLLs.
  set_target_properties(q8api PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  target_link_options(q8api PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)

  # Both import libraries come from that list through dlltool: the one the
  # linker writes itself would carry the stripped names on 32-bit, which
  # callers of the header do not reference.  libq8api.dll.a serves MinGW,
  # q8api.lib MSVC linkers.
  add_custom_command(TARGET q8api POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} ${q8_dlltool_flags} -d ${q8_link_def}
            -l $<TARGET_LINKER_FILE:q8api> -D q8api.dll
    COMMAND ${CMAKE_DLLTOOL} ${q8_dlltool_flags} -d ${q8_link_def}
            -l ${q8_library_dir}/q8api.lib -D q8api.dll
    VERBATIM)
  include(GNUInstallDirs)
  install(FILES ${q8_library_dir}/q8api.lib DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
else()
  # Every symbol is resolved when the library is linked; but clang links its
  # sanitizer runtimes into the program, not into shared objects.
  set(q8_no_undefined -Wl,--no-undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (Q8_SANITIZE OR Q8_TSAN))
    set(q8_no_undefined "")
  endif()
  target_link_options(q8api PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/q8api.map ${q8_no_undefined})
  set_target_properties(q8api PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/q8api.map)
  target_link_libraries(q8api PRIVATE pthread)
endif()

add_library(q8api_static STATIC $<TARGET_OBJECTS:q8core> $<TARGET_OBJECTS:q8shared>)
set_target_properties(q8api_static PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${q8_library_dir})
target_include_directories(q8api_static PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
if(NOT WIN32)
  target_link_libraries(q8api_static PUBLIC pthread)
endif()
