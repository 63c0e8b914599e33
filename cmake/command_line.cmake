# Native build of the command-line program kvz3170-update: the POSIX implementation of
# the seam, the console dialog and the program, with the firmware image compiled in.
# Included by cmake/native.cmake; needs CLI11 and nlohmann-json (Debian's -dev packages).
find_package(CLI11 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

# The seam's event loop alone, which the unit tests drive with their own clock.
add_library(posix_event_loop OBJECT src/hosts/posix/event_loop.cpp)
target_include_directories(posix_event_loop PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/resources)

# Everything of the program but its entry point, so the tests can link it too.
add_library(command_line STATIC
    src/hosts/posix/interfaces.cpp
    src/hosts/posix/posix_sockets.cpp
    src/hosts/posix/posix_system.cpp
    src/hosts/posix/secret.cpp
    src/hosts/posix/terminal_text.cpp
    src/hosts/table_texts.cpp
    src/hosts/console/console_dialog.cpp
    src/hosts/console/session.cpp
    src/cli/choose.cpp
    src/cli/commands.cpp
    src/cli/embedded_firmware.cpp
    src/cli/fleet.cpp
    src/cli/fleet_policy.cpp
    src/cli/human_text.cpp
    src/cli/interrupts.cpp
    src/cli/json_report.cpp
    src/cli/locale_output.cpp
    src/cli/outcomes.cpp
    src/cli/password_input.cpp
    src/cli/printable.cpp
    src/cli/progress_view.cpp
    src/cli/report.cpp
    src/cli/station_view.cpp
    src/cli/station_lock.cpp
    $<TARGET_OBJECTS:posix_event_loop>
    $<TARGET_OBJECTS:core>)
add_dependencies(command_line generated_texts firmware_image)
target_link_libraries(command_line PUBLIC nlohmann_json::nlohmann_json)
target_include_directories(command_line PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/resources
    ${GENERATED_DIR})
# The image is assembled in with .incbin: the same bytes as the Windows resource.
set_source_files_properties(src/cli/embedded_firmware.cpp PROPERTIES
    COMPILE_DEFINITIONS "FIRMWARE_IMAGE_PATH=\"${FIRMWARE_IMAGE}\""
    OBJECT_DEPENDS ${FIRMWARE_IMAGE})
# --version names the image by its SHA-256: fixed with the image, so computed by the
# build whenever the image is made or changes, into a header of its own.
set(FIRMWARE_DIGEST_HEADER ${GENERATED_DIR}/firmware_digest.h)
add_custom_command(
    OUTPUT ${FIRMWARE_DIGEST_HEADER}
    COMMAND ${CMAKE_COMMAND} -DIMAGE=${FIRMWARE_IMAGE} -DOUTPUT=${FIRMWARE_DIGEST_HEADER}
            -P ${CMAKE_SOURCE_DIR}/cmake/firmware_digest.cmake
    DEPENDS ${FIRMWARE_IMAGE} ${CMAKE_SOURCE_DIR}/cmake/firmware_digest.cmake
    COMMENT "Naming the firmware image by its SHA-256")
add_custom_target(firmware_digest DEPENDS ${FIRMWARE_DIGEST_HEADER})
add_dependencies(command_line firmware_digest)

add_executable(kvz3170-update src/cli/main.cpp)
target_link_libraries(kvz3170-update PRIVATE command_line CLI11::CLI11 nlohmann_json::nlohmann_json)
install(TARGETS kvz3170-update RUNTIME DESTINATION bin)
