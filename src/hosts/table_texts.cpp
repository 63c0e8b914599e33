// The seam's text loader for hosts without string resources (the tests' fake world,
// the POSIX program): the code page 932 table generated from resources/texts.txt, the
// same source the Windows string table comes from.
#include <algorithm>
#include <cstring>

#include "seam/platform.h"
#include "hosts/table_texts.h"

namespace {

const char* everyText = nullptr;

struct TableText {
    unsigned id;
    const char* text;
};
const TableText textTable[] = {
#include "texts_cp932.inc"
};

}  // namespace

void WordEveryTextAs(const char* text) { everyText = text; }

int LoadTextResource(unsigned id, char* buffer, int capacity) {
    if (capacity <= 0) return 0;
    for (const TableText& t : textTable) {
        if (t.id != id) continue;
        const char* text = everyText ? everyText : t.text;
        const int length = std::min(static_cast<int>(std::strlen(text)), capacity - 1);
        std::memcpy(buffer, text, static_cast<std::size_t>(length));
        buffer[length] = '\0';
        return length;
    }
    buffer[0] = '\0';
    return 0;
}
