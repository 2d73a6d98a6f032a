// The engine's suites run a second time with a cache of a few blocks (the
// test run names its size in PARVANE_TEST_PX_CACHE_BYTES), so that every
// change goes out early and is read back through the cache. The size in use
// is printed at the start of every run; the small-cache run is registered
// with CTest to fail when that line says the default size, so a variable that
// does not reach the test cannot pass for a small-cache run again.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bde/PxCache.h"

namespace {

class CacheSizeFromTheRun : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* text = std::getenv("PARVANE_TEST_PX_CACHE_BYTES");
        if (!text) {
            std::printf("engine block cache: the default size\n");
            return;
        }
        std::size_t bytes = 0;
        const char* end = text + std::strlen(text);
        const auto [stop, ec] = std::from_chars(text, end, bytes);
        if (ec != std::errc() || stop != end || bytes == 0) {
            std::fprintf(stderr, "PARVANE_TEST_PX_CACHE_BYTES is not a size in bytes: \"%s\"\n", text);
            std::exit(2);
        }
        bde::PxSetDefaultCacheBytes(bytes);
        std::printf("engine block cache: %zu bytes\n", bde::PxDefaultCacheBytes());
    }
};

[[maybe_unused]] const ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new CacheSizeFromTheRun);

} // namespace
