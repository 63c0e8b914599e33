// The one firmware image the program carries: a read-only view of the program's own
// resource for the whole run, which the host hands to each dialog's core.
#pragma once

#include <cstdint>

struct FirmwareImage {
    const std::uint8_t* bytes;
    std::uint32_t count;
};

// The program's image; count 0 when it cannot be read. Implemented by the host
// (Win32: resource FIRMBIN 110; the command line: the image linked into the program).
FirmwareImage LoadFirmwareImage();
