// A local ICE endpoint: one socket on one network, the candidates gathered through it, and the connections
// (candidate pairs) that use it. Everything runs on the network thread the port was made on.
#ifndef P2P_BASE_PORT_H_
#define P2P_BASE_PORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "api/candidate.h"
#include "api/packet_socket_factory.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/stun.h"
#include "rtc_base/async_icmp_socket.h"
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/network.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/thread.h"

namespace cricket {

class Connection;

// STUN servers a port asks for its server-reflexive address.
using ServerAddresses = std::set<rtc::SocketAddress>;

// Which side made a connection: this port for its own candidate, another port of the same channel, or the
// remote side (a check from an address we had no candidate for).
enum class IceCandidatePairOrigin { ORIGIN_THIS_PORT, ORIGIN_OTHER_PORT, ORIGIN_MESSAGE };

enum ProtocolType { PROTO_UDP, PROTO_TCP, PROTO_LAST = PROTO_TCP };
const char* ProtoToString(ProtocolType proto);
bool StringToProto(const std::string& value, ProtocolType* proto);

// Stable foundation for candidates of one type, base address, protocol and server (RFC 8445 section 5.1.1.3).
std::string ComputeFoundation(const std::string& type, const std::string& protocol,
                              const std::string& relay_protocol, const rtc::SocketAddress& base_address);

class Port : public sigslot::has_slots<>, public rtc::MessageHandler {
 public:
  Port(rtc::Thread* thread, const std::string& type, rtc::PacketSocketFactory* factory,
       const rtc::Network* network, uint16_t min_port, uint16_t max_port, const std::string& username_fragment,
       const std::string& password);
  ~Port() override;

  const std::string& Type() const { return type_; }
  const rtc::Network* Network() const { return network_; }
  rtc::Thread* thread() { return thread_; }
  rtc::PacketSocketFactory* socket_factory() const { return factory_; }
  uint16_t min_port() const { return min_port_; }
  uint16_t max_port() const { return max_port_; }
  virtual ProtocolType GetProtocol() const = 0;

  // ICE role and tie-breaker of the channel; every connection reads them when it builds a check.
  IceRole GetIceRole() const { return ice_role_; }
  void SetIceRole(IceRole role) { ice_role_ = role; }
  uint64_t IceTiebreaker() const { return tiebreaker_; }
  void SetIceTiebreaker(uint64_t tiebreaker) { tiebreaker_ = tiebreaker; }
  // Our own mode: a lite port answers checks but its connections never send any.
  IceMode GetIceMode() const { return ice_mode_; }
  void SetIceMode(IceMode mode) { ice_mode_ = mode; }

  const std::string& username_fragment() const { return ice_username_fragment_; }
  const std::string& password() const { return password_; }
  void SetIceParameters(int component, const std::string& username_fragment, const std::string& password);
  int component() const { return component_; }
  void set_component(int component) { component_ = component; }
  const std::string& content_name() const { return content_name_; }
  void set_content_name(const std::string& name) { content_name_ = name; }
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }
  // Network cost, carried in NETWORK-INFO and candidates.
  uint16_t network_cost() const { return network_cost_; }

  // Starts gathering; candidates arrive through SignalCandidateReady, the end through SignalPortComplete or
  // SignalPortError.
  virtual void PrepareAddress() = 0;
  const std::vector<Candidate>& Candidates() const { return candidates_; }

  // A connection from our candidate `local_candidate_index()` (0 for the port's first candidate) to `remote`,
  // carrying `path_id` in its checks; null when the port cannot reach it (other protocol, other address
  // family, unusable address).
  virtual Connection* CreateConnection(const Candidate& remote, IceCandidatePairOrigin origin,
                                       uint32_t path_id) = 0;
  Connection* GetConnection(const rtc::SocketAddress& remote_addr);
  const std::map<rtc::SocketAddress, Connection*>& connections() const { return connections_; }
  // Whether a pair from `local` to `remote` can work: a usable remote address of the same family, and a
  // loopback address only with a loopback one.
  static bool CanPair(const rtc::SocketAddress& local, const rtc::SocketAddress& remote);
  // Whether the port can reach this remote address with its own candidates.
  virtual bool SupportsProtocol(const std::string& protocol) const = 0;

