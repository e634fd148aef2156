// Two ICE transports linked in-process: what one sends, the other receives through its thread's queue, as a
// socket would deliver it. The test sets writability and receiving by hand and may lose, hold back (reorder)
// or delay outgoing packets.
#ifndef TEST_DTLS_LINKED_FAKE_ICE_TRANSPORT_H_
#define TEST_DTLS_LINKED_FAKE_ICE_TRANSPORT_H_

#include <errno.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "p2p/base/ice_transport_internal.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"
#include "rtc_base/thread_message.h"
#include "rtc_base/time_utils.h"

namespace cricket {

class LinkedFakeIceTransport : public IceTransportInternal, public rtc::MessageHandler {
 public:
  LinkedFakeIceTransport(const std::string& name, int component, rtc::Thread* thread)
      : name_(name), component_(component), thread_(thread) {}
  ~LinkedFakeIceTransport() override {
    if (peer_) peer_->peer_ = nullptr;
  }

  static void Link(LinkedFakeIceTransport* a, LinkedFakeIceTransport* b) {
    a->peer_ = b;
    b->peer_ = a;
  }

  void SetWritable(bool writable) {
    if (writable_ == writable) return;
    writable_ = writable;
    SignalWritableState(this);
  }
  void SetReceiving(bool receiving) {
    if (receiving_ == receiving) return;
    receiving_ = receiving;
    SignalReceivingState(this);
  }
  void SetNetworkRoute(std::optional<rtc::NetworkRoute> route) {
    route_ = route;
    SignalNetworkRouteChanged(route);
  }
  void EmitReadyToSend() { SignalReadyToSend(this); }

  // Puts `packet` in this end's receive queue as if the peer had sent it.
  void Receive(const std::string& packet, int delay_ms = 0) {
    auto* data = new rtc::TypedMessageData<std::string>(packet);
    if (delay_ms > 0) {
      thread_->PostDelayed(RTC_FROM_HERE, delay_ms, this, 0, data);
    } else {
      thread_->Post(RTC_FROM_HERE, this, 0, data);
    }
  }

  // (index of the outgoing packet from 1, bytes) -> true to lose it.
  std::function<bool(int, const std::string&)> drop_outgoing;
  // (index, bytes) -> true to hold the packet back and send it right after the next one.
  std::function<bool(int, const std::string&)> hold_outgoing;
  // Every packet handed to SendPacket while writable, lost or not, in order.
  std::vector<std::string> sent;
  // The traffic type of each of them.
  std::vector<int> sent_types;
  int delay_ms = 0;

  // rtc::PacketTransportInternal.
  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return receiving_; }
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options, int /*flags*/) override {
    if (!writable_) {
      error_ = ENOTCONN;
      return -1;
    }
    std::string packet(data, len);
    sent.push_back(packet);
    sent_types.push_back(options.traffic_type);
    const int index = static_cast<int>(sent.size());
    if (!(drop_outgoing && drop_outgoing(index, packet))) {
      if (hold_outgoing && !held_ && hold_outgoing(index, packet)) {
        held_ = packet;
      } else {
        Deliver(packet);
        if (held_) {
          Deliver(*held_);
          held_.reset();
        }
      }
    }
    SignalSentPacket(this, rtc::SentPacket(options.packet_id, rtc::TimeMillis()));
    return static_cast<int>(len);
  }
  int SetOption(rtc::Socket::Option opt, int value) override {
    options_.emplace_back(opt, value);
    return 0;
  }
  bool GetOption(rtc::Socket::Option opt, int* value) override {
    for (const auto& o : options_) {
      if (o.first == opt) {
        *value = o.second;
        return true;
      }
    }
    return false;
  }
  int GetError() override { return error_; }
  std::optional<rtc::NetworkRoute> network_route() const override { return route_; }

  // IceTransportInternal: nothing to negotiate in-process.
  IceTransportState GetState() const override {
    return writable_ ? IceTransportState::STATE_COMPLETED : IceTransportState::STATE_CONNECTING;
  }
  IceTransportStateStd GetIceTransportState() const override {
    return writable_ ? IceTransportStateStd::kConnected : IceTransportStateStd::kChecking;
  }
  int component() const override { return component_; }
  IceRole GetIceRole() const override { return role_; }
  void SetIceRole(IceRole role) override { role_ = role; }
  void SetIceTiebreaker(uint64_t) override {}
  void SetIceParameters(const IceParameters&) override {}
  void SetRemoteIceParameters(const IceParameters&) override {}
  void SetRemoteIceMode(IceMode) override {}
  void MaybeStartGathering() override {}
  IceGatheringState gathering_state() const override { return kIceGatheringComplete; }
  void AddRemoteCandidate(const Candidate&) override {}
  void RemoveRemoteCandidate(const Candidate&) override {}
  std::optional<int> GetRttEstimate() const override { return rtt_; }
  void SetRttEstimate(std::optional<int> rtt_ms) { rtt_ = rtt_ms; }
  std::optional<CandidatePair> GetSelectedCandidatePair() const override { return selected_; }
  // A selected pair whose candidates speak `protocol` ("udp" or "tcp").
  void SetSelectedProtocol(const std::string& protocol) {
    Candidate local, remote;
    local.set_protocol(protocol);
    remote.set_protocol(protocol);
    selected_ = CandidatePair(local, remote);
  }

  void OnMessage(rtc::Message* msg) override {
    auto* data = static_cast<rtc::TypedMessageData<std::string>*>(msg->pdata);
    const std::string packet = std::move(data->data());
    delete data;
    SignalReadPacket(this, packet.data(), packet.size(), rtc::TimeMicros(), 0);
  }

 private:
  void Deliver(const std::string& packet) {
    if (peer_) peer_->Receive(packet, delay_ms);
  }

  const std::string name_;
  const int component_;
  rtc::Thread* const thread_;
  LinkedFakeIceTransport* peer_ = nullptr;
  bool writable_ = false;
  bool receiving_ = false;
  int error_ = 0;
  IceRole role_ = ICEROLE_UNKNOWN;
  std::optional<rtc::NetworkRoute> route_;
  std::optional<int> rtt_;
  std::optional<CandidatePair> selected_;
  std::optional<std::string> held_;
  std::vector<std::pair<rtc::Socket::Option, int>> options_;
};

}  // namespace cricket

#endif  // TEST_DTLS_LINKED_FAKE_ICE_TRANSPORT_H_
