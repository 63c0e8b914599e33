# Debian's hardening for everything the native build compiles and links, whatever the build
# type: the flags dpkg-buildflags gives with every hardening feature on (fortified C
# library calls, stack protector, stack clash and control-flow protection, format checks,
# full RELRO, PIE), so the program in the Debian package is built the way Debian builds its
# own. Included by cmake/native.cmake.
#
# Not for the sanitizer builds (the unit tests under ASan and UBSan, the libFuzzer targets):
# they are test instruments, and _FORTIFY_SOURCE's checking wrappers stand between the
# program and AddressSanitizer's interceptors.
if(ENABLE_SANITIZERS)
    return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

# Used as they are when dpkg-buildflags is missing, and otherwise added to what it gives
# when it lacks them: bookworm's dpkg-buildflags knows no stack clash or control-flow
# protection yet, and leaves PIE to the compiler's default.
set(HARDENING_BASE_COMPILE_FLAGS -O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong
    -fstack-clash-protection -fcf-protection -Wformat -Werror=format-security -fPIE)
set(HARDENING_BASE_LINK_FLAGS -Wl,-z,relro -Wl,-z,now -pie)

# What makes two flags the same setting: a macro's name, the optimisation level, a -f
# option without its value. A macro defined twice differently is a warning, so an error here.
function(hardening_flag_key flag out)
    if(flag MATCHES "^-D([A-Za-z0-9_]+)")
        set(key "-D${CMAKE_MATCH_1}")
    elseif(flag MATCHES "^-O")
        set(key "-O")
    elseif(flag MATCHES "^(-f[^=]+)=")
        set(key "${CMAKE_MATCH_1}")
    else()
        set(key "${flag}")
    endif()
    set(${out} "${key}" PARENT_SCOPE)
endfunction()

# dpkg-buildflags' flags of KINDS (CPPFLAGS CXXFLAGS ...) into OUT; OUT is left undefined
# when it cannot tell. Debug information stays the build type's business, and the file
# prefix map names the directory dpkg-buildflags runs in, which means something in a Debian
# source package's build and nothing in a build directory anywhere else.
function(hardening_dpkg_flags out)
    if(NOT DPKG_BUILDFLAGS_EXECUTABLE)
        return()
    endif()
    set(flags)
    foreach(kind IN LISTS ARGN)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${DPKG_BUILDFLAGS_EXECUTABLE} --get ${kind}
            OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_VARIABLE error ERROR_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(WARNING "dpkg-buildflags --get ${kind} failed (${error}); using the built-in hardening flags")
            return()
        endif()
        separate_arguments(output UNIX_COMMAND "${output}")
        list(APPEND flags ${output})
    endforeach()
    list(FILTER flags EXCLUDE REGEX "^-g|^-f(file|debug|macro)-prefix-map=")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

# BASE's flags that FLAGS has no setting for, each if the toolchain takes it (-fcf-protection
# is x86's alone), appended to FLAGS.
function(hardening_complete flags_var check base_var)
    set(flags ${${flags_var}})
    set(keys)
    foreach(flag IN LISTS flags)
        hardening_flag_key("${flag}" key)
        list(APPEND keys "${key}")
    endforeach()
    foreach(flag IN LISTS ${base_var})
        hardening_flag_key("${flag}" key)
        if(key IN_LIST keys)
            continue()
        endif()
        string(MAKE_C_IDENTIFIER "HARDENING_TAKES${flag}" result)
        # Tried with the flags before it: -Werror=format-security alone is a warning that
        # it means nothing without -Wformat.
        list(JOIN flags " " CMAKE_REQUIRED_FLAGS)
        if(check STREQUAL "compile")
            check_cxx_compiler_flag("${flag}" ${result})
        else()
            check_linker_flag(CXX "${flag}" ${result})
        endif()
        if(${result})
            list(APPEND flags "${flag}")
        endif()
    endforeach()
    set(${flags_var} ${flags} PARENT_SCOPE)
endfunction()

find_program(DPKG_BUILDFLAGS_EXECUTABLE dpkg-buildflags)
hardening_dpkg_flags(hardening_compile_flags CPPFLAGS CXXFLAGS)
hardening_dpkg_flags(hardening_link_flags LDFLAGS)
hardening_complete(hardening_compile_flags compile HARDENING_BASE_COMPILE_FLAGS)
hardening_complete(hardening_link_flags link HARDENING_BASE_LINK_FLAGS)

# CMAKE_CXX_FLAGS, not add_compile_options: the core's objects are defined before this file
# is included, and the language flags reach every target of the build, the ones defined
# earlier too. They come before the build type's own (-g of Debug, -O3 of Release, which
# wins over -O2), so Debug builds are optimised, as _FORTIFY_SOURCE needs.
list(JOIN hardening_compile_flags " " HARDENING_COMPILE_FLAGS)
list(JOIN hardening_link_flags " " HARDENING_LINK_FLAGS)
string(APPEND CMAKE_CXX_FLAGS " ${HARDENING_COMPILE_FLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${HARDENING_LINK_FLAGS}")
message(STATUS "Hardening: ${HARDENING_COMPILE_FLAGS} | ${HARDENING_LINK_FLAGS}")
