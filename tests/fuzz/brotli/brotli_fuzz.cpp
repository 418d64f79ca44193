// Differential fuzzing of our Brotli decoder against libbrotli's.
//
// The first byte picks the mode. Even: the rest is taken as a stream and
// both decoders must agree: both refuse it, or both give the same bytes.
// Odd: the rest is plain data, which libbrotli's encoder compresses with
// settings taken from that byte, and our decoder must give the data back;
// this reaches the encoder's whole range of block splits, context modes and
// distance parameters that random bytes seldom form.
#include "shell/assets/brotli/decoder.hpp"
#include "tests/unit/brotli/reference.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

// Enough for every stream the fuzzer forms, small enough to keep runs fast.
constexpr std::size_t max_output = std::size_t{1} << 20;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "brotli differential: %s\n", what);
    std::abort();
}

void compare_with_reference(std::span<const std::uint8_t> stream) {
    const auto ours = wf::shell::brotli::decode(stream, max_output);
    const auto theirs = wf::test::brotli::reference_decode(stream, max_output);
    if (ours.has_value() != theirs.has_value()) {
        fail(ours ? "we accept a stream that libbrotli refuses"
                  : "we refuse a stream that libbrotli accepts");
    }
    if (ours && *ours != *theirs) {
        fail("outputs differ");
    }
}

void round_trip(std::uint8_t settings, std::span<const std::uint8_t> data) {
    static constexpr int qualities[8] = {0, 1, 2, 4, 5, 9, 10, 11};
    static constexpr int windows[4] = {10, 16, 18, 24};
    static constexpr BrotliEncoderMode modes[4] = {BROTLI_MODE_GENERIC, BROTLI_MODE_TEXT,
                                                   BROTLI_MODE_FONT, BROTLI_MODE_GENERIC};
    const int quality = qualities[(settings >> 1) & 7];
    const int window = windows[(settings >> 4) & 3];
    const BrotliEncoderMode mode = modes[(settings >> 6) & 3];
    std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(data.size()) + 64);
    std::size_t size = stream.size();
    static const std::uint8_t none = 0;
    if (BrotliEncoderCompress(quality, window, mode, data.size(),
                              data.empty() ? &none : data.data(), &size,
                              stream.data()) == BROTLI_FALSE) {
        fail("libbrotli's encoder failed");
    }
    stream.resize(size);
    const auto ours = wf::shell::brotli::decode(stream, max_output);
    if (!ours || !std::equal(ours->begin(), ours->end(), data.begin(), data.end())) {
        fail("an encoded stream does not decode to its data");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        compare_with_reference({});
        return 0;
    }
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        compare_with_reference(rest);
    } else if (rest.size() <= max_output) {
        round_trip(data[0], rest);
    }
    return 0;
}
