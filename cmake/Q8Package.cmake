# Debian packages from the install components (cmake/Q8Install.cmake):
#   cmake -S . -B build/package -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/package && (cd build/package && cpack -G DEB)
# gives libq8api1, libq8api-dev and q8api-tools.  With the prefix /usr the
# libdir is Debian's lib/<multiarch>.
#
# The table below is the one list of packages.  A file for an existing
# package (a man page for the tools) needs only the component in its
# install(): install(FILES q8ctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
# COMPONENT tools).  A new package (the pcsc-lite driver) installs its files
# with a component of its own and gets a q8_package() line here, naming the
# components it needs: q8_package(pcsc libifd-q8 libs "..." DEPENDS runtime).
# Only the components listed here are packaged; tests/install/check_packages.sh
# fails when an installed file is in none of them.
if(WIN32)
  return()
endif()

set(Q8_PACKAGE_COMPONENTS "")

# q8_package(COMPONENT NAME SECTION SUMMARY [DESCRIPTION text] [DEPENDS component...])
function(q8_package component name section summary)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "DESCRIPTION" "DEPENDS")
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${summary}\n${arg_DESCRIPTION}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${c}_DEPENDS ${arg_DEPENDS} PARENT_SCOPE)
  set(Q8_PACKAGE_COMPONENTS ${Q8_PACKAGE_COMPONENTS} ${component} PARENT_SCOPE)
endfunction()

q8_package(runtime libq8api1 libs "library to drive a motorized card reader on a serial port"
  DESCRIPTION "q8api connects to the reader, reads its status and sensors, moves the card and \
works with contact, memory and contactless cards, each call one framed transaction on the line.")
q8_package(development libq8api-dev libdevel "development files for q8api"
  DESCRIPTION "The C header q8api.h, the result list q8api_results.h, the CMake package \
(find_package(q8api)) and the pkg-config file."
  DEPENDS runtime)
q8_package(tools q8api-tools utils "q8ctl and q8emu: the card reader from a shell, and its emulator"
  DESCRIPTION "q8ctl runs every reader and card operation from a shell; q8emu plays the reader \
on a pseudo-terminal, with card models and fault injection, for work without hardware."
  DEPENDS runtime)
# The pcsc-lite driver, when it is built (pcsc/CMakeLists.txt): a package of
# its own, as it is of use only with pcscd, which the others do not need.
if(TARGET ifd_q8)
  q8_package(pcsc libifd-q8 libs "PC/SC driver (pcsc-lite IFD handler) for the q8api card reader"
    DESCRIPTION "libifd_q8.so lets pcscd, and so every PC/SC application (OpenSC, pcsc_scan, \
pyscard), reach the reader's contact, contactless and SAM slots; an example reader \
configuration comes with it."
    DEPENDS runtime)
  set(CPACK_DEBIAN_PCSC_PACKAGE_RECOMMENDS pcscd)
endif()

set(CPACK_COMPONENTS_ALL ${Q8_PACKAGE_COMPONENTS})
set(CPACK_PACKAGE_NAME q8api)
set(CPACK_PACKAGE_VENDOR "The q8api developers")
set(CPACK_PACKAGE_CONTACT "The q8api developers")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Dependencies on the system's libraries come from dpkg-shlibdeps; it reads
# the library itself from the build tree, as the tools package does not hold
# it.  The runtime package says which package provides libq8api.so.1 (shlibs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_target_property(q8_shlibs_dir q8api LIBRARY_OUTPUT_DIRECTORY)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${q8_shlibs_dir})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
