// Win32 source of the firmware image: a read-only view of the program's own resource
// FIRMBIN 110, valid for the whole run. Needs KERNEL32's resource functions.
#include <windows.h>

#include "seam/firmware_image.h"
#include "resource.h"

FirmwareImage LoadFirmwareImage() {
    constexpr FirmwareImage NONE = {nullptr, 0};
    const HMODULE module = GetModuleHandleA(nullptr);
    const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(IDR_FIRMWARE), RT_FIRMBIN_NAME);
    if (resource == nullptr) {
        return NONE;
    }
    const DWORD count = SizeofResource(module, resource);
    if (count == 0) {
        return NONE;
    }
    const HGLOBAL loaded = LoadResource(module, resource);
    if (loaded == nullptr) {
        return NONE;
    }
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr) {
        return NONE;
    }
    return {static_cast<const std::uint8_t*>(bytes), static_cast<std::uint32_t>(count)};
}
