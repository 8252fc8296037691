# Compiles through ccache when it is installed, so that a build in a fresh clone reuses what any other
# clone on the machine compiled. Paths below the source folder are hashed relative to the build folder
# (base_dir) and the working folder is left out of the hash, so the cache does not depend on where the
# clone is; builds placed outside the source folder still work, they just share less.
if(TOVCOMMON_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(TOVCOMMON_CCACHE_PROGRAM ccache)
    # env rather than `cmake -E env`, which takes a tenth of a second to start on every compile.
    find_program(TOVCOMMON_ENV_PROGRAM env)
    if(TOVCOMMON_CCACHE_PROGRAM AND TOVCOMMON_ENV_PROGRAM)
        # Depend mode takes the headers from the compiler's dependency file instead of running the
        # preprocessor a second time on every miss, which an empty cache pays for each source.
        # The sloppiness lets it cache sources compiled with a precompiled header (the tests'), which is
        # newer than the compile that uses it and carries its own macro definitions.
        set(TOVCOMMON_CCACHE_LAUNCHER ${TOVCOMMON_ENV_PROGRAM} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
            CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
            CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
            ${TOVCOMMON_CCACHE_PROGRAM})
        set(CMAKE_C_COMPILER_LAUNCHER ${TOVCOMMON_CCACHE_LAUNCHER})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${TOVCOMMON_CCACHE_LAUNCHER})
    endif()
endif()
