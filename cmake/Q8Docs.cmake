# The reference to read: the public headers rendered by Doxygen, and the man
# pages of the programs.
#
#   cmake --build BUILD --target docs   BUILD/docs/api/html/index.html
#
# Doxygen runs twice.  The check reads the C headers alone and fails on any
# warning: a function, parameter, result, code or type without its comment
# stops it.  The reference renders them with the C++ layer and the main page,
# and fails on any warning too: a class or member of q8api.hpp without its
# comment stops it (its parameters are the C functions', documented there).
#
# The man pages are made at build time from each program's --help and
# --version (help2man, docs/man/man-page.sh), so they say what the programs
# say; they install to share/man/man1 with the programs (component tools,
# and xfs for q8xfs).
include(GNUInstallDirs)

find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(q8_docs_dir ${CMAKE_BINARY_DIR}/docs/api)
  # q8_doxyfile(NAME INPUT PARAMDOC DISTRIBUTE): BUILD/docs/api/Doxyfile.NAME,
  # its output in BUILD/docs/api/NAME (Doxygen checks parameters only while it
  # writes a page, so the check writes one too).
  function(q8_doxyfile name input paramdoc distribute)
    set(Q8_DOCS_INPUT "${input}")
    set(Q8_DOCS_PARAMDOC ${paramdoc})
    set(Q8_DOCS_DISTRIBUTE ${distribute})
    set(Q8_DOCS_OUTPUT ${q8_docs_dir}/${name})
    configure_file(${CMAKE_SOURCE_DIR}/docs/api/Doxyfile.in ${q8_docs_dir}/Doxyfile.${name} @ONLY)
  endfunction()
  set(q8_c_headers "${CMAKE_SOURCE_DIR}/include/q8api.h ${CMAKE_SOURCE_DIR}/include/q8api_results.h")
  q8_doxyfile(check "${q8_c_headers}" YES NO)
  q8_doxyfile(reference
    "${q8_c_headers} ${CMAKE_SOURCE_DIR}/include/q8api.hpp ${CMAKE_SOURCE_DIR}/docs/api/mainpage.md"
    NO YES)
  add_custom_target(docs
    COMMAND ${DOXYGEN_EXECUTABLE} ${q8_docs_dir}/Doxyfile.check
    COMMAND ${DOXYGEN_EXECUTABLE} ${q8_docs_dir}/Doxyfile.reference
    COMMAND ${CMAKE_COMMAND} -E echo "API reference: ${q8_docs_dir}/reference/html/index.html"
    WORKING_DIRECTORY ${q8_docs_dir}
    COMMENT "Doxygen: the public headers, every warning an error"
    VERBATIM)
endif()

option(Q8_MAN_PAGES "Make the man pages of q8ctl, q8emu and q8xfs from their --help (help2man)" ON)
set(q8_man_programs "")
foreach(program q8ctl q8emu q8xfs)
  if(TARGET ${program})
    list(APPEND q8_man_programs ${program})
  endif()
endforeach()
if(Q8_MAN_PAGES AND q8_man_programs)
  find_program(Q8_HELP2MAN help2man)
  if(NOT Q8_HELP2MAN)
    message(WARNING "help2man not found: no man pages for ${q8_man_programs} "
                    "(apt-get install help2man, or -DQ8_MAN_PAGES=OFF)")
  else()
    set(q8_man_dir ${CMAKE_BINARY_DIR}/man)
    file(MAKE_DIRECTORY ${q8_man_dir})
    set(q8_man_summary_q8ctl "drive a card reader on a serial port through q8api")
    set(q8_man_summary_q8emu "emulate a motorized card reader on a pseudo-terminal")
    set(q8_man_summary_q8xfs "offer card readers as XFS4IoT CardReader services")
    set(q8_man_component_q8ctl tools)
    set(q8_man_component_q8emu tools)
    set(q8_man_component_q8xfs xfs)
    set(q8_man_pages "")
    # Installed compressed (gzip -9n: no name or time stamp), as Debian
    # wants man pages; man reads either form.
    foreach(program IN LISTS q8_man_programs)
      set(page ${q8_man_dir}/${program}.1)
      add_custom_command(OUTPUT ${page} ${page}.gz
        COMMAND ${CMAKE_SOURCE_DIR}/docs/man/man-page.sh $<TARGET_FILE:${program}>
                "${q8_man_summary_${program}}" ${CMAKE_SOURCE_DIR}/docs/man/${program}.h2m ${page}
        COMMAND gzip -9nf -k ${page}
        DEPENDS ${program} ${CMAKE_SOURCE_DIR}/docs/man/man-page.sh
                ${CMAKE_SOURCE_DIR}/docs/man/${program}.h2m
        COMMENT "help2man: ${program}.1 from ${program} --help"
        VERBATIM)
      list(APPEND q8_man_pages ${page}.gz)
      install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT ${q8_man_component_${program}})
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${q8_man_pages})
  endif()
