// What our command-line test peers share: JSON lines on stdin and stdout, loopback-only networking, and
// the candidate and fingerprint forms the Node suites exchange. A candidate is
// {"foundation":..,"component":1,"protocol":"udp","priority":N,"ip":..,"port":N,"type":"host"}.
#ifndef TEST_SUPPORT_JSON_LINES_PEER_H_
#define TEST_SUPPORT_JSON_LINES_PEER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/candidate.h"
#include "rtc_base/ssl_fingerprint.h"

namespace rtc {
class BasicNetworkManager;
class Thread;
}  // namespace rtc
namespace cricket {
class BasicPortAllocator;
}  // namespace cricket

namespace brisvel_test {

using nlohmann::json;

// One event per line, flushed, so the driving test sees it at once.
void Emit(const json& event);
void EmitError(const std::string& message);

// Every interface but loopback is ignored and STUN is off, so no check leaves the machine.
void UseLoopbackOnly(rtc::BasicNetworkManager* networks, cricket::BasicPortAllocator* allocator);

// Runs the thread's messages and hands every stdin line of the form {"cmd":"..",...} to `on_command` until it
// returns false or stdin ends; other lines get an error event. `idle`, when set, runs between slices.
void RunJsonLines(rtc::Thread* thread, const std::function<bool(const std::string& cmd, const json& line)>& on_command,
                  const std::function<void()>& idle = nullptr);

// The tools' main: "--verbose" logs at info level; then the peer's Start() and Run(). Exit 1 when it cannot start.
void ApplyLogFlags(int argc, char** argv);
template <class Peer>
int PeerMain(int argc, char** argv) {
  ApplyLogFlags(argc, argv);
  Peer peer;
  if (!peer.Start()) return 1;
  peer.Run();
  return 0;
}

// "sha-256 AB:CD:.." as SDP writes it; null when it does not parse.
std::unique_ptr<rtc::SSLFingerprint> FingerprintFromText(const std::string& text);

// The line's "candidates" (non-objects skipped), carrying the peer's ICE credentials.
std::vector<cricket::Candidate> CandidatesFromJson(const json& line, const std::string& ufrag,
                                                   const std::string& pwd);
// Appends loopback IPv4 candidates only: the peers are told of nothing else.
void AppendLoopbackCandidate(const cricket::Candidate& candidate, json* list);

}  // namespace brisvel_test

#endif  // TEST_SUPPORT_JSON_LINES_PEER_H_
