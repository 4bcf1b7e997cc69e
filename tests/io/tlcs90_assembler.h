#pragma once

// Runs the outside TLCS-90 assembler (sdastlcs90, with sdld and makebin) on
// a source text, for the tests. A black box: the instruction encodings come
// from it, never from our decoder.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

struct Tlcs90Assembled {
  std::vector<uint8_t> image;                // 64 KB, 0xFF where nothing was placed
  std::map<uint16_t, unsigned> line_length;  // bytes the listing shows at each address
  std::string listing;
};

// Assembles `source` (an absolute area at the origins it sets) in `folder`.
// Empty with the listing's error lines in `errors` when the assembler
// refused a line.
std::optional<Tlcs90Assembled> assemble_tlcs90(const std::string& source, const std::string& folder,
                                               std::string& errors);

}  // namespace vesk::test
