// Whatever decodes must encode to bytes that decode to the same record.

#include <cstdlib>

#include "wire/zel_stream.h"

namespace {

struct Leaf {
  int8_t small = 0;
  std::vector<std::string> texts;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.small);
    f.Optional(200, self.texts);
  }
};

// Leaf appears both alone and in a list, so a record nested in a record and a list of records,
// each with its own list of texts, are run through the same check.
struct EveryType {
  int16_t a = 0;
  uint32_t b = 0;
  double c = 0;
  std::string d;
  Bytes e;
  std::vector<int32_t> numbers;
  Leaf leaf;
  std::vector<Leaf> leaves;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Optional(1, self.a);
    f.Optional(2, self.b);
    f.Optional(3, self.c);
    f.Optional(5, self.d);
    f.Optional(6, self.e);
    f.Optional(8, self.numbers);
    f.Optional(9, self.leaf);
    f.Optional(16, self.leaves);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto record = kor::Decode<EveryType>({data, size})) {
    const Bytes encoded = kor::Encode(*record);
    // Bytes are compared because the structs define no equality, and a double that holds NaN would
    // differ from itself. The second decode must succeed, since value() throws on an empty result
    // and nothing here catches it.
    if (kor::Encode(kor::Decode<EveryType>(encoded).value()) != encoded) std::abort();
  }
  return 0;
}
