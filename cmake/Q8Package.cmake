# Debian packages from the install components (cmake/Q8Install.cmake):
#   cmake -S . -B build/package -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   cmake --build build/package && (cd build/package && cpack -G DEB)
# gives libq8api1, libq8api-dev, q8api-tools, libifd-q8 (the pcsc-lite driver,
# when it is built), q8xfs (the XFS4IoT service, when it is built) and
# q8api-doc (the API reference, when Doxygen is installed), and a -dbgsym package of the debug symbols for each package
# that holds a program or a library.  With the prefix /usr the libdir is
# Debian's lib/<multiarch>.  tests/install/check_packages.sh runs lintian on
# every one of them.
#
# The table below is the one list of packages.  A file for an existing
# package (a man page for the tools) needs only the component in its
# install().  A new package installs its files with a component of its own
# and gets a q8_package() line here, naming the components it needs.  Only
# the components listed here are packaged; tests/install/check_packages.sh
# fails when an installed file is in none of them.
if(WIN32)
  return()
endif()
include(GNUInstallDirs)

set(Q8_PACKAGE_MAINTAINER "q8api maintainers <maintainers@q8api.invalid>" CACHE STRING
  "The Maintainer field of the Debian packages: a name and an address")
set(Q8_PACKAGE_COMPONENTS "")
set(q8_pkg_dir ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${q8_pkg_dir})

