# The Debian package of the command-line program: `cmake --build BUILD --target package`
# makes kvz3170-update_VERSION_ARCH.deb (CPack, DEB) holding /usr/bin/kvz3170-update, its
# man page (pandoc, from docs/kvz3170-update.1.md), its bash completion, the copyright,
# README, changelog and security notes in /usr/share/doc/kvz3170-update, the JSON report's
# schema in /usr/share/kvz3170-update, the scheduled update's service and timer (not
# enabled), and the sysusers.d and tmpfiles.d files of the group kvz3170-update, the
# station-lock directory /run/kvz3170-update and the scheduled update's state directory,
# which its postinst makes at installation. Included by cmake/native.cmake after the
# program; the Windows build makes its ZIP with cmake/package.cmake instead. Needs pandoc
# and gzip; Depends is the postinst's means of making a group and what dpkg-shlibdeps
# (dpkg-dev) works out.

include(cmake/version.cmake)

set(DEB_NAME kvz3170-update)
set(DEBIAN_MAINTAINER "KVZ-3170 update maintainers <kvz3170-update@example.org>" CACHE STRING
    "The Debian package's maintainer, as \"Name <address>\"")
set(DEB_DIR ${CMAKE_BINARY_DIR}/debian)
set(MAN_SOURCE ${CMAKE_SOURCE_DIR}/docs/kvz3170-update.1.md)
set(MAN_PAGE ${DEB_DIR}/kvz3170-update.1.gz)
set(DOC_README ${DEB_DIR}/README.md.gz)
set(DOC_CHANGELOG ${DEB_DIR}/changelog.gz)
set(COMPLETION ${CMAKE_SOURCE_DIR}/packaging/bash-completion/kvz3170-update)

find_program(PANDOC_EXECUTABLE pandoc)
find_program(GZIP_EXECUTABLE gzip)
if(NOT PANDOC_EXECUTABLE OR NOT GZIP_EXECUTABLE)
    message(STATUS "pandoc or gzip not found: the man page and the Debian package need them (Debian packages pandoc, gzip)")
    return()
endif()

# The changelog's one entry is this version's; its date follows SOURCE_DATE_EPOCH when set.
string(TIMESTAMP DEB_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${DEB_DIR}/changelog @ONLY)

# gzip -n: no name or time inside, so the same sources make the same files.
add_custom_command(
    OUTPUT ${MAN_PAGE}
    COMMAND ${PANDOC_EXECUTABLE} ${MAN_SOURCE} --from=markdown --to=man --standalone
            "--metadata=footer:${DEB_NAME} ${PRODUCT_VERSION}" --output=${DEB_DIR}/kvz3170-update.1
    COMMAND ${GZIP_EXECUTABLE} -9nf ${DEB_DIR}/kvz3170-update.1
    DEPENDS ${MAN_SOURCE} ${CMAKE_SOURCE_DIR}/VERSION
    COMMENT "Building the man page kvz3170-update(1)"
    VERBATIM)
add_custom_command(
    OUTPUT ${DOC_README} ${DOC_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/README.md ${DEB_DIR}/README.md
    COMMAND ${GZIP_EXECUTABLE} -9nf ${DEB_DIR}/README.md
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${DEB_DIR}/changelog
    DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${DEB_DIR}/changelog
    COMMENT "Compressing the package's documentation"
    VERBATIM)
add_custom_target(debian_files ALL DEPENDS ${MAN_PAGE} ${DOC_README} ${DOC_CHANGELOG})

# Beside `install(TARGETS kvz3170-update ...)` of cmake/command_line.cmake.
install(FILES ${MAN_PAGE} DESTINATION share/man/man1)
install(FILES ${COMPLETION} DESTINATION share/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${DOC_README} ${DOC_CHANGELOG}
              ${CMAKE_SOURCE_DIR}/docs/security.md
        DESTINATION share/doc/${DEB_NAME})
# The --json report's schema, for the programs that read the report.
install(FILES ${CMAKE_SOURCE_DIR}/docs/kvz3170-update.schema.json DESTINATION share/${DEB_NAME})
# The group that may update, the station-lock directory in /run (made again at each boot)
# and the scheduled update's state directory; the postinst makes them at once.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/kvz3170-update.sysusers
        DESTINATION lib/sysusers.d RENAME ${DEB_NAME}.conf)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/kvz3170-update.tmpfiles
        DESTINATION lib/tmpfiles.d RENAME ${DEB_NAME}.conf)
# The scheduled update: a oneshot service and its timer, in place but not enabled (the
# postinst enables nothing); the administrator enables the timer.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/kvz3170-update.service
              ${CMAKE_SOURCE_DIR}/packaging/systemd/kvz3170-update.timer
        DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PRODUCT_VERSION})
set(CPACK_PACKAGE_VENDOR "KVZ-3170")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for KVZ-3170 access points (command line)")
# Lines of at most 79 characters (each is shown after a space); no double quotes, which
# CPack's DEB generator does not keep.
set(CPACK_PACKAGE_DESCRIPTION
    "kvz3170-update finds the KVZ-3170 (LuminaGate) wireless access points on the
local network segment and updates their firmware with the image built into the
program, several stations at once, for people and for scripts (JSON reports,
an exit status per outcome). An update erases every setting of the station.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The postinst's group: systemd-sysusers, or else adduser's addgroup. dpkg-shlibdeps' list
# is added to this one.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser | systemd-sysusers")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
# Maintainer scripts 0755 and the other control files 0644, as dpkg wants them, whatever
# the checkout's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
