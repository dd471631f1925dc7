// libFuzzer target for the line splitter: each input is a bound and a run of
// reads (see line_splitter_oracle.hpp for its layout and for what must hold).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "line_splitter_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const glossd::oracle::SplitInput input =
        glossd::oracle::parseSplitInput(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const char* fault = glossd::oracle::checkSplit(input.bound, input.chunks)) {
        std::fprintf(stderr, "line splitter: %s\n", fault);
        std::abort();
    }
    return 0;
}
