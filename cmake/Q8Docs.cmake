# The reference to read: the public headers rendered by Doxygen, and the man
# pages of q8ctl and q8emu.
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
# say; they install to share/man/man1 with the programs (component tools).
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

option(Q8_MAN_PAGES "Make the man pages of q8ctl and q8emu from their --help (help2man)" ON)
if(Q8_MAN_PAGES AND TARGET q8ctl AND TARGET q8emu)
  find_program(Q8_HELP2MAN help2man)
  if(NOT Q8_HELP2MAN)
    message(WARNING "help2man not found: no man pages for q8ctl and q8emu "
                    "(apt-get install help2man, or -DQ8_MAN_PAGES=OFF)")
  else()
    set(q8_man_dir ${CMAKE_BINARY_DIR}/man)
    file(MAKE_DIRECTORY ${q8_man_dir})
    set(q8_man_summary_q8ctl "drive a card reader on a serial port through q8api")
    set(q8_man_summary_q8emu "emulate a motorized card reader on a pseudo-terminal")
    set(q8_man_pages "")
    foreach(program q8ctl q8emu)
      set(page ${q8_man_dir}/${program}.1)
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_SOURCE_DIR}/docs/man/man-page.sh $<TARGET_FILE:${program}>
                "${q8_man_summary_${program}}" ${CMAKE_SOURCE_DIR}/docs/man/${program}.h2m ${page}
        DEPENDS ${program} ${CMAKE_SOURCE_DIR}/docs/man/man-page.sh
                ${CMAKE_SOURCE_DIR}/docs/man/${program}.h2m
        COMMENT "help2man: ${program}.1 from ${program} --help"
        VERBATIM)
      list(APPEND q8_man_pages ${page})
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${q8_man_pages})
    install(FILES ${q8_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endif()
