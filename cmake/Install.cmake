# What `cmake --install` puts under the prefix: the checker, the library (shared, and static),
# its public headers, a CMake package (find_package(GrammarCheck), targets GrammarCheck::grammar
# and GrammarCheck::grammar_static) and a pkg-config file (grammar-check). Everything installed
# is relocatable: `cmake --install <build> --prefix <anywhere>` gives a working tree.
include(CMakePackageConfigHelpers)

set(GRAMMAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/GrammarCheck)

if(TARGET grammar-check)
  install(TARGETS grammar-check RUNTIME COMPONENT Runtime)
endif()

set(GRAMMAR_INSTALLED_LIBRARIES grammar)
if(TARGET grammar_shared)
  list(PREPEND GRAMMAR_INSTALLED_LIBRARIES grammar_shared)
endif()
install(TARGETS ${GRAMMAR_INSTALLED_LIBRARIES} EXPORT GrammarCheckTargets
  LIBRARY COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE COMPONENT Development)
install(FILES ${GRAMMAR_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Grammar COMPONENT Development)

install(EXPORT GrammarCheckTargets NAMESPACE GrammarCheck::
  DESTINATION ${GRAMMAR_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/GrammarCheckConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/GrammarCheckConfig.cmake
  INSTALL_DESTINATION ${GRAMMAR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/GrammarCheckConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/GrammarCheckConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/GrammarCheckConfigVersion.cmake
  DESTINATION ${GRAMMAR_CMAKE_DIR} COMPONENT Development)

# The pkg-config file finds the prefix from its own place, so it stays right wherever the tree
# is installed.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR must be relative to the prefix for a relocatable install")
endif()
file(RELATIVE_PATH GRAMMAR_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" GRAMMAR_PC_TO_PREFIX "${GRAMMAR_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/grammar-check.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/grammar-check.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/grammar-check.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
