# The Ansible collection kvz3170.fleet (ansible/): `ansible-galaxy collection build` makes
# kvz3170-fleet-VERSION.tar.gz in the build folder, so that the package target leaves it
# beside the ZIP (Windows build) and the .deb (native build). Part of every build when
# ansible-galaxy (Debian's ansible-core) is installed; made again only when a file of the
# collection changes. Its version is galaxy.yml's. The tarball holds the whole folder, as
# the collection's README describes it: LICENSE, CHANGELOG.rst and changelogs/, and its
# own tests (tests/unit, tests/integration, tests/sanity) for ansible-test; ansible-galaxy
# leaves out what ansible-test writes (tests/output) and compiled Python.
find_program(ANSIBLE_GALAXY_EXECUTABLE ansible-galaxy)
if(NOT ANSIBLE_GALAXY_EXECUTABLE)
    message(STATUS "ansible-galaxy not found: no Ansible collection (Debian package ansible-core)")
    return()
endif()

set(COLLECTION_DIR ${CMAKE_SOURCE_DIR}/ansible)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${COLLECTION_DIR}/galaxy.yml)
file(STRINGS ${COLLECTION_DIR}/galaxy.yml version_line REGEX "^version:")
string(REGEX REPLACE "^version: *\"?([^\" ]+).*$" "\\1" COLLECTION_VERSION "${version_line}")
set(COLLECTION_TARBALL ${CMAKE_BINARY_DIR}/kvz3170-fleet-${COLLECTION_VERSION}.tar.gz)
file(GLOB_RECURSE collection_files CONFIGURE_DEPENDS ${COLLECTION_DIR}/*)
# Ansible's own temporary files stay in the build folder, not in the builder's home.
add_custom_command(
    OUTPUT ${COLLECTION_TARBALL}
    COMMAND ${CMAKE_COMMAND} -E env ANSIBLE_HOME=${CMAKE_BINARY_DIR}/ansible-home
            ANSIBLE_LOCAL_TEMP=${CMAKE_BINARY_DIR}/ansible-home/tmp
            ${ANSIBLE_GALAXY_EXECUTABLE} collection build ${COLLECTION_DIR}
            --output-path ${CMAKE_BINARY_DIR} --force
    DEPENDS ${collection_files}
    COMMENT "Building the Ansible collection kvz3170.fleet"
    VERBATIM)
add_custom_target(ansible_collection ALL DEPENDS ${COLLECTION_TARBALL})
