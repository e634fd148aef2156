// The messages the data-channel interop tests exchange: the i-th is text for even i and binary for odd i,
// mostly small with one of every hundred at the 64 KiB limit, its bytes a function of i so that a lost,
// reordered or damaged message shows. test/node/pc_pattern.js makes the same messages.
#ifndef TEST_PC_MESSAGE_PATTERN_H_
#define TEST_PC_MESSAGE_PATTERN_H_

#include <cstddef>
#include <string>

namespace brisvel_test {

inline bool PatternIsBinary(size_t i) { return i % 2 == 1; }

inline size_t PatternSize(size_t i) { return i % 100 == 99 ? 64 * 1024 : 1 + (i * 7919) % 2048; }

inline std::string PatternMessage(size_t i) {
  const size_t size = PatternSize(i);
  std::string m(size, '\0');
  for (size_t k = 0; k < size; ++k)
    m[k] = PatternIsBinary(i) ? static_cast<char>((i + k * 31) & 0xff) : static_cast<char>('a' + (i + k) % 26);
  return m;
}

}  // namespace brisvel_test

#endif  // TEST_PC_MESSAGE_PATTERN_H_
