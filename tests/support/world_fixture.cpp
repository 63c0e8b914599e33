// Shared fixture of the tests that run the core against the fake world.
#include "support/world_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "view/display.h"

std::vector<std::uint8_t>& TestImage(std::uint32_t size) {
    static std::vector<std::uint8_t> image;
    image.resize(size);
    std::uint32_t state = 0x2468ACE1;
    for (auto& byte : image) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

void WorldTest::SetUp() {
    ResetWorld();
    UseImage(CARRIED_IMAGE_SIZE);
}

void WorldTest::UseImage(std::uint32_t size) {
    auto& image = TestImage(size);
    TheCore().firmwareImage = {image.data(), size};
}

void WorldTest::OpenTestEndpoint() {
    std::copy(localId.begin(), localId.end(), World().adapterAddress);
    OpenEndpoint(TheCore().endpoint);
}

std::string WorldTest::Status() const {
    const auto& history = World().display.statusHistory;
    return history.empty() ? std::string() : history.back();
}

namespace {

// Each test's trace (support for tests/golden/compare_traces.py): with KVZ_TRACES=FILE set,
// the lines of every test that traced anything are appended to FILE as
//   "test SUITE.NAME COUNT\n", then per line "LENGTH " + its bytes + "\n",
// lengths in bytes, so that a line may hold any byte (texts are code page 932).
class TraceWriter : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        ResetTrace();
        Trace().keepLines = std::getenv("KVZ_TRACES") != nullptr;
    }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const char* path = std::getenv("KVZ_TRACES");
        const std::vector<std::string>& lines = Trace().lines;
        if (!path || lines.empty()) return;
        if (FILE* out = std::fopen(path, "ab")) {
            std::fprintf(out, "test %s.%s %zu\n", test.test_suite_name(), test.name(), lines.size());
            for (const std::string& line : lines) {
                std::fprintf(out, "%zu ", line.size());
                std::fwrite(line.data(), 1, line.size(), out);
                std::fputc('\n', out);
            }
            std::fclose(out);
        }
    }
};

const bool traceWriterInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TraceWriter);
    return true;
}();

}  // namespace