# What Debian asks of every package's /usr/share/doc/<package>: the licence
# as a machine-readable copyright file, and the changelog in Debian's format,
# compressed.  Both are made from LICENSE and CHANGELOG.md, so they cannot
# say otherwise than the sources.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE q8_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${q8_license}")
set(q8_copyright_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n+" "" q8_license_body "${q8_license}")
string(STRIP "${q8_license_body}" q8_license_body)
string(REGEX REPLACE "\n\n+" "\n.\n" q8_license_body "${q8_license_body}")
string(REPLACE "\n" "\n " q8_license_body "${q8_license_body}")
file(WRITE ${q8_pkg_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: q8api

Files: *
Copyright: ${q8_copyright_holder}
License: Expat
Comment: The MIT License, as LICENSE in the sources; Debian names this text Expat.

License: Expat
 ${q8_license_body}
")
add_custom_command(OUTPUT ${q8_pkg_dir}/changelog.gz
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/debian-changelog.sh ${CMAKE_SOURCE_DIR}/CHANGELOG.md
          q8api "${Q8_PACKAGE_MAINTAINER}" ${q8_pkg_dir}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/cmake/debian-changelog.sh
  COMMENT "The Debian changelog from CHANGELOG.md"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${q8_pkg_dir}/changelog.gz)

# The control file's extended description: TEXT wrapped at 79 columns, as
# Debian's tools show it in 80 with the space that starts each line.
function(q8_wrap text out)
  string(REGEX REPLACE "[ \n]+" ";" words "${text}")
  set(result "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" n)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(n GREATER 79)
      string(APPEND result "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${out} "${result}${line}" PARENT_SCOPE)
endfunction()

# q8_package(COMPONENT NAME SECTION SUMMARY [DESCRIPTION text] [DEPENDS component...]
#            [MULTIARCH same|foreign] [ARCHITECTURE all] [CONTROL file...])
# CONTROL: files for the package's control archive (symbols, triggers,
# conffiles).
function(q8_package component name section summary)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "DESCRIPTION;MULTIARCH;ARCHITECTURE" "DEPENDS;CONTROL")
  string(TOUPPER ${component} c)
  q8_wrap("${arg_DESCRIPTION}" description)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${name} PARENT_SCOPE)
  # CPack of CMake 3.25 writes no Multi-Arch field: the line follows the
  # section's, which CPack writes as it is given.
  if(arg_MULTIARCH)
    string(APPEND section "\nMulti-Arch: ${arg_MULTIARCH}")
  endif()
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION "${section}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${c}_DEPENDS ${arg_DEPENDS} PARENT_SCOPE)
  if(arg_ARCHITECTURE)
    set(CPACK_DEBIAN_${c}_PACKAGE_ARCHITECTURE ${arg_ARCHITECTURE} PARENT_SCOPE)
  endif()
  set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA ${arg_CONTROL} PARENT_SCOPE)
  set(Q8_PACKAGE_COMPONENTS ${Q8_PACKAGE_COMPONENTS} ${component} PARENT_SCOPE)
  # Installed for the packages' prefix only: an install from the sources
  # under /usr/local has LICENSE and CHANGELOG.md in share/doc/q8api.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    install(FILES ${q8_pkg_dir}/copyright ${q8_pkg_dir}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
  endif()
endfunction()

# libq8api1's control files.  symbols: each exported function with the
# release that brought it, so that a program built against this package
# depends on the oldest release that has every function it calls.  The
# names come from the header; all 63 came with 1.0.0.  A function added
# later gets its release in Q8_SYMBOLS_SINCE (NAME=VERSION ...).
# triggers: dpkg runs ldconfig once after the packages of a run are
# unpacked, so the package needs no maintainer scripts at all.  CPack writes
# a postinst and a postrm calling ldconfig for a library under /usr/lib
# unless the package brings scripts of these names: naming files that do not
# exist keeps it from writing them (it warns and leaves them out).
set(Q8_SYMBOLS_SINCE "" CACHE STRING "Exported functions added after 1.0.0, NAME=VERSION each")
file(STRINGS ${CMAKE_SOURCE_DIR}/include/q8api.h q8_decls REGEX "^Q8_EXPORT .*Q8_CALL Q8_[A-Za-z0-9]+\\(")
set(q8_symbols "libq8api.so.${PROJECT_VERSION_MAJOR} libq8api${PROJECT_VERSION_MAJOR} #MINVER#\n")
string(APPEND q8_symbols "* Build-Depends-Package: libq8api-dev\n")
set(q8_symbol_count 0)
foreach(decl IN LISTS q8_decls)
  string(REGEX MATCH "Q8_CALL (Q8_[A-Za-z0-9]+)\\(" _ "${decl}")
  set(since 1.0.0)
  foreach(entry IN LISTS Q8_SYMBOLS_SINCE)
    if(entry MATCHES "^${CMAKE_MATCH_1}=(.+)$")
      set(since ${CMAKE_MATCH_1})
    endif()
  endforeach()
  string(APPEND q8_symbols " ${CMAKE_MATCH_1}@Base ${since}\n")
  math(EXPR q8_symbol_count "${q8_symbol_count} + 1")
endforeach()
if(NOT q8_symbol_count EQUAL 63)
  message(FATAL_ERROR "include/q8api.h: ${q8_symbol_count} exported functions found, not 63")
endif()
file(WRITE ${q8_pkg_dir}/runtime/symbols "${q8_symbols}")
file(WRITE ${q8_pkg_dir}/runtime/triggers "activate-noawait ldconfig\n")
set(q8_runtime_control ${q8_pkg_dir}/runtime/symbols ${q8_pkg_dir}/runtime/triggers
  ${q8_pkg_dir}/runtime/none/postinst ${q8_pkg_dir}/runtime/none/postrm)

# Multi-Arch: the library and its development files (every file of either
# in the multiarch libdir or the same on every architecture) install for
# several architectures side by side; the programs serve any architecture.
q8_package(runtime libq8api${PROJECT_VERSION_MAJOR} libs
  "library to drive a motorized card reader on a serial port"
  DESCRIPTION "q8api connects to the reader, reads its status and sensors, moves the card and \
works with contact, memory and contactless cards, each call one framed transaction on the line."
  MULTIARCH same CONTROL ${q8_runtime_control})
q8_package(development libq8api-dev libdevel "development files for q8api"
  DESCRIPTION "The C header q8api.h, the result list q8api_results.h, the C++ layer q8api.hpp, \
the CMake package (find_package(q8api)) and the pkg-config file."
  DEPENDS runtime MULTIARCH same)
q8_package(tools q8api-tools utils "q8ctl and q8emu: the card reader from a shell, and its emulator"
  DESCRIPTION "q8ctl runs every reader and card operation from a shell; q8emu plays the reader \
on a pseudo-terminal, with card models and fault injection, for work without hardware. \
Bash completion for q8ctl comes with it."
  DEPENDS runtime MULTIARCH foreign)
# The pcsc-lite driver, when it is built (pcsc/CMakeLists.txt): a package of
# its own, as it is of use only with pcscd, which the others do not need.
# Its configuration in /etc/reader.conf.d is a conffile: the user's edits
# survive upgrades.  Nothing restarts pcscd: the file is all comments until
# the user names the device, and pcscd reads it when it next starts.
if(TARGET ifd_q8)
  file(WRITE ${q8_pkg_dir}/pcsc/conffiles "${Q8_PCSC_CONF_FILE}\n")
  q8_package(pcsc libifd-q8 libs "PC/SC driver (pcsc-lite IFD handler) for the q8api card reader"
    DESCRIPTION "libifd_q8.so lets pcscd, and so every PC/SC application (OpenSC, pcsc_scan, \
pyscard), reach the reader's contact, contactless and SAM slots. Its configuration, \
/etc/reader.conf.d/q8api, is inactive until the reader's device is named in it."
    DEPENDS runtime CONTROL ${q8_pkg_dir}/pcsc/conffiles)
  set(CPACK_DEBIAN_PCSC_PACKAGE_RECOMMENDS pcscd)
endif()
# q8xfs, when it is built (xfs/CMakeLists.txt): a package of its own, as
# it alone needs Boost and OpenSSL.  Its configuration is a conffile.  The
# package has no maintainer scripts, so the systemd unit is installed
# disabled and nothing is started: the service would serve the example
# reader of the configuration, and a reader is named there first.
# "systemctl enable --now q8xfs" starts it (README, docs/xfs4iot.md).
if(TARGET q8xfs)
  file(WRITE ${q8_pkg_dir}/xfs/conffiles "/etc/q8api/q8xfs.conf\n")
  q8_package(xfs q8xfs net "XFS4IoT CardReader service for the q8api card reader"
    DESCRIPTION "q8xfs offers each configured reader as an XFS4IoT CardReader service (JSON \
over WebSocket), so that a self-service application that speaks XFS4IoT drives it unchanged. \
It listens on 127.0.0.1 unless given a certificate for TLS. The systemd unit q8xfs.service is \
installed disabled: name the reader in /etc/q8api/q8xfs.conf, then enable it."
    DEPENDS runtime MULTIARCH foreign CONTROL ${q8_pkg_dir}/xfs/conffiles)
endif()
# The API reference and the section-3 man pages, when Doxygen made them
# (cmake/Q8Docs.cmake): the same on every architecture.
if(TARGET api_docs)
  q8_package(apidocs q8api-doc doc "API reference of q8api: HTML and manual pages"
    DESCRIPTION "The reference of the C interface (q8api.h, q8api_results.h) and the C++ layer \
(q8api.hpp) in HTML, and a manual page in section 3 for every function (man Q8_Connect)."
    ARCHITECTURE all MULTIARCH foreign)
endif()

set(CPACK_COMPONENTS_ALL ${Q8_PACKAGE_COMPONENTS})
set(CPACK_PACKAGE_NAME q8api)
set(CPACK_PACKAGE_VENDOR "The q8api developers")
set(CPACK_PACKAGE_CONTACT "${Q8_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The programs and libraries are stripped; their debug symbols go to a
# -dbgsym package each (/usr/lib/debug/.build-id/), as Debian's own builds
# do.  The symbols are those the build made: configure with debug
# information (RelWithDebInfo, or -g) for them to be of use.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/Q8DebugPackages.cmake)
# Dependencies on the system's libraries come from dpkg-shlibdeps; it reads
# the library itself from the build tree, as the tools package does not hold
# it.  The runtime package says which package provides libq8api.so.1 (shlibs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_target_property(q8_shlibs_dir q8api LIBRARY_OUTPUT_DIRECTORY)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${q8_shlibs_dir})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
