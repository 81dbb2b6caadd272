# What `cmake --install` puts in place, and the Debian package that `cpack -G DEB` makes of
# the same files: the program, its manual, the shell completions, the JSON report's schema,
# the licence as the package's copyright file and a Debian changelog.
include(GNUInstallDirs)

# Directories made by the install get 755 whatever the umask, as a package needs them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                                GROUP_READ GROUP_EXECUTE WORLD_READ
                                                WORLD_EXECUTE)

# The debug information is most of the program's size; an installed copy has no use for it.
# The switch is what `cmake --install --strip` sets, so the two strip alike.
option(ZV_INSTALL_STRIP "Strip the installed program" ON)
if(ZV_INSTALL_STRIP)
    install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()
install(TARGETS zanthorvexillian RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian keeps manuals and changelogs as gzip -9n: no name and no time stamp in the header,
# so that the same source gives the same bytes.
find_program(ZV_GZIP gzip REQUIRED)
set(zv_manual_gz ${PROJECT_BINARY_DIR}/doc/zanthorvexillian.1.gz)
set(zv_changelog_gz ${PROJECT_BINARY_DIR}/doc/changelog.gz)
foreach(pair "zanthorvexillian.1|${zv_manual_gz}" "changelog|${zv_changelog_gz}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 packed)
    add_custom_command(
        OUTPUT ${packed}
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/${source}
                ${PROJECT_BINARY_DIR}/doc/${source}
        COMMAND ${ZV_GZIP} -9nf ${PROJECT_BINARY_DIR}/doc/${source}
        DEPENDS ${PROJECT_SOURCE_DIR}/doc/${source}
        VERBATIM)
endforeach()
add_custom_target(zv_packed_docs ALL DEPENDS ${zv_manual_gz} ${zv_changelog_gz})

# The changelog's latest entry must be the version being packaged.
file(STRINGS ${PROJECT_SOURCE_DIR}/doc/changelog zv_changelog_head LIMIT_COUNT 1)
if(NOT zv_changelog_head MATCHES "^zanthorvexillian \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "doc/changelog: the first entry is not version ${PROJECT_VERSION}")
endif()

set(zv_docdir ${CMAKE_INSTALL_DATADIR}/doc/zanthorvexillian)
install(FILES ${zv_manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${zv_docdir} RENAME copyright)
install(FILES ${zv_changelog_gz} ${PROJECT_SOURCE_DIR}/doc/check-json.md
        DESTINATION ${zv_docdir})
install(FILES ${PROJECT_SOURCE_DIR}/completions/zanthorvexillian.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME zanthorvexillian)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_zanthorvexillian
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
# The static program holds its own libpng, ncurses and zlib; a sanitizer build's links
# them shared and needs no such word to lintian.
if(NOT ZV_SANITIZE)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/zanthorvexillian.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zanthorvexillian)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zanthorvexillian)
set(CPACK_PACKAGE_VENDOR "the zanthorvexillian developers")
set(ZV_PACKAGE_MAINTAINER
    "the zanthorvexillian developers <developers@zanthorvexillian.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ZV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "map of the clusters of a FAT volume")
set(CPACK_PACKAGE_DESCRIPTION
    "A full-screen terminal tool that shows the first File Allocation Table of a
FAT16 volume as a map of clusters, one character per cluster: used, free,
bad, end of chain, and the clusters of one file. Disk images and block
devices are only ever read.
.
From the command line it also maps FAT12, FAT16 and FAT32 volumes for pipes
and scripts, as text or as a PNG picture, and checks a volume: its files and
their fragments, cross-links, loops, lost chains and FAT copies that differ.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The dependencies on the shared libraries that the program links come from
# dpkg-shlibdeps: none for the static tool of a plain build, libc, ncurses, libpng and the
# rest for a sanitizer build's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