endif()

# What installs of the reference (component apidocs, the q8api-doc
# package): the HTML of the C headers and the C++ layer, and a man page in
# section 3 for every function of q8api.h, all made by Doxygen from the
# headers at build time.  Doxygen writes one page per header and a page
# ".so man3/q8api.h.3" for each name in it; the names become links to the
# header's page (man Q8_Connect), those of the struct's members, which would
# take names such as reserved(3) from the system, are left out.  The check
# of the comments is the docs target's: these runs warn and go on.
option(Q8_API_DOCS "Build and install the API reference and section-3 man pages (Doxygen)" ON)
if(DOXYGEN_FOUND AND Q8_API_DOCS AND NOT WIN32)
  set(q8_install_docs ${q8_docs_dir}/install)
  file(WRITE ${q8_docs_dir}/Doxyfile.install-html
    "@INCLUDE = ${q8_docs_dir}/Doxyfile.reference\nOUTPUT_DIRECTORY = ${q8_install_docs}\n"
    "WARN_AS_ERROR = NO\nQUIET = YES\nWARNINGS = NO\n")
  file(WRITE ${q8_docs_dir}/Doxyfile.install-man
    "@INCLUDE = ${q8_docs_dir}/Doxyfile.check\nOUTPUT_DIRECTORY = ${q8_install_docs}\n"
    "WARN_AS_ERROR = NO\nQUIET = YES\nWARNINGS = NO\nGENERATE_HTML = NO\n"
    "GENERATE_MAN = YES\nMAN_LINKS = YES\n")
  add_custom_command(OUTPUT ${q8_install_docs}/stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${q8_install_docs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${q8_install_docs}
    COMMAND ${DOXYGEN_EXECUTABLE} ${q8_docs_dir}/Doxyfile.install-html
    COMMAND ${DOXYGEN_EXECUTABLE} ${q8_docs_dir}/Doxyfile.install-man
    COMMAND ${CMAKE_SOURCE_DIR}/docs/api/man-links.sh ${q8_install_docs}/man/man3
    COMMAND ${CMAKE_COMMAND} -E touch ${q8_install_docs}/stamp
    DEPENDS ${CMAKE_SOURCE_DIR}/include/q8api.h ${CMAKE_SOURCE_DIR}/include/q8api_results.h
            ${CMAKE_SOURCE_DIR}/include/q8api.hpp ${CMAKE_SOURCE_DIR}/docs/api/mainpage.md
            ${CMAKE_SOURCE_DIR}/docs/api/Doxyfile.in ${CMAKE_SOURCE_DIR}/docs/api/man-links.sh
    COMMENT "Doxygen: the API reference and the section-3 man pages to install"
    VERBATIM)
  add_custom_target(api_docs ALL DEPENDS ${q8_install_docs}/stamp)
  # In the package's own directory under /usr, beside the rest otherwise.
  set(q8_html_dir ${CMAKE_INSTALL_DOCDIR}/html)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(q8_html_dir ${CMAKE_INSTALL_DATADIR}/doc/q8api-doc/html)
  endif()
  install(DIRECTORY ${q8_install_docs}/html/ DESTINATION ${q8_html_dir} COMPONENT apidocs)
  install(DIRECTORY ${q8_install_docs}/man/man3/
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT apidocs)
endif()
