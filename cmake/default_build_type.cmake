# A build configured without a build type is compiled without optimisation, and its batch
# checks run many times slower, so the default is Release; the install strips the binary.
# A type given on the command line, or a multi-configuration generator, wins.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "The build type (Release when none is given)"
                                       FORCE)
    set_property(CACHE CMAKE_BUILD_TYPE PROPERTY STRINGS Debug Release RelWithDebInfo
                                                         MinSizeRel)
endif()

# GCC 12 at -O3 warns -Wrestrict inside std::string's operator+ (its own inlined memcpy of
# sizes no string can have; GCC bug 105329). The warning stays on everywhere else.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options($<$<CONFIG:Release>:-Wno-restrict>)
endif()
