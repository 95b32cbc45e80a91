# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS): mends
# what CPack of CMake 3.25 gets wrong in the -dbgsym packages it makes
# (CPACK_DEBIAN_DEBUGINFO_PACKAGE), so that they install and verify as
# Debian's own do:
#   - md5sums names each file by its path in CPack's scratch tree, where dpkg
#     wants the path in the package: dpkg --verify would find every file
#     missing;
#   - the .debug files are executable, as the programs they came from;
#   - there is no /usr/share/doc/PACKAGE-dbgsym: Debian's debug packages
#     link it to the package they belong to, which they depend on in this
#     very version and which holds the copyright and the changelog;
#   - Multi-Arch is not carried over: a debug package installs beside its
#     other architectures when its package does (its files are named by
#     build ID).
list(GET CPACK_PACKAGE_FILES 0 q8_first)
get_filename_component(q8_dir "${q8_first}" DIRECTORY)
file(GLOB q8_ddebs "${q8_dir}/*-dbgsym_*.ddeb")
foreach(ddeb IN LISTS q8_ddebs)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-mend")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${ddeb}" "${tree}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${ddeb} failed")
  endif()
  file(GLOB_RECURSE files RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT files)
  set(sums "")
  foreach(f IN LISTS files)
    file(MD5 "${tree}/${f}" sum)
    string(APPEND sums "${sum}  ${f}\n")
    file(CHMOD "${tree}/${f}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX MATCH "Package: ([^\n]+)-dbgsym" _ "${control}")
  set(owner "${CMAKE_MATCH_1}")
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${owner}" "${tree}/usr/share/doc/${owner}-dbgsym" SYMBOLIC)
  string(REPLACE "-dbgsym_" "_" deb "${ddeb}")
  string(REGEX REPLACE "\\.ddeb$" ".deb" deb "${deb}")
  execute_process(COMMAND dpkg-deb -f "${deb}" Multi-Arch OUTPUT_VARIABLE multiarch
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(multiarch STREQUAL "same" AND NOT control MATCHES "\nMulti-Arch:")
    string(REPLACE "\nSection: " "\nMulti-Arch: same\nSection: " control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${ddeb}"
    OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${ddeb} failed")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
