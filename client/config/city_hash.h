// CityHash64 as released in CityHash 1.0 (the unseeded 64-bit hash). It fixes the rollout bucket of a
// device, so its output must never change.
#ifndef CLIENT_CONFIG_CITY_HASH_H_
#define CLIENT_CONFIG_CITY_HASH_H_

#include <cstddef>
#include <cstdint>

namespace zrtc {
namespace client {
namespace config_manager {

uint64_t CityHash64(const char* data, size_t len);

}  // namespace config_manager
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_CONFIG_CITY_HASH_H_
