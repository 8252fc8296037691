include(CMakePackageConfigHelpers)

set(TOVCOMMON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TovCommonUtilities)

install(TARGETS TovCommonUtilities EXPORT TovCommonUtilitiesTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/TovCommon DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT TovCommonUtilitiesTargets NAMESPACE TovCommon:: DESTINATION ${TOVCOMMON_CMAKE_DIR})

configure_package_config_file(cmake/TovCommonUtilitiesConfig.cmake.in
    ${PROJECT_BINARY_DIR}/TovCommonUtilitiesConfig.cmake INSTALL_DESTINATION ${TOVCOMMON_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TovCommonUtilitiesConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TovCommonUtilitiesConfig.cmake
              ${PROJECT_BINARY_DIR}/TovCommonUtilitiesConfigVersion.cmake
        DESTINATION ${TOVCOMMON_CMAKE_DIR})

configure_file(cmake/TovCommonUtilities.pc.in ${PROJECT_BINARY_DIR}/TovCommonUtilities.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/TovCommonUtilities.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
