// Random ids that are unique among those this generator made or was told about (SSRCs of one session).
#ifndef RTC_BASE_UNIQUE_ID_GENERATOR_H_
#define RTC_BASE_UNIQUE_ID_GENERATOR_H_

#include <cstdint>
#include <set>
#include <vector>

namespace rtc {

class UniqueRandomIdGenerator {
 public:
  UniqueRandomIdGenerator();
  explicit UniqueRandomIdGenerator(const std::vector<uint32_t>& known_ids);
  ~UniqueRandomIdGenerator();

  // A non-zero id not handed out or added before.
  uint32_t GenerateId();
  // Marks `value` as taken; false when it already was.
  bool AddKnownId(uint32_t value);

 private:
  std::set<uint32_t> known_ids_;
};

}  // namespace rtc

#endif  // RTC_BASE_UNIQUE_ID_GENERATOR_H_
