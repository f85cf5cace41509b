# The Debian package: scripts/package.sh configures a build folder with STOWBOX_DEB_PACKAGE on and Debian's
# build flags, and `cpack -G DEB` packs exactly what the install rules put in place below /usr. Dependencies on
# shared libraries come from dpkg-shlibdeps; the programs are stripped into the package and their debug
# symbols go to a stowbox-dbgsym package beside it.
set(CPACK_PACKAGE_NAME stowbox)
set(CPACK_PACKAGE_VENDOR "The Stowbox developers")
set(CPACK_PACKAGE_CONTACT "The Stowbox developers <stowbox@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "back up and restore application settings and user data")
set(CPACK_PACKAGE_DESCRIPTION
    "Stowbox keeps the settings and data of the programs on a Linux desktop in one
archive file (an SQLite database with LZMA-compressed contents) and puts them
back on the same or another computer. Backup profiles, small Lua scripts, say
what belongs to each program; many come with the package.
.
The package holds the main window (stowbox), the archive browser and restorer
(cofferview), the command-line program (stowbox-cli) and the scheduler service
(stowboxsch) with its systemd user units.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${STOWBOX_HOME_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Used at run time without being linked: the SVG image plugin draws the icons, xdg-open opens folders and web
# pages. Wine is needed only for the registries of programs under Wine.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Strips the programs in the package itself; CPACK_STRIP_FILES would strip them before their symbols are kept.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
include(CPack)

if(STOWBOX_DEB_PACKAGE)
    find_program(GZIP_PROGRAM gzip REQUIRED)
    # gzip -9n: the best compression without a name or time stamp, so the same sources give the same package.
    set(gzipped)
    foreach(source man/stowbox.1 man/cofferview.1 man/stowbox-cli.1 man/stowboxsch.1 packaging/changelog)
        get_filename_component(name ${source} NAME)
        set(copy ${PROJECT_BINARY_DIR}/deb/${name})
        add_custom_command(OUTPUT ${copy}.gz
                           COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${copy}
                           COMMAND ${GZIP_PROGRAM} -9nf ${copy}
                           DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
        list(APPEND gzipped ${copy}.gz)
    endforeach()
    add_custom_target(deb_docs ALL DEPENDS ${gzipped})
    list(POP_BACK gzipped changelog)
    install(FILES ${gzipped} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${changelog} ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
