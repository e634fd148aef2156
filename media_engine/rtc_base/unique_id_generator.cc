/*
 * Hands out random non-zero ids and keeps them in known_ids_, next to those given at construction
 * or added later, so none of them is returned again.
 */
#include "rtc_base/unique_id_generator.h"

#include "rtc_base/helpers.h"

namespace rtc {

UniqueRandomIdGenerator::UniqueRandomIdGenerator() = default;
UniqueRandomIdGenerator::UniqueRandomIdGenerator(const std::vector<uint32_t>& known_ids)
    : known_ids_(known_ids.begin(), known_ids.end()) {}
UniqueRandomIdGenerator::~UniqueRandomIdGenerator() = default;

uint32_t UniqueRandomIdGenerator::GenerateId() {
  while (true) {
    uint32_t id = CreateRandomNonZeroId();
    // insert() reports false for a taken id, and the loop draws again.
    if (known_ids_.insert(id).second) return id;
  }
}

bool UniqueRandomIdGenerator::AddKnownId(uint32_t value) { return known_ids_.insert(value).second; }

}  // namespace rtc
