// Two peer connections on loopback with a forwarder between them that does what a room's media server does
// to the caller's media: its RTP packets reach the callee with the publishing peer's id as their first CSRC.
// Once the callee receives that peer's audio and video, the AV sync controller pairs them and the callee's
// statistics carry an "avsync" record for the peer, naming both streams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "pc/peer_connection.h"
#include "pc/test/peer_connection_test_util.h"
#include "pc/video_track.h"
#include "test/pc/loopback_media_sources.h"
#include "test/pc/loopback_side.h"

namespace webrtc {
namespace av_sync_loopback_test {
namespace {

using nlohmann::json;
constexpr int kRate = test::LoopbackSide::kRate;
constexpr uint32_t kPeerId = 0x5EED;

// One UDP socket on 127.0.0.1, port chosen by the system.
class LoopbackSocket {
 public:
  LoopbackSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
    socklen_t len = sizeof(addr);
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  void SendTo(const std::vector<uint8_t>& bytes, uint16_t port) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// An RTP packet (not RTCP, not STUN) with no CSRC gets `csrc` as its only one.
std::vector<uint8_t> WithCsrc(std::vector<uint8_t> packet, uint32_t csrc) {
  if (packet.size() < 12 || (packet[0] >> 6) != 2 || (packet[0] & 0x0F) != 0) return packet;
  if (packet[1] >= 192 && packet[1] <= 223) return packet;  // RTCP
  const uint8_t id[4] = {static_cast<uint8_t>(csrc >> 24), static_cast<uint8_t>(csrc >> 16),
                         static_cast<uint8_t>(csrc >> 8), static_cast<uint8_t>(csrc)};
  packet[0] |= 1;
  packet.insert(packet.begin() + 12, id, id + 4);
  return packet;
}

// Forwards between the caller (who sends to `caller_side`) and the callee (who sends to `callee_side`),
// stamping the caller's RTP with the peer id on the way.
class Forwarder {
 public:
  Forwarder() = default;
  ~Forwarder() { Stop(); }
  uint16_t caller_facing_port() const { return caller_side_.port(); }
  uint16_t callee_facing_port() const { return callee_side_.port(); }
  void Start(uint16_t caller_port, uint16_t callee_port) {
    thread_ = std::thread([this, caller_port, callee_port] {
      pollfd fds[2] = {{caller_side_.fd(), POLLIN, 0}, {callee_side_.fd(), POLLIN, 0}};
      std::vector<uint8_t> buffer(65536);
      while (running_.load()) {
        if (poll(fds, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
          if (!(fds[i].revents & POLLIN)) continue;
          const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
          if (n <= 0) continue;
          std::vector<uint8_t> packet(buffer.begin(), buffer.begin() + n);
          if (i == 0) {
            callee_side_.SendTo(WithCsrc(std::move(packet), kPeerId), callee_port);
          } else {
            caller_side_.SendTo(packet, caller_port);
          }
        }
      }
    });
  }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  LoopbackSocket caller_side_;
  LoopbackSocket callee_side_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// `sdp` with one UDP candidate on 127.0.0.1 left, moved to `port`; `*original` gets its port (0: none).
std::string ThroughPort(const std::string& sdp, uint16_t port, uint16_t* original) {
  *original = 0;
  std::istringstream in(sdp);
  std::string line, out;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("a=candidate:", 0) == 0) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string field; fields >> field;) f.push_back(field);
      if (*original != 0 || f.size() < 8 || (f[2] != "udp" && f[2] != "UDP") || f[4] != "127.0.0.1") continue;
      *original = static_cast<uint16_t>(std::stoi(f[5]));
      f[5] = std::to_string(port);
      line.clear();
      for (size_t i = 0; i < f.size(); ++i) line += (i ? " " : "") + f[i];
    }
    out += line + "\r\n";
  }
  return out;
}

// Plain RTP, so the forwarder can write the CSRC as a media server does.
struct Side : test::LoopbackSide {
  Side() : test::LoopbackSide(/*plain_rtp=*/true) {}
};

TEST(AVSyncLoopbackTest, APeersAudioAndVideoArePairedAndReportedInTheStatistics) {
  Side caller, callee;
  auto source = VideoTrackSource::Create(false, false);
  auto cam = caller.peer->pc()->AddTrack(VideoTrack::Create("cam", source), {"s"});
  ASSERT_TRUE(cam.ok());
  auto mic = caller.peer->pc()->AddTrack(AudioTrack::Create("mic", LocalAudioSource::Create(cricket::AudioOptions())),
                                         {"s"});
  ASSERT_TRUE(mic.ok());

  Forwarder forwarder;
  auto offer = caller.peer->CreateOffer();
  ASSERT_TRUE(offer.first.ok());
  ASSERT_TRUE(caller.peer->SetLocal(SdpType::kOffer, offer.second).ok());
  caller.peer->WaitForLocalCandidates();
  uint16_t caller_port = 0, callee_port = 0;
  // The callee reaches the caller through the forwarder's callee-facing socket, and the other way round.
  ASSERT_TRUE(callee.peer
                  ->SetRemote(SdpType::kOffer,
                              ThroughPort(caller.peer->LocalSdp(), forwarder.callee_facing_port(), &caller_port))
                  .ok());
  ASSERT_NE(caller_port, 0);
  auto answer = callee.peer->CreateAnswer();
  ASSERT_TRUE(answer.first.ok());
  ASSERT_TRUE(callee.peer->SetLocal(SdpType::kAnswer, answer.second).ok());
  callee.peer->WaitForLocalCandidates();
  ASSERT_TRUE(caller.peer
                  ->SetRemote(SdpType::kAnswer,
                              ThroughPort(callee.peer->LocalSdp(), forwarder.caller_facing_port(), &callee_port))
                  .ok());
  ASSERT_NE(callee_port, 0);
  forwarder.Start(caller_port, callee_port);
  ASSERT_TRUE(caller.peer->WaitForConnection(PeerConnectionInterface::PeerConnectionState::kConnected));
  test::PatternCamera camera(source.get(), 320, 180);
  test::ToneMicrophone microphone(caller.adm.get(), 440.0, kRate);

  // Pairing needs a packet of each with the peer's id and both senders' reports (a few seconds for audio).
  const uint32_t audio_ssrc = mic.value()->ssrc();
  const uint32_t video_ssrc = cam.value()->ssrc();
  std::vector<json> records;
  json last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (records.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    last = json::parse(callee.peer->Stats(), nullptr, false);
    if (!last.is_array()) continue;
    for (const json& s : last)
      if (s.value("type", "") == "avsync") records.push_back(s);
  }
  ASSERT_EQ(records.size(), 1u) << last.dump();
  const json& record = records[0];
  EXPECT_EQ(record.value("peerId", 0u), kPeerId) << record.dump();
  EXPECT_EQ(record.value("audioSsrc", 0u), audio_ssrc) << record.dump();
  EXPECT_EQ(record.value("videoSsrc", 0u), video_ssrc) << record.dump();
  for (const char* key : {"avSyncDifference", "avExtraAudioDelayMs", "avExtraVideoDelayMs"})
    EXPECT_TRUE(record.contains(key)) << key << " " << record.dump();
  // The inbound streams name the peer too.
  int named = 0;
  for (const json& s : last)
    if (s.value("type", "") == "inbound-rtp" && s.value("remotePeerId", 0u) == kPeerId) ++named;
  EXPECT_EQ(named, 2) << last.dump();
  forwarder.Stop();
}

}  // namespace
}  // namespace av_sync_loopback_test
}  // namespace webrtc
