// Audio packets through the ICE channel's SendPacket with a back connection carrying a copy of each, against
// the port socket's own SendTo of the same packets to the same peer, in one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/base/ice_test_helpers.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/client/basic_port_allocator.h"
#include "rtc_base/traffic_statistics.h"
#include "anchor_ratio.h"

namespace {

// Connects two ICE channels over loopback addresses and times bursts of small packets from one to
// the other. One benchmark sends through the channel, the other calls SendTo on the port under the
// selected connection, which leaves the channel's own work out. Call owns both sides, carries
// candidates between them and counts what the peer reads. Connect must succeed before anything is
// sent, and each burst ends with a Drain inside the timing, so both results include that cost.
constexpr size_t kAudioPacket = 160;

// Member order matters: the channel points to the allocator and the allocator to the networks, so
// they are built in that order and destroyed in reverse.
struct Side {
  Side(rtc::PacketSocketFactory* factory, std::vector<std::string> ips, int kind, cricket::IceRole role,
       const std::string& ufrag)
      : networks(std::move(ips)),
        allocator(&networks, factory),
        channel(std::make_unique<cricket::P2PTransportChannel>("audio", 1, &allocator, kind)),
        params(ufrag, ufrag + "-password-0123456789", false) {
    channel->SetIceRole(role);
    // The values differ so that an ICE role conflict has a clear outcome: the larger one, here the
    // controlling side's, keeps that role.
    channel->SetIceTiebreaker(role == cricket::ICEROLE_CONTROLLING ? 2 : 1);
    channel->SetIceParameters(params);
  }
  cricket::test::LoopbackNetworkManager networks;
  cricket::BasicPortAllocator allocator;
  std::unique_ptr<cricket::P2PTransportChannel> channel;
  cricket::IceParameters params;
};

// A main channel on two local networks, connected to a peer on one, with its back connection found.
class Call : public cricket::test::NetworkThreadFixture, public sigslot::has_slots<> {
 public:
  Call()
      : a_(&factory_, {"127.0.0.1", "127.0.0.2"}, cricket::kTransportSignal, cricket::ICEROLE_CONTROLLING, "benchA"),
        b_(&factory_, {"127.0.0.1"}, cricket::kTransportPlain, cricket::ICEROLE_CONTROLLED, "benchB") {
    // Credentials and signal handlers are in place before either side gathers; a candidate
    // signalled earlier would find no listener and never reach the peer.
    a_.channel->SetRemoteIceParameters(b_.params);
    b_.channel->SetRemoteIceParameters(a_.params);
    a_.channel->SignalCandidateGathered.connect(this, &Call::OnA);
    b_.channel->SignalCandidateGathered.connect(this, &Call::OnB);
    b_.channel->SignalReadPacket.connect(this, &Call::OnRead);
    a_.channel->MaybeStartGathering();
    b_.channel->MaybeStartGathering();
  }
  // Both benchmarks wait for the back connection as well as for writability, so they start from
  // the same state.
  bool Connect() {
    return WaitFor([&] { return a_.channel->writable() && b_.channel->writable() && a_.channel->back_connection(); },
                   10000);
  }
  void OnA(cricket::IceTransportInternal*, const cricket::Candidate& c) { b_.channel->AddRemoteCandidate(c); }
  void OnB(cricket::IceTransportInternal*, const cricket::Candidate& c) { a_.channel->AddRemoteCandidate(c); }
  void OnRead(rtc::PacketTransportInternal*, const char*, size_t, const int64_t&, int) { ++received; }
  void Drain() { Pump(); }

  cricket::P2PTransportChannel* channel() { return a_.channel.get(); }
  int64_t received = 0;

 private:
  Side a_;
  Side b_;
};

void BM_ChannelSendWithBackCopy(benchmark::State& state) {
  Call call;
  if (!call.Connect()) {
    state.SkipWithError("no back connection");
    return;
  }
  std::vector<char> payload(kAudioPacket, 'a');
  rtc::PacketOptions options;
  options.traffic_type = rtc::TrafficStatistics::kAudioRtp;
  int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < 32; ++i) {
      if (call.channel()->SendPacket(payload.data(), payload.size(), options) > 0) ++sent;
    }
    call.Drain();
  }
  state.SetItemsProcessed(sent);
  // Counts every read at the peer, the original included: 320 packets sent and 640 read give 2.0.
  // Failed sends are not in the divisor, and zero sends give 0.
  state.counters["copies_received_per_packet"] =
      sent > 0 ? static_cast<double>(call.received) / static_cast<double>(sent) : 0;
}
BENCHMARK(BM_ChannelSendWithBackCopy)->UseRealTime();

void BM_PortSocketSendTo(benchmark::State& state) {
  Call call;
  if (!call.Connect()) {
    state.SkipWithError("not connected");
    return;
  }
  const cricket::Connection* selected = call.channel()->selected_connection();
  // The port is looked up once, so the loop relies on it staying alive while Drain runs. The cast
  // is there because the channel returns a const connection.
  cricket::Port* port = const_cast<cricket::Connection*>(selected)->port();
  const rtc::SocketAddress to = selected->remote_candidate().address();
  std::vector<char> payload(kAudioPacket, 'a');
  rtc::PacketOptions options;
  int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < 32; ++i) {
      if (port->SendTo(payload.data(), payload.size(), to, options, true) > 0) ++sent;
    }
    call.Drain();
  }
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_PortSocketSendTo)->UseRealTime();

}  // namespace

BRISVEL_BENCHMARK_MAIN()
