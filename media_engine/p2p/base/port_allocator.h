// Port allocation: a PortAllocator makes one PortAllocatorSession per ICE generation of a transport; the
// session makes the ports and reports them and their candidates.
#ifndef P2P_BASE_PORT_ALLOCATOR_H_
#define P2P_BASE_PORT_ALLOCATOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/candidate.h"
#include "p2p/base/port.h"
#include "rtc_base/network.h"
#include "rtc_base/sigslot.h"

namespace cricket {

enum {
  PORTALLOCATOR_DISABLE_UDP = 0x01,
  PORTALLOCATOR_DISABLE_STUN = 0x02,
  // Host and server-reflexive candidates share one socket per network (one UDPPort); without it a separate
  // StunPort gathers the server-reflexive ones.
  PORTALLOCATOR_ENABLE_SHARED_SOCKET = 0x04,
  PORTALLOCATOR_ENABLE_IPV6 = 0x08,
  PORTALLOCATOR_DISABLE_LOOPBACK = 0x10,
  // No TCP port (ICE over TCP, RFC 6544).
  PORTALLOCATOR_DISABLE_TCP = 0x20,
  // The TCP port only connects out (an active candidate) instead of listening (a passive one).
  PORTALLOCATOR_DISABLE_TCP_LISTEN = 0x40,
};

// TCP is gathered only where the owner asks for it (the peer connection's TCP candidate policy).
constexpr uint32_t kDefaultPortAllocatorFlags =
    PORTALLOCATOR_ENABLE_SHARED_SOCKET | PORTALLOCATOR_ENABLE_IPV6 | PORTALLOCATOR_DISABLE_TCP;

class PortAllocatorSession : public sigslot::has_slots<> {
 public:
  PortAllocatorSession(const std::string& content_name, int component, const std::string& ice_ufrag,
                       const std::string& ice_pwd, uint32_t flags);
  ~PortAllocatorSession() override;

  const std::string& content_name() const { return content_name_; }
  int component() const { return component_; }
  const std::string& ice_ufrag() const { return ice_ufrag_; }
  const std::string& ice_pwd() const { return ice_pwd_; }
  uint32_t flags() const { return flags_; }
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }

  virtual void StartGettingPorts() = 0;
  virtual void StopGettingPorts() = 0;
  virtual bool IsGettingPorts() = 0;
  // Ports made and not pruned, and their candidates.
  virtual std::vector<Port*> ReadyPorts() const = 0;
  virtual std::vector<Candidate> ReadyCandidates() const = 0;
  virtual bool CandidatesAllocationDone() const = 0;
  // Sends have been failing: look at the host's networks once more.
  virtual void UpdateNetworksOnce() {}

  sigslot::signal2<PortAllocatorSession*, Port*> SignalPortReady;
  sigslot::signal2<PortAllocatorSession*, const std::vector<Port*>&> SignalPortsPruned;
  sigslot::signal2<PortAllocatorSession*, const std::vector<Candidate>&> SignalCandidatesReady;
  sigslot::signal2<PortAllocatorSession*, const std::vector<Candidate>&> SignalCandidatesRemoved;
  sigslot::signal1<PortAllocatorSession*> SignalCandidatesAllocationDone;
  // The host's networks changed.
  sigslot::signal1<PortAllocatorSession*> SignalNetWorkChanged;

 private:
  const std::string content_name_;
  const int component_;
  const std::string ice_ufrag_;
  const std::string ice_pwd_;
  const uint32_t flags_;
  uint32_t generation_ = 0;
};

class PortAllocator {
 public:
  PortAllocator() = default;
  virtual ~PortAllocator() = default;
  PortAllocator(const PortAllocator&) = delete;
  PortAllocator& operator=(const PortAllocator&) = delete;

  std::unique_ptr<PortAllocatorSession> CreateSession(const std::string& content_name, int component,
                                                      const std::string& ice_ufrag, const std::string& ice_pwd);

  uint32_t flags() const { return flags_; }
  void set_flags(uint32_t flags) { flags_ = flags; }
  // Local UDP ports are taken from [min_port, max_port]; 0 and 0 let the system choose.
  bool SetPortRange(int min_port, int max_port);
  uint16_t min_port() const { return min_port_; }
  uint16_t max_port() const { return max_port_; }
  const ServerAddresses& stun_servers() const { return stun_servers_; }
  void set_stun_servers(const ServerAddresses& servers) { stun_servers_ = servers; }
  // The network manager the allocator gathers from, when it has one.
  virtual rtc::NetworkManager* network_manager() const { return nullptr; }

 protected:
  virtual PortAllocatorSession* CreateSessionInternal(const std::string& content_name, int component,
                                                      const std::string& ice_ufrag, const std::string& ice_pwd) = 0;

 private:
  uint32_t flags_ = kDefaultPortAllocatorFlags;
  uint16_t min_port_ = 0;
  uint16_t max_port_ = 0;
  ServerAddresses stun_servers_;
};

}  // namespace cricket

#endif  // P2P_BASE_PORT_ALLOCATOR_H_
