/*
 * Holds the part of port allocation shared by allocators: a session only stores the identity and
 * flags it was made with, while the allocator leaves session creation to a subclass hook and
 * guards the configured port range.
 */
#include "p2p/base/port_allocator.h"

#include "rtc_base/logging.h"

namespace cricket {

PortAllocatorSession::PortAllocatorSession(const std::string& content_name, int component,
                                           const std::string& ice_ufrag, const std::string& ice_pwd,
                                           uint32_t flags)
    : content_name_(content_name), component_(component), ice_ufrag_(ice_ufrag), ice_pwd_(ice_pwd), flags_(flags) {}

PortAllocatorSession::~PortAllocatorSession() = default;

std::unique_ptr<PortAllocatorSession> PortAllocator::CreateSession(const std::string& content_name, int component,
                                                                   const std::string& ice_ufrag,
                                                                   const std::string& ice_pwd) {
  // The hook returns a raw pointer; ownership passes to the caller here.
  return std::unique_ptr<PortAllocatorSession>(CreateSessionInternal(content_name, component, ice_ufrag, ice_pwd));
}

bool PortAllocator::SetPortRange(int min_port, int max_port) {
  // Zero is accepted only as the pair 0-0, so 0-5000 is refused while 5000-5000 passes. A refusal
  // leaves the earlier range in force.
  if (min_port < 0 || max_port > 65535 || min_port > max_port || (min_port == 0) != (max_port == 0)) {
    RTC_LOG(LS_WARNING) << "Invalid port range " << min_port << "-" << max_port << "; kept "
                        << min_port_ << "-" << max_port_;
    return false;
  }
  min_port_ = static_cast<uint16_t>(min_port);
  max_port_ = static_cast<uint16_t>(max_port);
  return true;
}

}  // namespace cricket
