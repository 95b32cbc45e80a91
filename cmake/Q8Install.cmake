# cmake --install: the library, the headers, a CMake package, a pkg-config
# file and the programs, each file in one of the components that the Debian
# packages are made of (cmake/Q8Package.cmake):
#   runtime      the shared library and the licence
#   development  the headers, the linker name libq8api.so, the CMake package
#                and the pkg-config file
#   tools        q8ctl and q8emu
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS q8api EXPORT q8apiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES include/q8api.h include/q8api_results.h include/q8api.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(WIN32)
  install(FILES include/q8api.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()

install(EXPORT q8apiTargets NAMESPACE q8api:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/q8api
  COMPONENT development)
configure_package_config_file(cmake/q8apiConfig.cmake.in
  ${CMAKE_BINARY_DIR}/q8apiConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/q8api)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/q8apiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/q8apiConfig.cmake ${CMAKE_BINARY_DIR}/q8apiConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/q8api COMPONENT development)

# The pkg-config file names the prefix it is installed under (prefix=/usr
# for a Debian package) and derives every path from ${prefix}, so that
# pkg-config drops the system's directories and prints -lq8api alone there.
# It is written when it is installed, with the prefix of that install
# (cmake --install --prefix DIR included), and under DESTDIR names the prefix
# without DESTDIR, as a staging tree needs.  -DQ8_PKGCONFIG_RELOCATABLE=ON
# asks for a file that finds the prefix from where it lies (${pcfiledir}),
# for a tree that is moved after it is installed: the way up has one step
# per component of the libdir (lib/x86_64-linux-gnu/pkgconfig is three below
# the prefix).  An absolute libdir or includedir is written as it is.
option(Q8_PKGCONFIG_RELOCATABLE "pkg-config file that finds its prefix from where it lies" OFF)
file(RELATIVE_PATH q8_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" q8_pc_up "${q8_pc_up}")
foreach(dir LIBDIR INCLUDEDIR)
  string(TOLOWER ${dir} d)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(q8_pc_${d} "${CMAKE_INSTALL_${dir}}")
  else()
    set(q8_pc_${d} "\\\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(q8_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(q8_pc_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
# At install time: cmake -DQ8_PKGCONFIG_RELOCATABLE=ON -P cmake_install.cmake
# chooses the form for that install alone (tests/install/check_install.sh).
string(CONFIGURE [=[
  if(NOT DEFINED Q8_PKGCONFIG_RELOCATABLE)
    set(Q8_PKGCONFIG_RELOCATABLE @Q8_PKGCONFIG_RELOCATABLE@)
  endif()
  get_filename_component(Q8_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  if(Q8_PKGCONFIG_RELOCATABLE)
    set(Q8_PC_PREFIX "\${pcfiledir}/@q8_pc_up@")
  endif()
  set(Q8_PC_LIBDIR "@q8_pc_libdir@")
  set(Q8_PC_INCLUDEDIR "@q8_pc_includedir@")
  set(PROJECT_VERSION "@PROJECT_VERSION@")
  set(q8_pc "$ENV{DESTDIR}@q8_pc_dir@/q8api.pc")
  message(STATUS "Installing: ${q8_pc}")
  configure_file("@CMAKE_SOURCE_DIR@/cmake/q8api.pc.in" "${q8_pc}" @ONLY)
]=] q8_pc_code @ONLY)
install(CODE "${q8_pc_code}" COMPONENT development)

# An installed program finds the library beside it through a run path
# relative to itself, wherever the tree is installed or unpacked:
# $ORIGIN/../lib/x86_64-linux-gnu from bin/.
#   q8_install_rpath(TARGET DESTINATION) sets it for a file installed in
#   DESTINATION (a plug-in in a directory of its own uses it too).
function(q8_install_rpath target destination)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${destination}")
    set(rpath "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    file(RELATIVE_PATH up "/prefix/${destination}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set(rpath "$ORIGIN/${up}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()

foreach(program q8ctl q8emu)
  if(TARGET ${program})
    q8_install_rpath(${program} ${CMAKE_INSTALL_BINDIR})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()