  // Sends a datagram to `addr`. `payload` tells application data from STUN. Bytes sent or a negative value.
  virtual int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
                     const rtc::PacketOptions& options, bool payload) = 0;
  virtual int SetOption(rtc::Socket::Option opt, int value) = 0;
  virtual int GetOption(rtc::Socket::Option opt, int* value) = 0;
  virtual int GetError() = 0;

  // Parses an inbound datagram as STUN (RFC 5389 section 7.3, RFC 8445 section 7.3). Returns false when the
  // bytes are not a STUN message (they are application data). Returns true with `out_msg` set for a message
  // that passed every check; true with `out_msg` null for a STUN message that was rejected here (an error
  // response was sent when the RFC asks for one). For a binding request `out_username` is the remote ufrag.
  bool GetStunMessage(const char* data, size_t size, const rtc::SocketAddress& addr,
                      std::unique_ptr<IceMessage>* out_msg, std::string* out_username);
  // Whether the USERNAME of a request is "<our ufrag>:<their ufrag>"; the remote ufrag is returned.
  bool ParseStunUsername(const StunMessage* stun_msg, std::string* local_username,
                         std::string* remote_username) const;

  // Resolves an ICE role conflict of an inbound request (RFC 8445 section 7.3.1.1). Returns false when the
  // request must not be processed (a 487 was sent); true otherwise, after signalling a role switch when ours
  // must change.
  bool MaybeIceRoleConflict(const rtc::SocketAddress& addr, IceMessage* stun_msg,
                            const std::string& remote_ufrag);

  // Answers a binding request: XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY with our password and FINGERPRINT.
  virtual void SendBindingResponse(StunMessage* request, const rtc::SocketAddress& addr);
  // An error response with `error_code` and its reason. MESSAGE-INTEGRITY is added unless the request could
  // not be authenticated (400 and 401).
  virtual void SendBindingErrorResponse(StunMessage* request, const rtc::SocketAddress& addr, int error_code,
                                        const std::string& reason);
  // 420 listing the comprehension-required attributes we do not know.
  void SendUnknownAttributesErrorResponse(StunMessage* request, const rtc::SocketAddress& addr,
                                          const std::vector<uint16_t>& unknown_types);

  // Options for STUN packets the port and its connections send.
  rtc::PacketOptions StunDscpOptions() const;

  // Whether the connections' checks carry RETRANSMIT-COUNT.
  bool send_retransmit_count_attribute() const { return send_retransmit_count_attribute_; }
  void set_send_retransmit_count_attribute(bool enable) { send_retransmit_count_attribute_ = enable; }

  // A second socket on the port's address, tried by a connection whose path went bad. Only a UDP port has
  // one; the others refuse with a warning.
  virtual bool CreateSecondSocket();
  virtual int SendToSecondSocket(const void* data, size_t size, const rtc::SocketAddress& addr,
                                 const rtc::PacketOptions& options);
  virtual void ClearSecondSocket();
  // The second socket becomes the port's socket; false without one.
  virtual bool SwitchToSecondSocket();

  // Makes a peer-reflexive local candidate seen in a binding response (RFC 8445 section 7.2.5.3.1) and
  // returns its index; an existing candidate with that address is reused.
  size_t AddPrflxCandidate(const rtc::SocketAddress& address);

  // A pruned port makes no new connections; its owner (the allocator session) keeps it until it goes.
  void Prune() { pruned_ = true; }
  bool pruned() const { return pruned_; }

  // "Port[<ptr>:<content>:<component>:<type>:<network>]".
  std::string ToString() const;

  // ICMP echo probing of the default gateway (the network's first host address, on a private network) and,
  // while the network is weak, of a remote address; every accepted reply is told through
  // SignalIcmpPingResult. A gateway that stays silent for 10 s stops its probing until the next call.
  virtual void PingGateWay();
  void StartDetectRemoteOnWeak(const rtc::IPAddress& address);
  void StopDetectRemoteOnWeak();
  const rtc::IPAddress& gateway_address() const { return gateway_address_; }
  bool gateway_probing_started() const { return gateway_probing_started_; }
  bool has_icmp_socket() const { return icmp_socket_ != nullptr; }
  bool remote_probing() const { return !remote_probe_address_.IsNil(); }
  // The ICMP socket's read handler.
  void OnICMPReadPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                        const rtc::SocketAddress& from, const int64_t& packet_time_us);
  // Echo messages dropped (too short, not a reply, not ours, implausible time, unknown source).
  int icmp_dropped() const { return icmp_dropped_; }
  // The echo identifier the port writes; a datagram socket's replies carry its local port instead.
  uint16_t icmp_identifier() const;

  // The port's sockets' sent-packet and ready-to-send signals, passed on as the port's own.
  void OnSocketSentPacket(rtc::AsyncPacketSocket* socket, const rtc::SentPacket& sent_packet);
  void OnSocketReadyToSend(rtc::AsyncPacketSocket* socket);

  // Message ids posted to the port itself; subclasses number theirs from MSG_FIRST_AVAILABLE.
  enum { MSG_GATEWAY_TICK = 2, MSG_GATEWAY_TIMEOUT = 3, MSG_REMOTE_TICK = 4, MSG_FIRST_AVAILABLE = 5 };
  void OnMessage(rtc::Message* pmsg) override;

  // Candidate gathered (port, candidate).
  sigslot::signal2<Port*, const Candidate&> SignalCandidateReady;
  // Gathering finished / failed.
  sigslot::signal1<Port*> SignalPortComplete;
  sigslot::signal1<Port*> SignalPortError;
  // A valid binding request from an address without a connection: (port, address, protocol, request, remote
  // ufrag, port_muxed). The receiver usually creates a peer-reflexive connection and answers the request
  // through it; the message is valid only during the call.
  sigslot::signal6<Port*, const rtc::SocketAddress&, ProtocolType, IceMessage*, const std::string&, bool>
      SignalUnknownAddress;
  // (port, from the gateway, source, RTT ms, loss percent over the last 101 sequence numbers).
  sigslot::signal5<Port*, bool, const rtc::SocketAddress&, float, float> SignalIcmpPingResult;
  // Our role must switch (RFC 8445 section 7.3.1.1).
  sigslot::signal1<Port*> SignalRoleConflict;
  // A datagram that is neither STUN nor from a known connection: (port, data, size, from).
  sigslot::signal4<Port*, const char*, size_t, const rtc::SocketAddress&> SignalReadPacket;
  sigslot::signal1<const rtc::SentPacket&> SignalSentPacket;
  sigslot::signal1<Port*> SignalReadyToSend;
  sigslot::signal1<Port*> SignalDestroyed;
  // A second socket was made; every connection of the port listens.
  sigslot::signal1<Port*> SignalSecondSocketReady;

 protected:
  // Adds a gathered candidate and signals it.
  void AddAddress(const rtc::SocketAddress& address, const rtc::SocketAddress& base_address,
                  const rtc::SocketAddress& related_address, const std::string& protocol,
                  const std::string& type, uint32_t type_preference, const std::string& url, bool is_final,
                  const std::string& tcptype = std::string());
  void AddOrReplaceConnection(Connection* conn);
  // A datagram from an address that has no connection.
  void OnReadPacket(const char* data, size_t size, const rtc::SocketAddress& addr, ProtocolType proto);
  // Relative preference of the port's network for candidate priorities.
  int NetworkPreference() const;
  void OnConnectionDestroyed(Connection* conn);

 private:
  void SendStun(const StunMessage& msg, const rtc::SocketAddress& addr);
  void MaybeCreateIcmpSocket();
  void SendICMPToRemote(uint16_t sequence, const rtc::IPAddress& address);
  // Window of received sequence numbers, unwrapped to 64 bits so a wrap of the 16-bit counter keeps order.
  struct IcmpReplyWindow {
    std::set<int64_t> received;
    int64_t last = -1;
    // Adds `sequence`, trims to 101 numbers and returns the loss percentage.
    float Add(uint16_t sequence);
  };

  rtc::Thread* const thread_;
  rtc::PacketSocketFactory* const factory_;
  const std::string type_;
  const rtc::Network* const network_;
  const uint16_t min_port_;
  const uint16_t max_port_;
  std::string content_name_;
  int component_ = 1;
  uint32_t generation_ = 0;
  std::string ice_username_fragment_;
  std::string password_;
  std::vector<Candidate> candidates_;
  std::map<rtc::SocketAddress, Connection*> connections_;
  IceRole ice_role_ = ICEROLE_UNKNOWN;
  IceMode ice_mode_ = ICEMODE_FULL;
  uint64_t tiebreaker_ = 0;
  uint16_t network_cost_ = 0;
  bool pruned_ = false;
  bool send_retransmit_count_attribute_ = false;
  std::unique_ptr<rtc::AsyncICMPSocket> icmp_socket_;
  rtc::IPAddress gateway_address_;
  rtc::IPAddress remote_probe_address_;
  bool gateway_probing_started_ = false;
  bool waiting_first_gateway_reply_ = false;
  uint16_t gateway_sequence_ = 0;
  uint16_t remote_sequence_ = 0;
  const int gateway_interval_ms_;
  const int remote_interval_ms_;
  IcmpReplyWindow gateway_replies_;
  IcmpReplyWindow remote_replies_;
  int icmp_dropped_ = 0;
};

}  // namespace cricket

#endif  // P2P_BASE_PORT_H_
