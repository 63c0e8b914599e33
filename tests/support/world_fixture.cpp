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

// Each test's trace, written as "Suite.Test digest events" to the file KVZ_TRACE_DIGESTS
// names: the golden-trace comparison runs the tests with it and compares the lines with
// those recorded before the core changed shape.
class TraceDigestWriter : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { ResetTrace(); }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const char* path = std::getenv("KVZ_TRACE_DIGESTS");
        if (!path) return;
        if (FILE* out = std::fopen(path, "a")) {
            std::fprintf(out, "%s.%s %016llx %llu\n", test.test_suite_name(), test.name(),
                         static_cast<unsigned long long>(Trace().digest),
                         static_cast<unsigned long long>(Trace().events));
            std::fclose(out);
        }
    }
};

const bool traceWriterInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TraceDigestWriter);
    return true;
}();

}  // namespace
