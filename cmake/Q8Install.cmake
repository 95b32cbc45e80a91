# cmake --install: the header, the library, a CMake package and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS q8api EXPORT q8apiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/q8api.h include/q8api_results.h include/q8api.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  install(FILES include/q8api.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(EXPORT q8apiTargets NAMESPACE q8api:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/q8api)
configure_package_config_file(cmake/q8apiConfig.cmake.in
  ${CMAKE_BINARY_DIR}/q8apiConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/q8api)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/q8apiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/q8apiConfig.cmake ${CMAKE_BINARY_DIR}/q8apiConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/q8api)
configure_file(cmake/q8api.pc.in ${CMAKE_BINARY_DIR}/q8api.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/q8api.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET q8emu)
  install(TARGETS q8emu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET q8ctl)
  install(TARGETS q8ctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
