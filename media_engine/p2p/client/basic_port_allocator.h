// Allocates UDP ports on every network the network manager reports: a host candidate per network and, with
// STUN servers, server-reflexive candidates.
#ifndef P2P_CLIENT_BASIC_PORT_ALLOCATOR_H_
#define P2P_CLIENT_BASIC_PORT_ALLOCATOR_H_

#include <memory>
#include <string>
#include <vector>

#include "api/packet_socket_factory.h"
#include "p2p/base/port_allocator.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace cricket {

class BasicPortAllocator : public PortAllocator {
 public:
  // Neither is owned; both must outlive the allocator and its sessions.
  BasicPortAllocator(rtc::NetworkManager* network_manager, rtc::PacketSocketFactory* socket_factory,
                     const ServerAddresses& stun_servers = ServerAddresses());
  ~BasicPortAllocator() override;

  rtc::NetworkManager* network_manager() const override { return network_manager_; }
  rtc::PacketSocketFactory* socket_factory() const { return socket_factory_; }

 protected:
  // Returns a newly allocated session as a raw pointer, which the caller must take ownership of.
  PortAllocatorSession* CreateSessionInternal(const std::string& content_name, int component,
                                              const std::string& ice_ufrag, const std::string& ice_pwd) override;

 private:
  rtc::NetworkManager* const network_manager_;
  rtc::PacketSocketFactory* const socket_factory_;
};

// Runs on the thread that calls StartGettingPorts (the network thread).
class BasicPortAllocatorSession : public PortAllocatorSession, public rtc::MessageHandler {
 public:
  BasicPortAllocatorSession(BasicPortAllocator* allocator, const std::string& content_name, int component,
                            const std::string& ice_ufrag, const std::string& ice_pwd);
  // Reaches the network manager through the allocator, so the session must be destroyed before
  // both.
  ~BasicPortAllocatorSession() override;

  BasicPortAllocator* allocator() const { return allocator_; }
  // Null until StartGettingPorts has run on a thread with an rtc::Thread.
  rtc::Thread* network_thread() const { return network_thread_; }

  void StartGettingPorts() override;
  void StopGettingPorts() override;
  // Stays true after all candidates are in; StopGettingPorts is what ends it, so new networks are
  // still picked up after completion.
  bool IsGettingPorts() override { return state_ == State::kGathering; }
  std::vector<Port*> ReadyPorts() const override;
  std::vector<Candidate> ReadyCandidates() const override;
  bool CandidatesAllocationDone() const override { return allocation_done_; }
  void UpdateNetworksOnce() override;

  void OnMessage(rtc::Message* msg) override;

 private:
  enum class State { kNew, kGathering, kStopped };
  enum { MSG_ALLOCATE = 1 };
  // One entry per port made. Pruned and failed entries stay in ports_, which keeps Port pointers
  // given to listeners valid until the session goes.
  struct PortData {
    std::unique_ptr<Port> port;
    // Not owned; serves as an identity to compare with the manager's current list.
    const rtc::Network* network = nullptr;
    bool complete = false;
    bool error = false;
    bool pruned = false;
  };

  void OnNetworksChanged();
  void DoAllocate();
  void AddAllocatedPort(std::unique_ptr<Port> port, const rtc::Network* network);
  bool NetworkAllocated(const rtc::Network* network) const;
  bool NetworkWanted(const rtc::Network* network) const;
  // The result points into ports_, so it must not be kept across a call that can add a port. Null
  // means the port isn't this session's.
  PortData* FindPort(Port* port);
  void OnCandidateReady(Port* port, const Candidate& candidate);
  void OnPortComplete(Port* port);
  void OnPortError(Port* port);
  void MaybeSignalCandidatesAllocationDone();

  BasicPortAllocator* const allocator_;
  rtc::Thread* network_thread_ = nullptr;
  // Moves from kNew to kGathering, and then between kGathering and kStopped as the session is
  // stopped and restarted.
  State state_ = State::kNew;
  bool network_manager_started_ = false;
  bool networks_seen_ = false;
  bool allocation_done_ = false;
  // True while DoAllocate is creating ports, which holds back the completion check.
  bool allocating_ = false;
  std::vector<PortData> ports_;
};

}  // namespace cricket

#endif  // P2P_CLIENT_BASIC_PORT_ALLOCATOR_H_
