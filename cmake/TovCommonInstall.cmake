# Installation in three components, one per Debian package: the shared library (runtime), what a
# consumer compiles and links with (development) and the command-line tool (tools).
include(CMakePackageConfigHelpers)

set(TOVCOMMON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TovCommonUtilities)

install(TARGETS TovCommonUtilities EXPORT TovCommonUtilitiesTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/TovCommon ${TOVCOMMON_GENERATED_INCLUDE_DIR}/TovCommon
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT TovCommonUtilitiesTargets NAMESPACE TovCommon:: DESTINATION ${TOVCOMMON_CMAKE_DIR}
    COMPONENT development)

configure_package_config_file(cmake/TovCommonUtilitiesConfig.cmake.in
    ${PROJECT_BINARY_DIR}/TovCommonUtilitiesConfig.cmake INSTALL_DESTINATION ${TOVCOMMON_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TovCommonUtilitiesConfigVersion.cmake
    VERSION ${TOVCOMMON_RELEASE} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TovCommonUtilitiesConfig.cmake
              ${PROJECT_BINARY_DIR}/TovCommonUtilitiesConfigVersion.cmake
        DESTINATION ${TOVCOMMON_CMAKE_DIR} COMPONENT development)

# The .pc file finds the prefix from its own folder, so an installation still works once moved.
file(RELATIVE_PATH TOVCOMMON_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TOVCOMMON_PC_TO_PREFIX ${TOVCOMMON_PC_TO_PREFIX})
configure_file(cmake/TovCommonUtilities.pc.in ${PROJECT_BINARY_DIR}/TovCommonUtilities.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/TovCommonUtilities.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
