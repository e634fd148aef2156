/*
 * Lets a command-line test peer talk JSON lines over stdin and stdout while it runs a WebRTC
 * thread, and converts fingerprints and candidates between JSON and WebRTC types. RunJsonLines
 * alternates between the thread's messages and whatever stdin holds, so command handlers run on
 * the calling thread between message slices. Results and errors leave through Emit, one line each.
 */
#include "test/support/json_lines_peer.h"

#include <net/if.h>
#include <poll.h>
#include <unistd.h>

#include <iostream>

#include "p2p/client/basic_port_allocator.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace brisvel_test {

// dump() without an indent escapes line breaks inside strings, so an event cannot spill over into
// a second line.
void Emit(const json& event) { std::cout << event.dump() << std::endl; }

void ApplyLogFlags(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--verbose") rtc::LogMessage::LogToDebug(rtc::LS_INFO);
  }
}

void EmitError(const std::string& message) { Emit({{"event", "error"}, {"message", message}}); }

namespace {

std::vector<std::string> NonLoopbackInterfaces() {
  std::vector<std::string> names;
  struct if_nameindex* list = if_nameindex();
  if (!list) return names;
  // The array ends with an entry whose index is 0 and whose name is null, so the index is tested
  // before the name is read.
  for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
    if (std::string(i->if_name) != "lo") names.push_back(i->if_name);
  }
  if_freenameindex(list);
  return names;
}

}  // namespace

void UseLoopbackOnly(rtc::BasicNetworkManager* networks, cricket::BasicPortAllocator* allocator) {
  // The network manager leaves loopback out by default; with the other interfaces ignored as well,
  // there would be nothing to gather on.
  networks->set_allow_loopback(true);
  networks->set_network_ignore_list(NonLoopbackInterfaces());
  allocator->set_flags(cricket::PORTALLOCATOR_ENABLE_SHARED_SOCKET | cricket::PORTALLOCATOR_DISABLE_STUN);
}

void RunJsonLines(rtc::Thread* thread, const std::function<bool(const std::string& cmd, const json& line)>& on_command,
                  const std::function<void()>& idle) {
  // Holds the tail of a line whose newline has not arrived yet, across slices.
  std::string pending;
  bool running = true;
  bool eof = false;
  while (running && !eof) {
    // Takes up to 10 ms, which paces the loop, since the poll below does not wait.
    thread->ProcessMessages(10);
    struct pollfd pfd = {0, POLLIN, 0};
    while (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLHUP))) {
      char buf[4096];
      const ssize_t n = read(0, buf, sizeof(buf));
      if (n <= 0) {
        // Only the reading stops here: complete lines already in `pending` are still handled
        // below, while a last line without a newline is dropped.
        eof = true;
        break;
      }
      pending.append(buf, static_cast<size_t>(n));
    }
    size_t nl;
    // With `{"cmd":"a"}\n{"cmd":"b"}\n{"c` pending, two commands are handled and `{"c` waits for
    // more input. Once a handler returns false, the lines behind it are left unhandled.
    while (running && (nl = pending.find('\n')) != std::string::npos) {
      const std::string text = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (text.empty()) continue;
      // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends
      // in the error event.
      const json line = json::parse(text, nullptr, false);
      if (!line.is_object() || !line.contains("cmd") || !line["cmd"].is_string()) {
        EmitError("not a command");
        continue;
      }
      running = on_command(line["cmd"].get<std::string>(), line);
    }
    if (idle) idle();
  }
}

std::unique_ptr<rtc::SSLFingerprint> FingerprintFromText(const std::string& text) {
  // In "sha-256 AB:CD" the space is at 7, which gives the algorithm "sha-256" and the digest
  // "AB:CD".
  const size_t space = text.find(' ');
  if (space == std::string::npos) return nullptr;
  return rtc::SSLFingerprint::CreateUniqueFromRfc4572(text.substr(0, space), text.substr(space + 1));
}

std::vector<cricket::Candidate> CandidatesFromJson(const json& line, const std::string& ufrag,
                                                   const std::string& pwd) {
  std::vector<cricket::Candidate> candidates;
  if (!line.contains("candidates") || !line["candidates"].is_array()) return candidates;
  for (const json& c : line["candidates"]) {
    if (!c.is_object()) continue;
    cricket::Candidate candidate;
    // The defaults stand in for missing keys only: an entry with just "ip" and "port" becomes a
    // UDP host candidate of component 1 with priority 0.
    candidate.set_component(c.value("component", 1));
    candidate.set_protocol(c.value("protocol", "udp"));
    candidate.set_address(rtc::SocketAddress(c.value("ip", ""), c.value("port", 0)));
    candidate.set_priority(c.value("priority", 0u));
    candidate.set_foundation(c.value("foundation", "1"));
    candidate.set_type(c.value("type", "host"));
    candidate.set_username(ufrag);
    candidate.set_password(pwd);
    candidates.push_back(candidate);
  }
  return candidates;
}

void AppendLoopbackCandidate(const cricket::Candidate& c, json* list) {
  if (c.address().family() != AF_INET || !c.address().IsLoopbackIP()) return;
  list->push_back({{"foundation", c.foundation()},
                   {"component", c.component()},
                   {"protocol", c.protocol()},
                   {"priority", c.priority()},
                   {"ip", c.address().ipaddr().ToString()},
                   {"port", c.address().port()},
                   {"type", c.type()}});
}

}  // namespace brisvel_test
