// Everything a test's code writes to a FILE*, kept in memory (open_memstream) and read
// back as a string. Needs POSIX.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

struct Captured {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    Captured() = default;
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    ~Captured() {
        if (file) std::fclose(file);
        std::free(buffer);
    }
    std::string Text() {
        std::fflush(file);
        return std::string(buffer, size);
    }
};
