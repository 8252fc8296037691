# Every build switch of the project, in one place. Tests, tools and benchmarks are on by default
# only when this is the top-level project, so that a parent project embedding it pays nothing.
if(CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
    set(TOVCOMMON_TOP_LEVEL ON)
else()
    set(TOVCOMMON_TOP_LEVEL OFF)
endif()

option(TOVCOMMON_BUILD_TESTS "Build the unit tests" ${TOVCOMMON_TOP_LEVEL})
option(TOVCOMMON_BUILD_TOOLS "Build the tovcommon command-line tool" ${TOVCOMMON_TOP_LEVEL})
option(TOVCOMMON_BUILD_BENCH "Build the benchmarks" OFF)
option(TOVCOMMON_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
option(TOVCOMMON_FUZZ_REPLAY "Build the fuzz targets with a replay main and run their corpora as tests" ${TOVCOMMON_TOP_LEVEL})
option(TOVCOMMON_WERROR "Treat compiler warnings as errors" OFF)
option(TOVCOMMON_THREADS_TESTS_ONLY "Build only the thread-heavy tests (*ThreadsTest.cpp), for a ThreadSanitizer run" OFF)
set(TOVCOMMON_SANITIZE "" CACHE STRING "Sanitizers to build with, as for -fsanitize= (for example address,undefined)")
option(TOVCOMMON_CCACHE "Compile through ccache when it is installed" ${TOVCOMMON_TOP_LEVEL})
option(TOVCOMMON_CLANG_TIDY "Run clang-tidy (.clang-tidy at the root) on the library's sources while building" OFF)

# The Python module is never built with sanitizers: the interpreter would have to preload their runtimes.
if(TOVCOMMON_TOP_LEVEL AND NOT TOVCOMMON_SANITIZE)
    set(TOVCOMMON_PYTHON_DEFAULT ON)
else()
    set(TOVCOMMON_PYTHON_DEFAULT OFF)
endif()
option(TOVCOMMON_BUILD_PYTHON "Build the tovcommon Python module (pybind11, Debian's python3)" ${TOVCOMMON_PYTHON_DEFAULT})
