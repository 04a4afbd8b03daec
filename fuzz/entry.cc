// entry.cc -- the libFuzzer entry point of one target, chosen by ISOKIT_FUZZ_ENTRY at build time.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return isokit::fuzz::ISOKIT_FUZZ_ENTRY(data, size);
}
