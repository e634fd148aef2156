// Reads a local offer (SDP) on standard input and writes the answer that the client's remote SDP builds for a
// send transport: Opus, VP8 with its RTX codec, the data channel. The Node interop test hands the answer to
// the browser that made the offer.
//
// With `--h264 PROFILE_LEVEL_ID ASYMMETRY` the video answer comes from the capability logic instead: the
// offer's capabilities are matched against a router offering H.264 with that profile-level-id (and
// level-asymmetry-allowed 0/1) plus RTX, and the answer carries the router's parameters. The profile-level-id
// the local sending parameters got from the match goes to standard error as "local-profile-level-id=…".
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "sdpcodec/sdpcodec.h"
#include "src/ortc.h"
#include "src/sdp/RemoteSdp.h"
#include "src/sdp/Utils.h"

using nlohmann::json;

namespace {

// Builds the answer's codec list for one section: the first Opus or VP8 entry under the payload
// type the offer gave it, then the RTX entry that repairs it. A section with neither yields an
// empty array.
json ServerCodecs(const json& section) {
  const std::string kind = section["type"];
  const json fb = json::parse(R"([{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"},
      {"type": "transport-cc", "parameter": ""}])");
  json codecs = json::array();
  // Stays -1 when no codec matched, which skips the RTX search below.
  int media = -1;
  for (const json& rtp : section["rtp"]) {
    const std::string name = rtp["codec"];
    if ((kind == "audio" && name == "opus") || (kind == "video" && name == "VP8")) {
      media = rtp["payload"];
      json codec = {{"mimeType", kind + "/" + name}, {"payloadType", media}, {"clockRate", rtp["rate"]},
                    {"parameters", json::object()}, {"rtcpFeedback", kind == "video" ? fb : json::array()}};
      if (kind == "audio") {
        codec["channels"] = 2;
        codec["parameters"] = {{"minptime", 10}, {"useinbandfec", 1}};
      }
      codecs.push_back(codec);
      break;
    }
  }
  if (kind == "video" && media >= 0 && section.contains("fmtp")) {
    for (const json& fmtp : section["fmtp"]) {
      // The whole config string must match. With VP8 at 96, a line of payload 97 and config
      // "apt=96" yields an RTX codec with payload type 97 and apt 96; a config with further
      // parameters is passed over.
      if (fmtp["config"] == "apt=" + std::to_string(media)) {
        codecs.push_back({{"mimeType", "video/rtx"}, {"payloadType", fmtp["payload"]}, {"clockRate", 90000},
                          {"parameters", {{"apt", media}}}, {"rtcpFeedback", json::array()}});
        break;
      }
    }
  }
  return codecs;
}

// The router numbers its codecs 100 to 102 on its own, whatever the offer uses. The RTX entry's
// apt must stay equal to the H.264 entry's preferredPayloadType, 101.
json RouterCapabilities(const std::string& profileLevelId, int asymmetry) {
  const json fb = json::parse(R"([{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"},
      {"type": "goog-remb", "parameter": ""}])");
  json caps = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
  caps["codecs"].push_back({{"kind", "audio"}, {"mimeType", "audio/opus"}, {"preferredPayloadType", 100},
                            {"clockRate", 48000}, {"channels", 2}, {"parameters", json::object()},
                            {"rtcpFeedback", json::array()}});
  caps["codecs"].push_back({{"kind", "video"}, {"mimeType", "video/H264"}, {"preferredPayloadType", 101},
                            {"clockRate", 90000},
                            {"parameters", {{"packetization-mode", 1}, {"profile-level-id", profileLevelId},
                                            {"level-asymmetry-allowed", asymmetry}}},
                            {"rtcpFeedback", fb}});
  caps["codecs"].push_back({{"kind", "video"}, {"mimeType", "video/rtx"}, {"preferredPayloadType", 102},
                            {"clockRate", 90000}, {"parameters", {{"apt", 101}}}, {"rtcpFeedback", json::array()}});
  return caps;
}

}  // namespace

// Exit codes: 0 when the answer was written, 1 when the offer has no media or a section is
// refused, 2 when no video codec matched the router. Any argument count other than three after the
// program name selects the plain mode.
int main(int argc, char** argv) {
  const bool h264 = argc == 4 && std::string(argv[1]) == "--h264";
  std::stringstream in;
  in << std::cin.rdbuf();
  const json offer = sdpcodec::parse(in.str());
  if (!offer.contains("media")) return 1;
  const json ice = {{"usernameFragment", "srvufrag0000000"}, {"password", "srvpassword0000000000000"},
                    {"iceLite", true}};
  const json candidates = json::parse(R"([{"foundation": "udpcandidate", "ip": "127.0.0.1", "port": 9,
      "priority": 1076302079, "protocol": "udp", "type": "host"}])");
  std::string fp;
  // 32 pairs joined by 31 colons, the 95 characters of a SHA-256 fingerprint.
  for (int i = 0; i < 32; ++i) fp += (i ? ":" : "") + std::string("AB");
  const json dtls = {{"role", "server"}, {"fingerprints", {{{"algorithm", "sha-256"}, {"value", fp}}}}};
  const json sctp = {{"port", 5000}, {"OS", 1024}, {"MIS", 1024}, {"maxMessageSize", 262144}};
  sfuclient::Sdp::RemoteSdp remote(ice, candidates, dtls, sctp, json());
  // Stays null in plain mode; only the H.264 branches read it.
  json extended;
  if (h264) {
    json local = sfuclient::Sdp::Utils::extractRtpCapabilities(offer);
    json router = RouterCapabilities(argv[2], std::atoi(argv[3]));
    extended = sfuclient::ortc::getExtendedRtpCapabilities(local, router);
    const json sending = sfuclient::ortc::getSendingRtpParameters("video", extended, "");
    // Checked before codecs[0] is read and before anything reaches standard output.
    if (sending["codecs"].empty()) return 2;
    // Goes to standard error so that standard output holds nothing but the SDP. A codec without
    // the parameter prints an empty value.
    std::cerr << "local-profile-level-id="
              << sending["codecs"][0]["parameters"].value("profile-level-id", std::string()) << "\n";
  }
  // Sections are added in the offer's order, since an SDP answer must list its media sections in
  // the same order as the offer.
  for (const json& section : offer["media"]) {
    // Handled apart because ServerCodecs reads the "rtp" list, which belongs to audio and video
    // sections.
    if (section["type"] == "application") {
      if (!remote.SendSctpAssociation(section)) return 1;
      continue;
    }
    json offerParams = {{"codecs", json::array()}};
    json answerParams = {{"codecs", ServerCodecs(section)}, {"headerExtensions", json::array()}};
    // Replaces the VP8 answer for video only; audio keeps the Opus entry from ServerCodecs in both
    // modes.
    if (h264 && section["type"] == "video") {
      answerParams = sfuclient::ortc::getSendingRemoteRtpParameters("video", extended, "");
      // Emptied so that the loop below is the one source of extensions in either mode.
      answerParams["headerExtensions"] = json::array();
    }
    // Echoes every extension of the offer under the id the offer gave it. A section without any
    // gives an empty list.
    for (const json& ext : section.value("ext", json::array())) {
      answerParams["headerExtensions"].push_back({{"uri", ext["uri"]}, {"id", ext["value"]}});
    }
    if (!remote.Send(section, "", offerParams, answerParams)) return 1;
  }
  std::cout << remote.GetSdp();
  return 0;
}
