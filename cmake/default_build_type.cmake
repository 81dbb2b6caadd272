# A build configured without a build type is compiled without optimisation, and its batch
# checks run many times slower. The default is the type that ./run, ./test and the
# benchmarks build, so that what is installed is what was tested; the install strips its
# debug information. A type given on the command line, or a multi-configuration
# generator, wins.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo
        CACHE STRING "The build type (RelWithDebInfo when none is given)" FORCE)
    set_property(CACHE CMAKE_BUILD_TYPE PROPERTY STRINGS Debug Release RelWithDebInfo
                                                         MinSizeRel)
endif()
