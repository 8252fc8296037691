# Debian packages, one per install component: `cpack` in the build folder writes them to packages/.
# The runtime package is named after the library's SONAME so that two major versions can be
# installed side by side; its dependencies are read from the binaries by dpkg-shlibdeps.
set(TOVCOMMON_RUNTIME_PACKAGE libtovcommonutilities${PROJECT_VERSION_MAJOR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovcommonutilities)
set(CPACK_PACKAGE_VERSION ${TOVCOMMON_RELEASE})
set(CPACK_PACKAGE_VENDOR "TovCommon maintainers")
set(CPACK_PACKAGE_CONTACT "TovCommon maintainers <maintainers@tovcommon.example>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET tovcommon)
    list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
if(TARGET tovcommon_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool needs the library of this very build, which no installed package provides yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TOVCOMMON_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The loader's cache is refreshed through dpkg's ldconfig trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "common utilities for the host software of 3D depth cameras
libTovCommonUtilities offers the host-side software of 3D depth camera
modules a logger, operating-system services, calibration files, recorded
frames as TIFF files, CIIF, PNG and JPEG images, key/value stores, INI,
CSV and register script files, and local-socket and TCP connectors.

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtovcommonutilities-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
# What the public headers include: a consumer compiles and links against these too.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libboost1.74-dev, libboost-filesystem1.74-dev, libboost-system1.74-dev, libboost-thread1.74-dev, libboost-date-time1.74-dev, libyaml-cpp-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "common utilities for 3D depth cameras - development files
libTovCommonUtilities offers the host-side software of 3D depth camera
modules a logger, operating-system services, calibration files, image
files, key/value stores, configuration files and inter-process
connectors.

This package holds the headers, the CMake package (find_package) and the
pkg-config file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tovcommon)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command-line tool of the TovCommon utilities library
tovcommon offers every service of libTovCommonUtilities from the command
line: installation paths, logging, calibration folders and archives, TIFF
frames and images, recording metadata, configuration files and the
connectors. Its demo command walks through all of them.

This package also holds the documentation of the library, the tool and
the Python module, and the examples, in /usr/share/doc/tovcommon.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tovcommon)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
# The module is built for this interpreter's ABI only.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), python3 (<< 3.12), python3-numpy")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python module of the TovCommon utilities library
The tovcommon module gives Python programs the recorded frames and
pictures of libTovCommonUtilities as numpy arrays, and its calibrations,
stores, configuration files, register scripts and logger as Python
objects.")

# Each package carries its copyright and changelog, as Debian policy asks of every binary package.
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
