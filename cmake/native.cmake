# Native build: the fake platform, the unit tests, the station simulator, the
# command-line program and its Debian package, all built with Debian's hardening.
include(cmake/hardening.cmake)

add_library(platform_fake OBJECT
    src/hosts/fake/fake_platform.cpp
    src/hosts/fake/fake_world.cpp
    src/hosts/table_texts.cpp)
add_dependencies(platform_fake generated_texts)
target_include_directories(platform_fake PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/resources
    ${GENERATED_DIR})

include(cmake/command_line.cmake)
include(cmake/debian_package.cmake)

enable_testing()
add_subdirectory(tests)
option(BUILD_STATION_SIM "Build the station simulator" ON)
if(BUILD_STATION_SIM)
    add_subdirectory(tools/station-sim)
endif()
