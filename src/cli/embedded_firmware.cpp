// The firmware image compiled into the command-line program: the very file the Windows
// build puts in its resource (the stand-in or -DFIRMWARE_IMAGE_FILE), byte for byte.
// Needs an assembler with .incbin (GNU as, LLVM's); FIRMWARE_IMAGE_PATH names the file.
#include <cstdint>

#include "seam/firmware_image.h"

#ifndef FIRMWARE_IMAGE_PATH
#error "FIRMWARE_IMAGE_PATH must name the image to embed"
#endif

// A data section of the program, so the view stays valid for the whole run, as the
// Windows program's locked resource does.
asm(".section .rodata.kvz3170_firmware,\"a\"\n"
    ".balign 16\n"
    ".globl kvz3170_firmware_begin\n"
    "kvz3170_firmware_begin:\n"
    ".incbin \"" FIRMWARE_IMAGE_PATH "\"\n"
    ".globl kvz3170_firmware_end\n"
    "kvz3170_firmware_end:\n"
    ".previous\n");

extern "C" const std::uint8_t kvz3170_firmware_begin[];
extern "C" const std::uint8_t kvz3170_firmware_end[];

FirmwareImage LoadFirmwareImage() {
    const auto count = static_cast<std::uint32_t>(kvz3170_firmware_end - kvz3170_firmware_begin);
    if (count == 0) return {nullptr, 0};
    return {kvz3170_firmware_begin, count};
}
