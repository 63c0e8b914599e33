# The release package: `cmake --build BUILD --target package` makes
# kvz3170-update-VERSION-win32.zip (CPack, ZIP) holding the 32-bit program, the Japanese
# user guide as one self-contained HTML file, its pictures and SHA256SUMS. The guide is
# built with pandoc from docs/ja/guide.md and the pictures in GUIDE_IMAGES_DIR, which
# scripts/screenshots.sh makes. Included by cmake/windows_program.cmake after the product
# and cmake/version.cmake; the 64-bit twin (tests on wine64-only hosts) has no package.

if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    return()
endif()

set(GUIDE_SOURCE ${CMAKE_SOURCE_DIR}/docs/ja/guide.md)
set(GUIDE_STYLE ${CMAKE_SOURCE_DIR}/docs/ja/guide.css)
set(GUIDE_IMAGES_DIR ${CMAKE_SOURCE_DIR}/docs/ja/images CACHE PATH
    "Folder of the user guide's screenshots (scripts/screenshots.sh makes them)")
set(GUIDE_DIR ${CMAKE_BINARY_DIR}/guide)
set(GUIDE_HTML ${GUIDE_DIR}/guide-ja.html)

# The pictures the guide names, as (images/NAME.png).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GUIDE_SOURCE})
file(READ ${GUIDE_SOURCE} guide_text)
string(REGEX MATCHALL "\\(images/[^)]+\\.png\\)" image_references "${guide_text}")
set(GUIDE_IMAGES)
foreach(reference IN LISTS image_references)
    string(REGEX REPLACE "^\\(images/(.+)\\)$" "\\1" name "${reference}")
    list(APPEND GUIDE_IMAGES ${name})
endforeach()
list(REMOVE_DUPLICATES GUIDE_IMAGES)
set(image_sources)
set(image_copies)
foreach(name IN LISTS GUIDE_IMAGES)
    list(APPEND image_sources ${GUIDE_IMAGES_DIR}/${name})
    list(APPEND image_copies ${GUIDE_DIR}/images/${name})
endforeach()

find_program(PANDOC_EXECUTABLE pandoc)
if(PANDOC_EXECUTABLE)
    # One file that holds its pictures and style: --embed-resources from pandoc 2.19 on,
    # --self-contained before (Debian 12 has 2.17).
    execute_process(COMMAND ${PANDOC_EXECUTABLE} --help OUTPUT_VARIABLE pandoc_help ERROR_QUIET)
    if(pandoc_help MATCHES "--embed-resources")
        set(PANDOC_EMBED --embed-resources --standalone)
    else()
        set(PANDOC_EMBED --self-contained)
    endif()
    add_custom_command(
        OUTPUT ${GUIDE_HTML} ${image_copies}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${GUIDE_DIR}/images
        COMMAND ${CMAKE_COMMAND} -E copy ${image_sources} ${GUIDE_DIR}/images/
        COMMAND ${PANDOC_EXECUTABLE} ${GUIDE_SOURCE} --from=markdown --to=html5 ${PANDOC_EMBED}
                --resource-path=${GUIDE_DIR} --css=${GUIDE_STYLE}
                --variable=lang:ja "--metadata=pagetitle:ルミナゲート ファームウェア更新ユーティリティ ご利用ガイド"
                --output=${GUIDE_HTML}
        DEPENDS ${GUIDE_SOURCE} ${GUIDE_STYLE} ${image_sources}
        COMMENT "Building the user guide (HTML)")
    add_custom_target(guide ALL DEPENDS ${GUIDE_HTML})
else()
    message(STATUS "pandoc not found: the user guide and the package need it (Debian package pandoc)")
endif()

# --- What the package holds, and the checksums of all of it.
install(TARGETS kvz3170-update RUNTIME DESTINATION .)
install(FILES ${GUIDE_HTML} DESTINATION .)
install(FILES ${image_copies} DESTINATION images)
set(PACKAGE_FILES kvz3170-update.exe guide-ja.html)
foreach(name IN LISTS GUIDE_IMAGES)
    list(APPEND PACKAGE_FILES images/${name})
endforeach()
install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(sums \"\")
    foreach(file ${PACKAGE_FILES})
        file(SHA256 \"\${root}/\${file}\" sum)
        string(APPEND sums \"\${sum}  \${file}\\n\")
    endforeach()
    file(WRITE \"\${root}/SHA256SUMS\" \"\${sums}\")
")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kvz3170-update)
set(CPACK_PACKAGE_VENDOR "KVZ-3170")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KVZ-3170 firmware update utility")
set(CPACK_PACKAGE_VERSION ${PRODUCT_VERSION})
set(CPACK_PACKAGE_FILE_NAME kvz3170-update-${PRODUCT_VERSION}-win32)
# The files at the top of the archive: Windows' "extract all" makes the folder itself.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
