/*
 * Turns a session description into SDP text and back, and does the same for single ICE candidates.
 * SdpSerialize writes the session lines and then one section per content, with the candidates
 * found at the same index. Reading goes through SdpParser, which splits the text into lines, reads
 * the session part and collects each section in a PendingSection, because streams and simulcast
 * can only be put together after the section's last line. Parse then moves the sections into the
 * description and adds the candidates. A failed read reports through SdpParseError.
 */
#include "pc/webrtc_sdp.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/candidate.h"
#include "api/jsep_ice_candidate.h"
#include "api/jsep_session_description.h"
#include "pc/session_description.h"
#include "pc/srtp_filter.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/string_utils.h"
#include "rtc_base/string_to_number.h"

namespace webrtc {

using cricket::AudioCodec;
using cricket::Candidate;
using cricket::ContentInfo;
using cricket::MediaContentDescription;
using cricket::SessionDescription;
using cricket::StreamParams;
using cricket::TransportDescription;
using cricket::TransportInfo;
using cricket::VideoCodec;

namespace {

const char kLineBreak[] = "\r\n";
// RTP carries the payload type in seven bits, hence 0 to 127.
constexpr int kMaxPayloadType = 127;
// Port 9 is the discard service, which an m= line carries while no real address is known.
constexpr int kDiscardPort = 9;
// Upper bounds that keep hostile input from turning into huge allocations or absurd configurations.
constexpr size_t kMaxSdpLength = 1 << 20;
// Applies to the optional third part of an rtpmap: opus/48000/2 passes, while a count of 0 or 25
// fails the parse.
constexpr int kMaxChannels = 24;
// 268435456 still fits an int, which the max-message-size branch relies on when it casts its
// clamped 64-bit value.
constexpr int kMaxSctpMessageSize = 256 * 1024 * 1024;

// Prefers the numeric IP and falls back to the hostname, so a candidate address given as a name is
// written as that name. An address with neither gives an empty string, which WriteMediaSection
// tests for.
std::string HostText(const rtc::SocketAddress& address) {
  if (!address.ipaddr().IsNil()) return address.ipaddr().ToString();
  return address.hostname();
}

std::string AddrType(const rtc::SocketAddress& address) {
  return address.family() == AF_INET6 ? "IP6" : "IP4";
}

// ---------------------------------------------------------------------------------------------------------
// Writing.

void AddLine(const std::string& line, std::string* out) {
  // Callers pass the text without its ending; a line break inside it would start a new SDP line.
  out->append(line);
  out->append(kLineBreak);
}

// Serves the m= line with a space and the rid pt= list with a comma: 96 and 97 with ',' give
// "96,97". An empty list gives an empty string, and the m= line then ends after its protocol.
std::string JoinInts(const std::vector<int>& values, char delimiter) {
  std::string s;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) s += delimiter;
    s += std::to_string(values[i]);
  }
  return s;
}

// Joins the parameters with ';' in the map's order. An empty key holds a bare value, such as
// "0-15" for telephone-event, which is written without '=', the way ParseFmtp stores it. An empty
// result means that the codec gets no a=fmtp line.
std::string SerializeFmtpParams(const cricket::CodecParameterMap& params) {
  std::string s;
  for (const auto& [key, value] : params) {
    // ptime and maxptime travel as their own attributes.
    if (key == cricket::kCodecParamPTime || key == cricket::kCodecParamMaxPTime) continue;
    // Tests the text rather than an index, since a skipped ptime in first place would otherwise
    // leave a leading ';'.
    if (!s.empty()) s += ";";
    s += key.empty() ? value : key + "=" + value;
  }
  return s;
}

// Writes the lines of one codec: rtpmap, one rtcp-fb line per feedback parameter, then fmtp. Video
// passes 0 channels, so the suffix appears only for audio with two or more: "opus/48000/2". Mono
// leaves it out because ParseRtpmap takes 1 as the default.
void WriteCodec(const cricket::Codec& codec, int channels, std::string* out) {
  // A payload type the m= line listed without an rtpmap stays without one.
  if (!codec.name.empty()) {
    std::string rtpmap =
        "a=rtpmap:" + std::to_string(codec.id) + " " + codec.name + "/" + std::to_string(codec.clockrate);
    if (channels > 1) rtpmap += "/" + std::to_string(channels);
    AddLine(rtpmap, out);
  }
  for (const auto& fb : codec.feedback_params.params()) {
    std::string line = "a=rtcp-fb:" + std::to_string(codec.id) + " " + fb.id();
    if (!fb.param().empty()) line += " " + fb.param();
    AddLine(line, out);
  }
  std::string fmtp = SerializeFmtpParams(codec.params);
  if (!fmtp.empty()) AddLine("a=fmtp:" + std::to_string(codec.id) + " " + fmtp, out);
}

// Separates layers with ';' and the alternatives within a layer with ',', and marks a paused rid
// with '~'. A layer a followed by a layer with b and a paused c gives "a;b,~c", the form
// ParseSimulcastList reads.
std::string SimulcastListToString(const cricket::SimulcastLayerList& list) {
  std::string s;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) s += ";";
    const auto& alternatives = list[i];
    for (size_t j = 0; j < alternatives.size(); ++j) {
      if (j) s += ",";
      if (alternatives[j].is_paused) s += "~";
      s += alternatives[j].rid;
    }
  }
  return s;
}

// Joins the payload types and the other restrictions with ';' into one field without spaces, since
// ParseRid accepts at most three space-separated fields. Rid f with types 96 and 97 and a maximum
// width gives "a=rid:f send pt=96,97;max-width=1280".
void WriteRid(const cricket::RidDescription& rid, std::string* out) {
  std::string line = "a=rid:" + rid.rid + (rid.direction == cricket::RidDirection::kSend ? " send" : " recv");
  std::string restrictions;
  if (!rid.payload_types.empty()) restrictions = "pt=" + JoinInts(rid.payload_types, ',');
  for (const auto& [key, value] : rid.restrictions) {
    if (!restrictions.empty()) restrictions += ";";
    restrictions += value.empty() ? key : key + "=" + value;
  }
  if (!restrictions.empty()) line += " " + restrictions;
  AddLine(line, out);
}

// Writes each part only when it is set, so an empty transport adds no lines. The ICE mode is not
// written here: SdpSerialize puts a=ice-lite at session level.
void WriteTransport(const TransportDescription& transport, std::string* out) {
  if (!transport.ice_ufrag.empty()) AddLine("a=ice-ufrag:" + transport.ice_ufrag, out);
  if (!transport.ice_pwd.empty()) AddLine("a=ice-pwd:" + transport.ice_pwd, out);
  if (!transport.transport_options.empty()) AddLine("a=ice-options:" + rtc::join(transport.transport_options, ' '), out);
  if (transport.identity_fingerprint) AddLine("a=fingerprint:" + transport.identity_fingerprint->ToString(), out);
  std::string role;
  // A false result means that the role has no SDP text, and a=setup is then left out.
  if (cricket::ConnectionRoleToString(transport.connection_role, &role)) AddLine("a=setup:" + role, out);
}

void WriteStreams(const MediaContentDescription& media, int msid_signaling, std::string* out) {
  // a=msid names the one sender of a section; sections with several keep them apart by a=ssrc msid only.
  if ((msid_signaling & cricket::kMsidSignalingMediaSection) && media.streams().size() == 1) {
    for (const StreamParams& stream : media.streams()) {
      // The track id (msid-appdata) is optional.
      if (stream.id.empty() && stream.stream_ids().empty()) continue;
      std::vector<std::string> ids = stream.stream_ids();
      // A track without a stream still needs the first field, and "-" fills it; FinishSection
      // drops that mark again. With streams s1 and s2 and track t the loop below writes "a=msid:s1
      // t" and "a=msid:s2 t".
      if (ids.empty()) ids.push_back("-");
      for (const auto& id : ids) AddLine("a=msid:" + id + (stream.id.empty() ? "" : " " + stream.id), out);
    }
  }
  if (media.rtcp_mux()) AddLine("a=rtcp-mux", out);
  if (media.rtcp_reduced_size()) AddLine("a=rtcp-rsize", out);
}

void WriteSsrcs(const MediaContentDescription& media, int msid_signaling, std::string* out) {
  for (const StreamParams& stream : media.streams()) {
    for (const auto& group : stream.ssrc_groups) {
      // ParseSsrcGroup refuses a group line without an SSRC, so an empty group must not be
      // written.
      if (group.ssrcs.empty()) continue;
      std::string line = "a=ssrc-group:" + group.semantics;
      for (uint32_t ssrc : group.ssrcs) line += " " + std::to_string(ssrc);
      AddLine(line, out);
    }
    for (uint32_t ssrc : stream.ssrcs) {
      std::string prefix = "a=ssrc:" + std::to_string(ssrc) + " ";
      // Always a cname line, so that every SSRC of the stream (and of its groups) is named.
      AddLine(prefix + "cname:" + stream.cname, out);
      if ((msid_signaling & cricket::kMsidSignalingSsrcAttribute) &&
          (!stream.id.empty() || !stream.stream_ids().empty())) {
        // This attribute has room for one stream id: the first, or "-" when the stream has only a
        // track id.
        std::string sid = stream.first_stream_id().empty() ? "-" : stream.first_stream_id();
        AddLine(prefix + "msid:" + sid + (stream.id.empty() ? "" : " " + stream.id), out);
      }
    }
  }
}

// Writes one section: m= and c= lines, bandwidth, candidates, transport and mid, then what belongs
// to its kind. Data and unsupported sections return early, so a line meant for those kinds as well
// has to be written above the returns. Content without a description writes nothing.
void WriteMediaSection(const ContentInfo& content, const SessionDescription& desc,
                       const JsepCandidateCollection* candidates, std::string* out) {
  const MediaContentDescription* media = content.media_description();
  if (!media) return;
  const cricket::SctpDataContentDescription* sctp = media->as_sctp();
  // The downcast is valid only because of the type test beside it; for other kinds the pointer
  // stays null and serves as a flag below.
  const auto* unsupported = media->type() == cricket::MEDIA_TYPE_UNSUPPORTED
                                ? static_cast<const cricket::UnsupportedContentDescription*>(media)
                                : nullptr;

  std::string media_type;
  std::string formats;
  std::vector<int> payload_types;
  if (const auto* audio = media->as_audio()) {
    media_type = "audio";
    for (const auto& c : audio->codecs()) payload_types.push_back(c.id);
  } else if (const auto* video = media->as_video()) {
    media_type = "video";
    for (const auto& c : video->codecs()) payload_types.push_back(c.id);
  } else if (sctp) {
    media_type = "application";
    // With sctpmap the format is the port number itself, such as 5000. Otherwise it is the fixed
    // name, and the port follows in a=sctp-port.
    formats = sctp->use_sctpmap() ? std::to_string(sctp->port()) : "webrtc-datachannel";
  } else if (unsupported) {
    media_type = unsupported->media_type();
    formats = rtc::join(unsupported->formats(), ' ');
  }
  // Keeps the order of the codec list, because SDP reads the formats of an m= line as an order of
  // preference.
  if (!sctp && !unsupported) formats = JoinInts(payload_types, ' ');

  // The m= line's port and c= come from the section's address when it has one (it came from text), else
  // from its first candidate, else the discard port on the any-address.
  rtc::SocketAddress address = media->connection_address();
  if (address.IsNil() || HostText(address).empty()) {
    address = rtc::SocketAddress("0.0.0.0", kDiscardPort);
    if (candidates) {
      for (size_t i = 0; i < candidates->count(); ++i) {
        const Candidate& c = candidates->at(i)->candidate();
        // Only a UDP candidate of component 1 can stand as the default address. When the list has
        // just TCP or RTCP candidates, the placeholder set above stays.
        if (c.component() == 1 && c.protocol() == cricket::UDP_PROTOCOL_NAME) {
          address = c.address();
          break;
        }
      }
    }
  }
  int port = address.port();
  // Only the port drops to 0; the c= line below still shows the address that was chosen.
  if (content.rejected || content.bundle_only) port = 0;
  std::string protocol = media->protocol();
  // ParseMediaLine stores the protocol it read, so these defaults serve descriptions that were
  // built in code and left it empty.
  if (protocol.empty()) protocol = sctp ? cricket::kMediaProtocolUdpDtlsSctp : cricket::kMediaProtocolDtlsSavpf;
  std::string mline = "m=" + media_type + " " + std::to_string(port) + " " + protocol;
  if (!formats.empty()) mline += " " + formats;
  AddLine(mline, out);
  AddLine("c=IN " + AddrType(address) + " " + HostText(address), out);
  // A negative bandwidth means that none was set. The value is held in bits per second: TIAS
  // writes it as it is, while AS counts kilobits, so 64000 becomes "b=AS:64" and a remainder is
  // cut off.
  if (media->bandwidth() >= 0) {
    if (media->bandwidth_type() == "TIAS")
      AddLine("b=TIAS:" + std::to_string(media->bandwidth()), out);
    else
      AddLine("b=AS:" + std::to_string(media->bandwidth() / 1000), out);
  }
  // A fixed placeholder, whatever the candidates say; ParseMediaAttribute passes over a=rtcp when
  // it reads.
  if (!sctp && !unsupported) AddLine("a=rtcp:9 IN IP4 0.0.0.0", out);

  if (candidates) {
    for (size_t i = 0; i < candidates->count(); ++i) {
      AddLine("a=" + SdpSerializeCandidate(candidates->at(i)->candidate()), out);
    }
    if (candidates->end_of_candidates()) AddLine("a=end-of-candidates", out);
  }

  // Found by content name and not by index. A content without a matching transport info gets no
  // ICE or DTLS lines.
  if (const TransportInfo* transport = desc.GetTransportInfoByName(content.name)) {
    WriteTransport(transport->description, out);
  }
  AddLine("a=mid:" + content.name, out);
  if (content.bundle_only) AddLine("a=bundle-only", out);

  if (sctp) {
    // The same flag chose the format on the m= line, and the two must agree: the sctpmap line
    // refers to the port that was given there as the format.
    if (sctp->use_sctpmap()) {
      AddLine("a=sctpmap:" + std::to_string(sctp->port()) + " webrtc-datachannel 1024", out);
    } else {
      AddLine("a=sctp-port:" + std::to_string(sctp->port()), out);
    }
    AddLine("a=max-message-size:" + std::to_string(sctp->max_message_size()), out);
    // Written only when the description says it has these attributes, so a plain data section
    // gains no extra lines.
    if (sctp->has_tmx_attributes()) {
      AddLine(std::string("a=tmx-sctp:") + (sctp->tmx_sctp() ? "1" : "0"), out);
      AddLine(std::string("a=optimize-sctp:") + (sctp->optimize_sctp() ? "1" : "0"), out);
    }
    return;
  }
  if (unsupported) {
    AddLine(std::string("a=") + RtpTransceiverDirectionToString(media->direction()), out);
    return;
  }

  for (const auto& ext : media->rtp_header_extensions()) {
    std::string line = "a=extmap:" + std::to_string(ext.id) + " ";
    // An encrypted extension has the encryption URI ahead of its own, the order in which
    // ParseExtmap reads the two.
    if (ext.encrypt) line += std::string(RtpExtension::kEncryptHeaderExtensionsUri) + " ";
    AddLine(line + ext.uri, out);
  }
  // Covers only a section that asked for this itself. One that took it from the session level is
  // marked kSession, and the session line written by SdpSerialize speaks for it.
  if (media->extmap_allow_mixed_enum() == MediaContentDescription::kMedia) AddLine("a=extmap-allow-mixed", out);

  RtpTransceiverDirection direction = media->direction();
  // SDP has no attribute for a stopped direction, so it is written as inactive.
  if (direction == RtpTransceiverDirection::kStopped) direction = RtpTransceiverDirection::kInactive;
  AddLine(std::string("a=") + RtpTransceiverDirectionToString(direction), out);
  WriteStreams(*media, desc.msid_signaling(), out);

  for (const auto& crypto : media->cryptos()) AddLine("a=crypto:" + cricket::SerializeCryptoAttribute(crypto), out);

  std::string ptime;
  std::string maxptime;
  if (const auto* audio = media->as_audio()) {
    for (const auto& codec : audio->codecs()) {
      WriteCodec(codec, static_cast<int>(codec.channels), out);
      // A section has one ptime and one maxptime line, so the first codec with a value decides.
      // SerializeFmtpParams leaves both keys out, which makes these lines the only place where
      // they are written.
      if (ptime.empty()) codec.GetParam(cricket::kCodecParamPTime, &ptime);
      if (maxptime.empty()) codec.GetParam(cricket::kCodecParamMaxPTime, &maxptime);
    }
  } else if (const auto* video = media->as_video()) {
    for (const auto& codec : video->codecs()) WriteCodec(codec, 0, out);
  }
  if (!ptime.empty()) AddLine("a=ptime:" + ptime, out);
  if (!maxptime.empty()) AddLine("a=maxptime:" + maxptime, out);
  if (media->conference_mode()) AddLine("a=x-google-flag:conference", out);

  WriteSsrcs(*media, desc.msid_signaling(), out);

  // Send rids are kept on the streams and receive rids on the media description, the split
  // FinishSection makes, so they are written from two places.
  for (const StreamParams& stream : media->streams()) {
    for (const auto& rid : stream.rids()) WriteRid(rid, out);
  }
  for (const auto& rid : media->receive_rids()) WriteRid(rid, out);
  if (media->HasSimulcast()) {
    const auto& simulcast = media->simulcast_description();
    std::string line = "a=simulcast:";
    // The send list comes first, and a space separates the two only when both exist: "send h;l
    // recv r". At least one list has to be present for the reader to accept the line.
    if (!simulcast.send_layers().empty()) line += "send " + SimulcastListToString(simulcast.send_layers());
    if (!simulcast.receive_layers().empty()) {
      if (!simulcast.send_layers().empty()) line += " ";
      line += "recv " + SimulcastListToString(simulcast.receive_layers());
    }
    AddLine(line, out);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Reading.

struct Line {
  // Counts from 1 in the text as it was received, for use in error messages.
  int number = 0;
  char type = 0;
  std::string value;
  // The whole line without its line break, copied into the error when the line is refused.
  std::string text;
};

// Writes the output only on success, so a caller's default outlives a failure. StringToNumber
// takes the whole string and keeps to the range of T: "12a" fails, and so does "70000" for a
// uint16_t.
template <typename T>
bool ToNumber(const std::string& s, T* out) {
  if (s.empty()) return false;
  auto v = rtc::StringToNumber<T>(s);
  if (!v) return false;
  *out = *v;
  return true;
}

// a=ptime and a=maxptime, and the same keys of a=fmtp (which the writer puts on those lines): 1..10000 ms.
bool IsPacketTime(const std::string& value) {
  int ms = 0;
  return ToNumber(value, &ms) && ms > 0 && ms <= 10000;
}

// The cast is needed because isalnum is undefined for negative values, which a signed char holds
// for bytes above 127.
bool IsRidChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// Bytes outside ASCII fail whatever the signedness of char: they are either negative or above
// 0x7e.
bool IsTokenChar(char c) {
  // RFC 4566 token-char: printable ASCII apart from the separators below.
  return c > 0x20 && c < 0x7f && c != '"' && c != '(' && c != ')' && c != ',' && c != '/' && c != ':' &&
         c != ';' && c != '<' && c != '>' && c != '=' && c != '?' && c != '@' && c != '[' && c != ']' &&
         c != '\\' && c != '{' && c != '}';
}

// "<stream id> [<track id>]", of a=msid and of a=ssrc msid. The writer joins the two with one space, so an id
// that holds a space (one before the stream id too) would read back as other ids.
bool ParseMsid(const std::string& value, std::string* stream_id, std::string* track_id) {
  // Without a space the position is npos, and the stream id becomes the whole value.
  const size_t space = value.find(' ');
  *stream_id = value.substr(0, space);
  *track_id = space == std::string::npos ? std::string() : value.substr(space + 1);
  // "s1 t1" gives stream s1 and track t1, and "s1" alone gives an empty track id. " s1" fails for
  // its empty stream id, and "s1 t 1" for the second space.
  return !stream_id->empty() && track_id->find(' ') == std::string::npos;
}

// What a section says about its streams before they are put together.
struct SsrcInfo {
  uint32_t ssrc = 0;
  std::string cname;
  // Comes from the SSRC's own msid line or, when that names no track, from a partner in an SSRC
  // group during FinishSection.
  std::string stream_id;
  std::string track_id;
};

struct PendingSection {
  ContentInfo content{cricket::MediaProtocolType::kRtp};
  // Made by ParseMediaLine before the section's other lines are read, since its kind decides which
  // attributes apply. Parse moves it into the content at the end.
  std::unique_ptr<MediaContentDescription> media;
  TransportDescription transport;
  bool has_mid = false;
  std::vector<int> payload_types;
  // One entry per SSRC in order of first appearance; FinishSection sorts them into streams by
  // track id.
  std::vector<SsrcInfo> ssrcs;
  std::vector<cricket::SsrcGroup> groups;
  std::vector<std::pair<std::string, std::string>> msids;  // stream id, track id
  std::vector<cricket::RidDescription> rids;
  std::vector<Candidate> candidates;
  bool end_of_candidates = false;
  // Kept aside for the end of the section, where the value is set on each of its codecs.
  std::string ptime;
  std::string maxptime;
  // Tells a section's own c= line from the session's. With neither of them FinishSection fails.
  bool has_connection = false;
  // A single crypto line in the section replaces the whole session-level list, as a single extmap
  // line does with the session's extensions.
  bool has_crypto = false;
  bool has_extmap_line = false;
  std::set<int> extmap_ids;
  // The c= line has no port, so the connection address takes it from here, whether the address is
  // the section's own or the session's.
  int mline_port = 0;
};

// Reads one text. Lines, mids and sections pile up in the members, and desc_ is moved out near the
// end of Parse, so each text needs a new instance. The bool methods return false on failure; apart
// from ParseSimulcastList, they have recorded the reason by then, and callers just pass the false
// on.
class SdpParser {
 public:
  explicit SdpParser(SdpParseError* error) : error_(error) {}

  bool Parse(const std::string& message, JsepSessionDescription* jdesc);

 private:
  // Returns false in all cases, so that a caller can fail and return in one statement. The error
  // pointer may be null, and then only the result tells of the failure.
  bool Fail(const Line& line, const std::string& why) {
    if (error_) {
      error_->line = line.text;
      error_->description = "Line " + std::to_string(line.number) + ": " + why;
    }
    return false;
  }
  // For failures that no single line shows, such as an absent line. The line text is cleared so
  // that it does not keep an earlier value.
  bool FailMissing(const std::string& why) {
    if (error_) {
      error_->line.clear();
      error_->description = why;
    }
    return false;
  }

  bool SplitLines(const std::string& message);
  bool ParseSessionLines(size_t* index);
  bool ParseSessionAttribute(const Line& line);
  bool ParseMediaLine(const Line& line, PendingSection* section);
  bool ParseMediaAttribute(const Line& line, PendingSection* section);
  bool ParseTransportAttribute(const Line& line, const std::string& name, const std::string& value,
                               TransportDescription* transport, bool* handled);
  bool ParseConnection(const Line& line, int port, rtc::SocketAddress* address);
  bool ParseRtpmap(const Line& line, const std::string& value, PendingSection* section);
  bool ParseFmtp(const Line& line, const std::string& value, PendingSection* section);
  bool ParseRtcpFb(const Line& line, const std::string& value, PendingSection* section);
  bool ParseExtmap(const Line& line, const std::string& value, RtpExtension* ext);
  bool ParseSsrc(const Line& line, const std::string& value, PendingSection* section);
  bool ParseSsrcGroup(const Line& line, const std::string& value, PendingSection* section);
  bool ParseRid(const Line& line, const std::string& value, PendingSection* section);
  bool ParseSimulcast(const Line& line, const std::string& value, PendingSection* section);
  bool ParseSimulcastList(const std::string& text, cricket::SimulcastLayerList* list);
  bool FinishSection(PendingSection* section);

  // Edits a copy of the codec list and sets it back on the description; sections without codecs
  // are left alone. The callback sees the common Codec base, so it cannot reach the channel count
  // of an audio codec.
  template <typename F>
  void ForEachCodec(PendingSection* section, F f) {
    if (auto* audio = section->media->as_audio()) {
      auto codecs = audio->codecs();
      for (auto& c : codecs) f(c);
      audio->set_codecs(codecs);
    } else if (auto* video = section->media->as_video()) {
      auto codecs = video->codecs();
      for (auto& c : codecs) f(c);
      video->set_codecs(codecs);
    }
  }

  SdpParseError* error_;
  std::vector<Line> lines_;
  std::string session_id_;
  std::string session_version_;
  std::unique_ptr<SessionDescription> desc_ = std::make_unique<SessionDescription>();
  // Session-level defaults for every media section.
  TransportDescription session_transport_;
  std::vector<RtpExtension> session_extmaps_;
  std::vector<cricket::CryptoParams> session_cryptos_;
  rtc::SocketAddress session_connection_;
  bool has_session_connection_ = false;
  bool session_extmap_allow_mixed_ = false;
  bool msid_semantic_ = false;
  // This flag and the next hold for the whole text: one such line in one section sets them, and
  // the writer later chooses its msid forms from the result.
  bool saw_media_msid_ = false;
  bool saw_ssrc_msid_ = false;
  // Holds the names read from a=mid and those made up by FinishSection. It catches duplicates
  // across sections and lets Parse test the names in a=group.
  std::set<std::string> mids_;
  // Only finished sections are in here, so while one is being finished the size is its index.
  std::vector<PendingSection> sections_;
};

// Cuts the text into numbered lines and tests their form. Both a bare line feed and CR LF end a
// line, because one trailing CR is removed. Only the letter and the '=' are looked at here; what a
// type means is left to the later steps.
bool SdpParser::SplitLines(const std::string& message) {
  if (message.size() > kMaxSdpLength) return FailMissing("SDP is longer than " + std::to_string(kMaxSdpLength) + " bytes");
  size_t pos = 0;
  int number = 0;
  while (pos < message.size()) {
    size_t end = message.find('\n', pos);
    // The last line may lack its line break and then runs to the end of the text.
    std::string text = message.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? message.size() : end + 1;
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // A final empty line (text ending in a line break) is fine; empty lines elsewhere are not.
    if (text.empty()) {
      // The position has already moved past this line, so being at the end means that the empty
      // line was the last one. Text that ends in two line breaks is accepted that way.
      if (pos >= message.size()) break;
      Line line;
      line.number = number;
      return Fail(line, "Empty line");
    }
    Line line;
    line.number = number;
    line.text = text;
    // SDP text has no control characters besides the line ends; a NUL or escape inside a value would reach
    // ids and logs.
    if (std::any_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; }))
      return Fail(line, "Control character in line");
    // The value itself may be empty: "s=" passes, while a lone "s" does not.
    if (text.size() < 2 || text[1] != '=' || !isalpha(static_cast<unsigned char>(text[0])))
      return Fail(line, "Expected a line of the form <type>=<value>");
    line.type = text[0];
    line.value = text.substr(2);
    lines_.push_back(std::move(line));
  }
  return true;
}

// Reads the address of a c= line and joins it with the caller's port: the m= port for a section,
// or 0 for the session line, whose port FinishSection sets for each section that uses it.
bool SdpParser::ParseConnection(const Line& line, int port, rtc::SocketAddress* address) {
  std::vector<std::string> fields;
  rtc::split(line.value, ' ', &fields);
  if (fields.size() != 3 || fields[0] != "IN" || (fields[1] != "IP4" && fields[1] != "IP6"))
    return Fail(line, "Invalid c= line, expected \"IN IP4|IP6 <address>\"");
  // A multicast TTL ("/127") is not ours to use.
  std::string host = fields[2].substr(0, fields[2].find('/'));
  rtc::IPAddress ip;
  if (!rtc::IPFromString(host, &ip)) return Fail(line, "Invalid connection address: " + host);
  // Both sides are compared as "is IPv4", so an IPv6 address after IP4 fails, and so does an IPv4
  // address after IP6.
  if ((fields[1] == "IP4") != (ip.family() == AF_INET)) return Fail(line, "Address does not match its type " + fields[1]);
  *address = rtc::SocketAddress(ip, port);
  return true;
}

// Reads up to the first m= line and hands back its index, or the number of lines when there is
// none. The v=, o= and s= lines must come first and in that order. The rest may come in any order,
// with a t= line somewhere among them.
bool SdpParser::ParseSessionLines(size_t* index) {
  size_t i = 0;
  // Only looks at the current line and does not step over it, because the caller still needs its
  // value. Running out of lines is reported apart from meeting a different type.
  auto expect = [&](char type, const char* what) {
    if (i >= lines_.size()) return FailMissing(std::string("Missing mandatory line ") + type + "= (" + what + ")");
    if (lines_[i].type != type)
      return Fail(lines_[i], std::string("Expected line ") + type + "= (" + what + ")");
    return true;
  };
  if (!expect('v', "version")) return false;
  if (lines_[i].value != "0") return Fail(lines_[i], "Unsupported SDP version: " + lines_[i].value);
  ++i;
  if (!expect('o', "origin")) return false;
  {
    std::vector<std::string> fields;
    rtc::split(lines_[i].value, ' ', &fields);
    // Of the six fields only the second and third are kept: "- 123 2 IN IP4" and an address give
    // session id 123 and version 2.
    if (fields.size() != 6) return Fail(lines_[i], "Invalid o= line, expected 6 fields");
    session_id_ = fields[1];
    session_version_ = fields[2];
  }
  ++i;
  if (!expect('s', "session name")) return false;
  ++i;
  bool has_timing = false;
  for (; i < lines_.size() && lines_[i].type != 'm'; ++i) {
    const Line& line = lines_[i];
    switch (line.type) {
      case 't':
        has_timing = true;
        break;
      case 'c':
        if (!ParseConnection(line, 0, &session_connection_)) return false;
        has_session_connection_ = true;
        break;
      case 'a':
        if (!ParseSessionAttribute(line)) return false;
        break;
      // Valid SDP lines that have no use here are passed over, while a letter that SDP does not
      // define at this level fails the parse.
      case 'i':
      case 'u':
      case 'e':
      case 'p':
      case 'b':
      case 'r':
      case 'z':
      case 'k':
        break;
      default:
        return Fail(line, std::string("Unknown session line type ") + line.type + "=");
    }
  }
  if (!has_timing) return FailMissing("Missing mandatory line t= (timing)");
  *index = i;
  return true;
}

// Cuts at the first colon, so later ones stay in the value, as in a fingerprint's digest. Without
// a colon the whole text is the name and the result is false. Attribute callers ignore that, since
// flags such as rtcp-mux have no value, but the b= line needs its colon.
bool SplitAttribute(const std::string& value, std::string* name, std::string* rest) {
  size_t colon = value.find(':');
  if (colon == std::string::npos) {
    *name = value;
    rest->clear();
    return false;
  }
  *name = value.substr(0, colon);
  *rest = value.substr(colon + 1);
  return true;
}

// Serves both levels, with the session's transport or a section's as the target. A false result
// means a bad value. A name that is not a transport attribute gives true with handled set to
// false, and the caller goes on to test it against its own names.
bool SdpParser::ParseTransportAttribute(const Line& line, const std::string& name, const std::string& value,
                                        TransportDescription* transport, bool* handled) {
  *handled = true;
  if (name == "ice-ufrag") {
    if (value.empty()) return Fail(line, "Empty ice-ufrag");
    transport->ice_ufrag = value;
  } else if (name == "ice-pwd") {
    if (value.empty()) return Fail(line, "Empty ice-pwd");
    transport->ice_pwd = value;
  } else if (name == "ice-options") {
    // A section starts with a copy of the session's transport, so its own options have to replace
    // the inherited ones and not add to them.
    transport->transport_options.clear();
    rtc::tokenize(value, ' ', &transport->transport_options);
  } else if (name == "ice-lite") {
    transport->ice_mode = cricket::ICEMODE_LITE;
  } else if (name == "fingerprint") {
    std::string algorithm;
    std::string digest;
    if (!rtc::tokenize_first(value, ' ', &algorithm, &digest)) return Fail(line, "Invalid fingerprint");
    // The algorithm name is lowered first, so "SHA-256" and "sha-256" are treated alike.
    auto fingerprint = rtc::SSLFingerprint::CreateUniqueFromRfc4572(rtc::ToLower(algorithm), digest);
    if (!fingerprint) return Fail(line, "Failed to create fingerprint from the digest");
    transport->identity_fingerprint = std::move(fingerprint);
  } else if (name == "setup") {
    if (!cricket::StringToConnectionRole(value, &transport->connection_role))
      return Fail(line, "Invalid setup role: " + value);
  } else {
    *handled = false;
  }
  return true;
}

bool SdpParser::ParseSessionAttribute(const Line& line) {
  std::string name;
  std::string value;
  SplitAttribute(line.value, &name, &value);
  bool handled = false;
  if (!ParseTransportAttribute(line, name, value, &session_transport_, &handled)) return false;
  if (handled) return true;
  if (name == "group") {
    std::vector<std::string> fields;
    rtc::tokenize(value, ' ', &fields);
    if (fields.empty()) return Fail(line, "Invalid group: no semantics");
    // The mids named here belong to sections that have not been read yet, so Parse compares them
    // after the last section.
    cricket::ContentGroup group(fields[0]);
    for (size_t i = 1; i < fields.size(); ++i) group.AddContentName(fields[i]);
    desc_->AddGroup(group);
  } else if (name == "msid-semantic") {
    std::vector<std::string> fields;
    // The usual form "msid-semantic: WMS" has a space after the colon, which tokenize skips.
    // Stream ids that follow are not kept, because SdpSerialize collects them from the streams.
    rtc::tokenize(value, ' ', &fields);
    if (!fields.empty() && fields[0] == "WMS") msid_semantic_ = true;
  } else if (name == "extmap-allow-mixed") {
    session_extmap_allow_mixed_ = true;
  } else if (name == "extmap") {
    RtpExtension ext;
    if (!ParseExtmap(line, value, &ext)) return false;
    // The id is what marks an extension inside RTP packets, so one id cannot stand for two URIs.
    for (const auto& e : session_extmaps_) {
      if (e.id == ext.id) return Fail(line, "Duplicate extmap id: " + std::to_string(ext.id));
    }
    session_extmaps_.push_back(ext);
  } else if (name == "crypto") {
    cricket::CryptoParams crypto;
    std::string why;
    if (!cricket::ParseCryptoAttribute(value, &crypto, &why)) return Fail(line, "Invalid crypto: " + why);
    // An answer refers to the chosen crypto line by its tag, so tags must be unique within a list.
    for (const auto& c : session_cryptos_) {
      if (c.tag == crypto.tag) return Fail(line, "Duplicate crypto tag: " + std::to_string(crypto.tag));
    }
    session_cryptos_.push_back(crypto);
  }
  // Anything else at session level does not concern us.
  return true;
}

// Reads an id and a URI, or an id, the encryption URI and the URI it covers. In the second case
// the inner URI is stored and the encrypt flag is set. Extra fields at the end are ignored.
bool SdpParser::ParseExtmap(const Line& line, const std::string& value, RtpExtension* ext) {
  std::vector<std::string> fields;
  rtc::tokenize(value, ' ', &fields);
  if (fields.size() < 2) return Fail(line, "Invalid extmap, expected \"<id> <uri>\"");
  // The id may carry a direction: "3/sendonly" gives 3, and the direction is dropped.
  std::string id_text = fields[0].substr(0, fields[0].find('/'));
  int id = 0;
  if (!ToNumber(id_text, &id) || id < RtpExtension::kMinId || id > RtpExtension::kMaxId)
    return Fail(line, "Invalid extmap id: " + fields[0]);
  std::string uri = fields[1];
  bool encrypt = false;
  if (uri == RtpExtension::kEncryptHeaderExtensionsUri) {
    if (fields.size() < 3) return Fail(line, "Encrypted extmap without the URI it encrypts");
    uri = fields[2];
    encrypt = true;
  }
  *ext = RtpExtension(uri, id, encrypt);
  return true;
}

// Chooses the kind of section from the media type and protocol and creates its description, which
// the attribute lines then fill in. Audio or video needs an RTP protocol and application an SCTP
// one. Other combinations are kept as unsupported with their formats, so that the writer can
// repeat them.
bool SdpParser::ParseMediaLine(const Line& line, PendingSection* section) {
  std::vector<std::string> fields;
  rtc::split(line.value, ' ', &fields);
  if (fields.size() < 3 || std::any_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); }))
    return Fail(line, "Invalid m= line, expected \"<media> <port> <proto> <fmt> ...\"");
  const std::string& media_type = fields[0];
  // A port count after a slash is dropped: "5004/2" gives 5004.
  std::string port_text = fields[1].substr(0, fields[1].find('/'));
  int port = 0;
  if (!ToNumber(port_text, &port) || port < 0 || port > 65535) return Fail(line, "Invalid port: " + fields[1]);
  section->mline_port = port;
  const std::string& protocol = fields[2];
  std::vector<std::string> formats(fields.begin() + 3, fields.end());

  bool rtp = cricket::IsRtpProtocol(protocol) && (media_type == "audio" || media_type == "video");
  if (rtp) {
    std::set<int> seen;
    for (const auto& f : formats) {
      int pt = 0;
      if (!ToNumber(f, &pt) || pt < 0 || pt > kMaxPayloadType) return Fail(line, "Invalid payload type: " + f);
      // Attribute lines find their codec by payload type, so a repeated type would make them
      // ambiguous.
      if (!seen.insert(pt).second) return Fail(line, "Duplicate payload type: " + f);
      section->payload_types.push_back(pt);
    }
    if (media_type == "audio") {
      auto audio = std::make_unique<cricket::AudioContentDescription>();
      for (int pt : section->payload_types) {
        // The name stays empty until an rtpmap fills it in. Since each codec exists from the m=
        // line on, rtpmap, fmtp and rtcp-fb lines may follow in any order.
        AudioCodec codec(pt, "", 0, 0, 1);
        // Static payload types need no rtpmap (RFC 3551).
        if (pt == 0) codec = AudioCodec(0, cricket::kPcmuCodecName, 8000, 0, 1);
        if (pt == 8) codec = AudioCodec(8, cricket::kPcmaCodecName, 8000, 0, 1);
        // G722 samples at 16 kHz, but RFC 3551 sets its RTP clock rate to 8000, so this value has
        // to stay.
        if (pt == 9) codec = AudioCodec(9, cricket::kG722CodecName, 8000, 0, 1);
        if (pt == 13) codec = AudioCodec(13, cricket::kCnCodecName, 8000, 0, 1);
        audio->AddCodec(codec);
      }
      section->media = std::move(audio);
    } else {
      auto video = std::make_unique<cricket::VideoContentDescription>();
      // No video payload type gets default values, so without an rtpmap the codec remains
      // nameless.
      for (int pt : section->payload_types) video->AddCodec(VideoCodec(pt, ""));
      section->media = std::move(video);
    }
    section->content.type = cricket::MediaProtocolType::kRtp;
  } else if (media_type == "application" && cricket::IsSctpProtocol(protocol)) {
    auto sctp = std::make_unique<cricket::SctpDataContentDescription>();
    if (formats.size() != 1) return Fail(line, "Expected one format in an SCTP m= line");
    if (formats[0] == "webrtc-datachannel") {
      sctp->set_use_sctpmap(false);
    } else {
      int sctp_port = 0;
      // A format other than the fixed name has to be the port of the older sctpmap form.
      if (!ToNumber(formats[0], &sctp_port) || sctp_port <= 0 || sctp_port > 65535)
        return Fail(line, "Invalid SCTP port: " + formats[0]);
      sctp->set_use_sctpmap(true);
      sctp->set_port(sctp_port);
    }
    section->media = std::move(sctp);
    section->content.type = cricket::MediaProtocolType::kSctp;
  } else {
    auto unsupported = std::make_unique<cricket::UnsupportedContentDescription>(media_type);
    unsupported->set_formats(formats);
    section->media = std::move(unsupported);
    section->content.type = cricket::MediaProtocolType::kOther;
  }
  section->media->set_protocol(protocol);
  section->content.rejected = port == 0;
  return true;
}

// Sets name, clock rate and channels of the codec with this payload type: "111 opus/48000/2" gives
// opus, 48000 and 2. The line is tested in full before the type is looked up, so a malformed
// rtpmap fails even for a type that the m= line does not list.
bool SdpParser::ParseRtpmap(const Line& line, const std::string& value, PendingSection* section) {
  std::string pt_text;
  std::string encoding;
  if (!rtc::tokenize_first(value, ' ', &pt_text, &encoding)) return Fail(line, "Invalid rtpmap");
  int pt = 0;
  if (!ToNumber(pt_text, &pt) || pt < 0 || pt > kMaxPayloadType) return Fail(line, "Invalid payload type: " + pt_text);
  std::vector<std::string> parts;
  rtc::split(encoding, '/', &parts);
  if (parts.size() < 2 || parts.size() > 3 || parts[0].empty()) return Fail(line, "Invalid rtpmap encoding: " + encoding);
  int clockrate = 0;
  if (!ToNumber(parts[1], &clockrate) || clockrate <= 0) return Fail(line, "Invalid clock rate: " + parts[1]);
  // Stays 1 when the encoding has no third part.
  int channels = 1;
  if (parts.size() == 3 && (!ToNumber(parts[2], &channels) || channels < 1 || channels > kMaxChannels))
    return Fail(line, "Invalid channel count: " + parts[2]);
  // An rtpmap for a payload type the m= line does not list is ignored.
  if (std::find(section->payload_types.begin(), section->payload_types.end(), pt) == section->payload_types.end())
    return true;
  // Also replaces the values ParseMediaLine gave to a static type, so an explicit rtpmap wins over
  // them.
  ForEachCodec(section, [&](cricket::Codec& codec) {
    if (codec.id != pt) return;
    codec.name = parts[0];
    codec.clockrate = clockrate;
  });
  // The channel count belongs to AudioCodec, which the shared helper cannot reach, so the list is
  // edited a second time. For video the third part is tested and then dropped.
  if (auto* audio = section->media->as_audio()) {
    auto codecs = audio->codecs();
    for (auto& c : codecs) {
      if (c.id == pt) c.channels = channels;
    }
    audio->set_codecs(codecs);
  }
  return true;
}

// Collects the parameters first and then adds them to the codecs with this payload type. "96 a=1;
// b=2" sets a to 1 and b to 2. A type with no codec changes nothing.
bool SdpParser::ParseFmtp(const Line& line, const std::string& value, PendingSection* section) {
  std::string pt_text;
  std::string params;
  // No space means that the line has a payload type only, which is accepted and adds no
  // parameters.
  if (!rtc::tokenize_first(value, ' ', &pt_text, &params)) {
    pt_text = value;
    params.clear();
  }
  int pt = 0;
  if (!ToNumber(pt_text, &pt) || pt < 0 || pt > kMaxPayloadType) return Fail(line, "Invalid payload type: " + pt_text);
  cricket::CodecParameterMap map;
  std::vector<std::string> entries;
  rtc::split(params, ';', &entries);
  for (std::string entry : entries) {
    // Blanks after ';' are common.
    while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry.empty()) continue;
    // Only the first '=' separates key and value, so base64 padding at the end of a value is kept.
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      // A bare value goes under the empty key, the one SerializeFmtpParams writes without '='. A
      // second bare value on the line takes the place of the first.
      map[""] = entry;
    } else {
      if (eq == 0) return Fail(line, "Invalid fmtp parameter: " + entry);
      const std::string key = entry.substr(0, eq);
      if ((key == cricket::kCodecParamPTime || key == cricket::kCodecParamMaxPTime) &&
          !IsPacketTime(entry.substr(eq + 1)))
        return Fail(line, "Invalid fmtp parameter: " + entry);
      map[key] = entry.substr(eq + 1);
    }
  }
  ForEachCodec(section, [&](cricket::Codec& codec) {
    if (codec.id != pt) return;
    // Merges key by key, so several fmtp lines for one type add up, and the later line wins where
    // they share a key.
    for (const auto& [k, v] : map) codec.params[k] = v;
  });
  return true;
}

bool SdpParser::ParseRtcpFb(const Line& line, const std::string& value, PendingSection* section) {
  std::vector<std::string> fields;
  rtc::tokenize(value, ' ', &fields);
  if (fields.size() < 2 || fields.size() > 3) return Fail(line, "Invalid rtcp-fb");
  // Remains -1 for "*", which then matches each codec of the section. The writer later repeats the
  // feedback for every codec by its number.
  int pt = -1;
  if (fields[0] != "*" && (!ToNumber(fields[0], &pt) || pt < 0 || pt > kMaxPayloadType))
    return Fail(line, "Invalid payload type: " + fields[0]);
  // "96 nack pli" gives the id nack with the parameter pli; with two fields the parameter is
  // empty.
  cricket::FeedbackParam param(fields[1], fields.size() == 3 ? fields[2] : "");
  ForEachCodec(section, [&](cricket::Codec& codec) {
    if (pt == -1 || codec.id == pt) codec.AddFeedbackParam(param);
  });
  return true;
}

// Gathers the lines of one SSRC into a single entry. Attributes other than cname and msid are
// ignored, but they still create the entry, so the SSRC will belong to a stream.
bool SdpParser::ParseSsrc(const Line& line, const std::string& value, PendingSection* section) {
  std::string ssrc_text;
  std::string attribute;
  if (!rtc::tokenize_first(value, ' ', &ssrc_text, &attribute)) return Fail(line, "Invalid ssrc, expected \"<ssrc> <attribute>\"");
  uint32_t ssrc = 0;
  if (!ToNumber(ssrc_text, &ssrc)) return Fail(line, "Invalid SSRC: " + ssrc_text);
  std::string name;
  std::string attr_value;
  SplitAttribute(attribute, &name, &attr_value);
  auto it = std::find_if(section->ssrcs.begin(), section->ssrcs.end(), [&](const SsrcInfo& s) { return s.ssrc == ssrc; });
  if (it == section->ssrcs.end()) {
    SsrcInfo info;
    info.ssrc = ssrc;
    section->ssrcs.push_back(info);
    // The push may have moved the vector's storage, so the iterator is taken anew.
    it = section->ssrcs.end() - 1;
  }
  if (name == "cname") {
    it->cname = attr_value;
  } else if (name == "msid") {
    std::string stream_id;
    std::string track_id;
    if (!ParseMsid(attr_value, &stream_id, &track_id)) return Fail(line, "Invalid ssrc msid");
    it->stream_id = stream_id;
    it->track_id = track_id;
    saw_ssrc_msid_ = true;
  }
  return true;
}

// Takes a name and at least one SSRC: "FID 1 2" groups 1 and 2. The SSRCs need no a=ssrc line yet,
// because FinishSection matches them after the last line.
bool SdpParser::ParseSsrcGroup(const Line& line, const std::string& value, PendingSection* section) {
  std::vector<std::string> fields;
  rtc::tokenize(value, ' ', &fields);
  if (fields.size() < 2) return Fail(line, "Invalid ssrc-group, expected \"<semantics> <ssrc> ...\"");
  std::vector<uint32_t> ssrcs;
  for (size_t i = 1; i < fields.size(); ++i) {
    uint32_t ssrc = 0;
    if (!ToNumber(fields[i], &ssrc)) return Fail(line, "Invalid SSRC: " + fields[i]);
    ssrcs.push_back(ssrc);
  }
  section->groups.push_back(cricket::SsrcGroup(fields[0], ssrcs));
  return true;
}

// Reads an id, a direction and optional restrictions. "f send pt=96,97;max-width=1280" gives rid f
// with the payload types 96 and 97 and one restriction, max-width. Restrictions with a space in
// them make a fourth field and are refused.
bool SdpParser::ParseRid(const Line& line, const std::string& value, PendingSection* section) {
  std::vector<std::string> fields;
  rtc::tokenize(value, ' ', &fields);
  if (fields.size() < 2 || fields.size() > 3) return Fail(line, "Invalid rid, expected \"<id> send|recv [restrictions]\"");
  const std::string& id = fields[0];
  if (id.empty() || id.size() > 255 || !std::all_of(id.begin(), id.end(), IsRidChar))
    return Fail(line, "Invalid rid id: " + id);
  cricket::RidDescription rid;
  rid.rid = id;
  if (fields[1] == "send") {
    rid.direction = cricket::RidDirection::kSend;
  } else if (fields[1] == "recv") {
    rid.direction = cricket::RidDirection::kReceive;
  } else {
    return Fail(line, "Invalid rid direction: " + fields[1]);
  }
  if (fields.size() == 3) {
    std::vector<std::string> restrictions;
    rtc::split(fields[2], ';', &restrictions);
    for (const auto& r : restrictions) {
      if (r.empty()) return Fail(line, "Empty rid restriction");
      size_t eq = r.find('=');
      // Without '=' the position is npos, so the key becomes the whole restriction and its value
      // is empty.
      std::string key = r.substr(0, eq);
      std::string val = eq == std::string::npos ? "" : r.substr(eq + 1);
      if (key == "pt") {
        std::vector<std::string> pts;
        rtc::split(val, ',', &pts);
        for (const auto& p : pts) {
          int pt = 0;
          if (!ToNumber(p, &pt) || pt < 0 || pt > kMaxPayloadType) return Fail(line, "Invalid rid payload type: " + p);
          rid.payload_types.push_back(pt);
        }
      } else {
        if (key.empty()) return Fail(line, "Invalid rid restriction: " + r);
        rid.restrictions[key] = val;
      }
    }
  }
  // Ids are unique across both directions, so "f send" and "f recv" in one section collide.
  for (const auto& existing : section->rids) {
    if (existing.rid == rid.rid) return Fail(line, "Duplicate rid: " + rid.rid);
  }
  section->rids.push_back(rid);
  return true;
}

// "a;~b,c" gives a layer with a, then a layer with a paused b and its alternative c. It only tests
// the form of the rids, since their a=rid lines may still follow. It records no error;
// ParseSimulcast does that when it gets false.
bool SdpParser::ParseSimulcastList(const std::string& text, cricket::SimulcastLayerList* list) {
  std::vector<std::string> layers;
  rtc::split(text, ';', &layers);
  for (const auto& layer : layers) {
    std::vector<std::string> alternatives;
    rtc::split(layer, ',', &alternatives);
    std::vector<cricket::SimulcastLayer> parsed;
    for (std::string rid : alternatives) {
      bool paused = !rid.empty() && rid[0] == '~';
      if (paused) rid.erase(0, 1);
      if (rid.empty() || !std::all_of(rid.begin(), rid.end(), IsRidChar)) return false;
      parsed.emplace_back(rid, paused);
    }
    if (parsed.empty()) return false;
    list->AddLayerWithAlternatives(parsed);
  }
  return !list->empty();
}

bool SdpParser::ParseSimulcast(const Line& line, const std::string& value, PendingSection* section) {
  std::vector<std::string> fields;
  rtc::tokenize(value, ' ', &fields);
  // Two fields give one direction and four give both, which lets the loop below step by pairs.
  if (fields.size() != 2 && fields.size() != 4) return Fail(line, "Invalid simulcast, expected \"send|recv <list> ...\"");
  cricket::SimulcastDescription simulcast;
  for (size_t i = 0; i < fields.size(); i += 2) {
    cricket::SimulcastLayerList* list = nullptr;
    if (fields[i] == "send") {
      list = &simulcast.send_layers();
    } else if (fields[i] == "recv") {
      list = &simulcast.receive_layers();
    } else {
      return Fail(line, "Invalid simulcast direction: " + fields[i]);
    }
    // A list that already has layers was filled by the first pair, as in "send a send b".
    if (!list->empty()) return Fail(line, "Simulcast direction given twice: " + fields[i]);
    if (!ParseSimulcastList(fields[i + 1], list)) return Fail(line, "Invalid simulcast layer list: " + fields[i + 1]);
  }
  if (section->media->HasSimulcast()) return Fail(line, "More than one simulcast attribute");
  section->media->set_simulcast_description(simulcast);
  return true;
}

// The order of the branches matters. Transport attributes come first, then those for all kinds of
// section, then the SCTP ones. The branch for sections that are not RTP catches whatever is left
// of theirs, so the attributes below it are read for audio and video only. Unknown names end in
// success without effect.
bool SdpParser::ParseMediaAttribute(const Line& line, PendingSection* section) {
  std::string name;
  std::string value;
  SplitAttribute(line.value, &name, &value);
  MediaContentDescription* media = section->media.get();
  bool handled = false;
  if (!ParseTransportAttribute(line, name, value, &section->transport, &handled)) return false;
  if (handled) return true;
  bool is_rtp = media->as_audio() || media->as_video();

  if (name == "mid") {
    // Token characters leave out the space, which separates the names in a=group, so a group can
    // refer to each mid that is accepted.
    if (value.empty() || !std::all_of(value.begin(), value.end(), IsTokenChar)) return Fail(line, "Invalid mid: " + value);
    if (section->has_mid) return Fail(line, "More than one a=mid in the media section");
    if (!mids_.insert(value).second) return Fail(line, "Duplicate a=mid value: " + value);
    section->content.name = value;
    section->has_mid = true;
  } else if (name == "candidate") {
    Candidate candidate;
    // The value has no "a=" in front but does start with "candidate:", which the last argument
    // makes mandatory. The error it records shows only that value, so it is replaced below by the
    // whole line and its number.
    if (!ParseCandidate(line.value, &candidate, error_, false)) {
      if (error_) error_->description = "Line " + std::to_string(line.number) + ": " + error_->description;
      if (error_) error_->line = line.text;
      return false;
    }
    section->candidates.push_back(candidate);
  } else if (name == "end-of-candidates") {
    section->end_of_candidates = true;
  } else if (name == "bundle-only") {
    section->content.bundle_only = true;
  } else if (name == "sendrecv" || name == "sendonly" || name == "recvonly" || name == "inactive") {
    media->set_direction(name == "sendrecv"   ? RtpTransceiverDirection::kSendRecv
                         : name == "sendonly" ? RtpTransceiverDirection::kSendOnly
                         : name == "recvonly" ? RtpTransceiverDirection::kRecvOnly
                                              : RtpTransceiverDirection::kInactive);
  } else if (name == "sctp-port" && media->as_sctp()) {
    int port = 0;
    if (!ToNumber(value, &port) || port <= 0 || port > 65535) return Fail(line, "Invalid sctp-port: " + value);
    media->as_sctp()->set_port(port);
  } else if ((name == "tmx-sctp" || name == "optimize-sctp") && media->as_sctp()) {
    // 1 is on; any other value is off.
    if (name == "tmx-sctp") {
      media->as_sctp()->set_tmx_sctp(value == "1");
    } else {
      media->as_sctp()->set_optimize_sctp(value == "1");
    }
  } else if (name == "max-message-size" && media->as_sctp()) {
    // Read as 64 bits, so that 4294967295, for example, is lowered to the maximum and not refused
    // as out of range.
    int64_t size = 0;
    if (!ToNumber(value, &size) || size < 0) return Fail(line, "Invalid max-message-size: " + value);
    // 0 means "no limit" (RFC 8841); we never take more than we can hold.
    if (size == 0 || size > kMaxSctpMessageSize) size = kMaxSctpMessageSize;
    media->as_sctp()->set_max_message_size(static_cast<int>(size));
  } else if (name == "sctpmap" && media->as_sctp()) {
    std::vector<std::string> fields;
    rtc::tokenize(value, ' ', &fields);
    int port = 0;
    // The port and the name are required; a stream count after them may be present and is not
    // used.
    if (fields.size() < 2 || !ToNumber(fields[0], &port) || port <= 0 || port > 65535)
      return Fail(line, "Invalid sctpmap: " + value);
    media->as_sctp()->set_port(port);
    media->as_sctp()->set_use_sctpmap(true);
  } else if (!is_rtp) {
    // Other attributes of data and unsupported sections are not ours.
  } else if (name == "rtpmap") {
    return ParseRtpmap(line, value, section);
  } else if (name == "fmtp") {
    return ParseFmtp(line, value, section);
  } else if (name == "rtcp-fb") {
    return ParseRtcpFb(line, value, section);
  } else if (name == "extmap") {
    RtpExtension ext;
    if (!ParseExtmap(line, value, &ext)) return false;
    if (!section->extmap_ids.insert(ext.id).second) return Fail(line, "Duplicate extmap id: " + std::to_string(ext.id));
    section->has_extmap_line = true;
    media->AddRtpHeaderExtension(ext);
  } else if (name == "extmap-allow-mixed") {
    media->set_extmap_allow_mixed_enum(MediaContentDescription::kMedia);
  } else if (name == "rtcp-mux") {
    media->set_rtcp_mux(true);
  } else if (name == "rtcp-rsize") {
    media->set_rtcp_reduced_size(true);
  } else if (name == "msid") {
    std::string stream_id;
    std::string track_id;
    if (!ParseMsid(value, &stream_id, &track_id)) return Fail(line, "Invalid msid: " + value);
    // Several msid lines describe one sender in several streams. FinishSection takes the track id
    // from the first of them and the stream ids from all.
    section->msids.emplace_back(stream_id, track_id);
    saw_media_msid_ = true;
  } else if (name == "ssrc") {
    return ParseSsrc(line, value, section);
  } else if (name == "ssrc-group") {
    return ParseSsrcGroup(line, value, section);
  } else if (name == "rid") {
    return ParseRid(line, value, section);
  } else if (name == "simulcast") {
    return ParseSimulcast(line, value, section);
  } else if (name == "crypto") {
    cricket::CryptoParams crypto;
    std::string why;
    if (!cricket::ParseCryptoAttribute(value, &crypto, &why)) return Fail(line, "Invalid crypto: " + why);
    for (const auto& c : media->cryptos()) {
      if (c.tag == crypto.tag) return Fail(line, "Duplicate crypto tag: " + std::to_string(crypto.tag));
    }
    media->AddCrypto(crypto);
    section->has_crypto = true;
  } else if (name == "ptime" || name == "maxptime") {
    if (!IsPacketTime(value)) return Fail(line, "Invalid " + name + ": " + value);
    (name == "ptime" ? section->ptime : section->maxptime) = value;
  } else if (name == "x-google-flag" && value == "conference") {
    media->set_conference_mode(true);
  }
  return true;
}

// Completes a section once its last line is read: name, address and, for audio and video, session
// defaults, packet times, streams and rids. Session attributes are known by then, since they come
// before the first m= line.
bool SdpParser::FinishSection(PendingSection* section) {
  MediaContentDescription* media = section->media.get();
  if (!section->has_mid) {
    // Without a=mid the section is named by its place.
    std::string name = std::to_string(sections_.size());
    while (mids_.count(name)) name += "_";
    // Entered like a written mid, so a=group may refer to it and a later section cannot take the
    // same name.
    mids_.insert(name);
    section->content.name = name;
  }
  // Starts from the session's address with this section's port. A c= line in the section takes its
  // place below, and that address already has the port.
  rtc::SocketAddress address = has_session_connection_ ? session_connection_ : rtc::SocketAddress();
  address.SetPort(section->mline_port);
  if (!section->has_connection) {
    if (!has_session_connection_) return FailMissing("Missing c= line for the media section " + section->content.name);
  }
  if (section->has_connection) address = media->connection_address();
  media->set_connection_address(address);

  if (media->as_audio() || media->as_video()) {
    if (!section->has_extmap_line && !session_extmaps_.empty()) media->set_rtp_header_extensions(session_extmaps_);
    if (!section->has_crypto) media->set_cryptos(session_cryptos_);
    if (!section->ptime.empty() || !section->maxptime.empty()) {
      // Overrides a ptime or maxptime that a codec got from its own fmtp line, since the attribute
      // speaks for the whole section.
      ForEachCodec(section, [&](cricket::Codec& codec) {
        if (!section->ptime.empty()) codec.SetParam(cricket::kCodecParamPTime, section->ptime);
        if (!section->maxptime.empty()) codec.SetParam(cricket::kCodecParamMaxPTime, section->maxptime);
      });
    }
    // Streams: one per track id, SSRCs in order of appearance.
    std::string media_track_id = section->msids.empty() ? std::string() : section->msids[0].second;
    std::vector<std::string> media_stream_ids;
    for (const auto& m : section->msids) {
      // "-" says that the track belongs to no stream: "a=msid:- t1" gives the track t1 and no
      // stream ids.
      if (m.first != "-") media_stream_ids.push_back(m.first);
    }
    // An SSRC that names no track (an RTX or FEC SSRC without msid, or with a stream id alone) belongs to the
    // sender of the SSRCs it is grouped with. Until nothing changes: a group may name its sender only through a later group,
    // and the written text names every SSRC's sender, so one pass would read back otherwise.
    for (bool changed = true; changed;) {
      // Take the groups {2, 3} and {1, 2}, where only 1 names a track. The first round names 2
      // through the second group, the next names 3 through the first group, and a third finds
      // nothing to do. The loop ends because each change fills an empty track id and none is
      // cleared.
      changed = false;
      for (const auto& group : section->groups) {
        const SsrcInfo* named = nullptr;
        for (uint32_t ssrc : group.ssrcs) {
          for (const SsrcInfo& info : section->ssrcs) {
            if (!named && info.ssrc == ssrc && !info.track_id.empty()) named = &info;
          }
        }
        if (!named) continue;
        SsrcInfo source = *named;
        for (uint32_t ssrc : group.ssrcs) {
          for (SsrcInfo& info : section->ssrcs) {
            if (info.ssrc == ssrc && info.track_id.empty()) {
              info.track_id = source.track_id;
              info.stream_id = source.stream_id;
              changed = true;
            }
          }
        }
      }
    }
    cricket::StreamParamsVec streams;
    for (const SsrcInfo& info : section->ssrcs) {
      // With a=msid lines all SSRCs of the section go to one stream, whatever their own msid says.
      // Without them they are sorted by track id, and those that name no track share the stream
      // with the empty id.
      std::string track_id = !section->msids.empty() ? media_track_id : info.track_id;
      auto it = std::find_if(streams.begin(), streams.end(), [&](const StreamParams& s) { return s.id == track_id; });
      if (it == streams.end()) {
        StreamParams stream;
        stream.id = track_id;
        stream.cname = info.cname;
        if (!section->msids.empty()) {
          stream.set_stream_ids(media_stream_ids);
        } else if (!info.stream_id.empty() && info.stream_id != "-") {
          stream.set_stream_ids({info.stream_id});
        }
        streams.push_back(stream);
        it = streams.end() - 1;
      }
      // The first SSRC of a stream may have no cname; a later one then supplies it.
      if (it->cname.empty()) it->cname = info.cname;
      it->add_ssrc(info.ssrc);
    }
    for (const auto& group : section->groups) {
      bool placed = false;
      for (auto& stream : streams) {
        // The first SSRC decides which stream gets the group, so a group is never put into two
        // streams.
        if (!group.ssrcs.empty() && stream.has_ssrc(group.ssrcs[0])) {
          stream.ssrc_groups.push_back(group);
          placed = true;
          break;
        }
      }
      (void)placed;  // A group of SSRCs no a=ssrc line names tells us nothing.
    }
    std::vector<cricket::RidDescription> send_rids;
    std::vector<cricket::RidDescription> recv_rids;
    for (const auto& rid : section->rids) {
      (rid.direction == cricket::RidDirection::kSend ? send_rids : recv_rids).push_back(rid);
    }
    if (!send_rids.empty()) {
      // A sender may announce rids without any SSRC line, and the rids then need a stream to hold
      // them.
      if (streams.empty()) {
        StreamParams stream;
        stream.id = media_track_id;
        stream.set_stream_ids(media_stream_ids);
        streams.push_back(stream);
      }
      streams[0].set_rids(send_rids);
    } else if (streams.empty() && (!media_track_id.empty() || !media_stream_ids.empty())) {
      // A sender that signals only its msid (no SSRCs yet); "a=msid:-" alone names none.
      StreamParams stream;
      stream.id = media_track_id;
      stream.set_stream_ids(media_stream_ids);
      streams.push_back(stream);
    }
    media->set_receive_rids(recv_rids);
    media->SetStreams(streams);
    // Rids named by simulcast must exist.
    for (const auto& layer : media->simulcast_description().send_layers().GetAllLayers()) {
      if (std::none_of(send_rids.begin(), send_rids.end(), [&](const cricket::RidDescription& r) { return r.rid == layer.rid; }))
        return FailMissing("Simulcast names rid " + layer.rid + " that has no a=rid send line");
    }
    for (const auto& layer : media->simulcast_description().receive_layers().GetAllLayers()) {
      if (std::none_of(recv_rids.begin(), recv_rids.end(), [&](const cricket::RidDescription& r) { return r.rid == layer.rid; }))
        return FailMissing("Simulcast names rid " + layer.rid + " that has no a=rid recv line");
    }
  }
  // A section with its own line is already kMedia and keeps that. kSession tells the writer that
  // the session line covers it.
  if (session_extmap_allow_mixed_ && media->extmap_allow_mixed_enum() == MediaContentDescription::kNo)
    media->set_extmap_allow_mixed_enum(MediaContentDescription::kSession);
  return true;
}

// Runs the steps in order: lines, session part, sections, then the group names, which need all
// mids. The target description is first touched by Initialize, and the candidates are added after
// that.
bool SdpParser::Parse(const std::string& message, JsepSessionDescription* jdesc) {
  if (!SplitLines(message)) return false;
  size_t i = 0;
  if (!ParseSessionLines(&i)) return false;

  while (i < lines_.size()) {
    PendingSection section;
    // This is an m= line: both ParseSessionLines and the loop below stop only there or at the end
    // of the text.
    if (!ParseMediaLine(lines_[i], &section)) return false;
    // Session-level transport attributes are the defaults of each section.
    section.transport = session_transport_;
    ++i;
    for (; i < lines_.size() && lines_[i].type != 'm'; ++i) {
      const Line& line = lines_[i];
      switch (line.type) {
        case 'c': {
          rtc::SocketAddress address;
          if (!ParseConnection(line, section.mline_port, &address)) return false;
          section.media->set_connection_address(address);
          section.has_connection = true;
          break;
        }
        case 'b': {
          std::string type;
          std::string value;
          if (!SplitAttribute(line.value, &type, &value)) return Fail(line, "Invalid b= line");
          int64_t bandwidth = 0;
          if (!ToNumber(value, &bandwidth) || bandwidth < 0) return Fail(line, "Invalid bandwidth: " + value);
          if (type == "AS") {
            // AS counts kilobits, so 50 becomes 50000. The value is limited to 2147483 before it
            // is multiplied, which keeps the product within an int.
            bandwidth = std::min<int64_t>(bandwidth, INT32_MAX / 1000) * 1000;
          } else if (type == "TIAS") {
            bandwidth = std::min<int64_t>(bandwidth, INT32_MAX);
          } else {
            break;  // Other modifiers (CT, RR, RS) do not apply to us.
          }
          section.media->set_bandwidth(static_cast<int>(bandwidth));
          section.media->set_bandwidth_type(type);
          break;
        }
        case 'a':
          if (!ParseMediaAttribute(line, &section)) return false;
          break;
        case 'i':
        case 'k':
          break;
        default:
          return Fail(line, std::string("Unexpected line type ") + line.type + "= in a media section");
      }
    }
    if (!FinishSection(&section)) return false;
    sections_.push_back(std::move(section));
  }

  for (const auto& group : desc_->groups()) {
    for (const auto& name : group.content_names()) {
      if (!mids_.count(name)) return FailMissing("Group " + group.semantics() + " names a missing mid " + name);
    }
  }
  desc_->set_msid_supported(msid_semantic_);
  int signaling = cricket::kMsidSignalingNone;
  if (saw_media_msid_) signaling |= cricket::kMsidSignalingMediaSection;
  if (saw_ssrc_msid_) signaling |= cricket::kMsidSignalingSsrcAttribute;
  desc_->set_msid_signaling(signaling);
  desc_->set_extmap_allow_mixed(session_extmap_allow_mixed_);

  std::vector<std::pair<std::vector<Candidate>, bool>> candidates;
  for (auto& section : sections_) {
    section.content.set_media_description(std::move(section.media));
    // Copied now, because the content is moved away on the next line and the transport info needs
    // the same name.
    std::string name = section.content.name;
    desc_->AddContent(std::move(section.content));
    desc_->AddTransportInfo(TransportInfo(name, section.transport));
    // Set aside by section, since they are added by index once Initialize has given the target its
    // contents.
    candidates.emplace_back(std::move(section.candidates), section.end_of_candidates);
  }
  desc_->set_extmap_allow_mixed(session_extmap_allow_mixed_);
  if (!jdesc->Initialize(std::move(desc_), session_id_, session_version_)) return FailMissing("Empty description");
  for (size_t index = 0; index < candidates.size(); ++index) {
    const std::string& mid = jdesc->description()->contents()[index].name;
    for (const auto& c : candidates[index].first) {
      JsepIceCandidate jc(mid, static_cast<int>(index), c);
      jdesc->AddCandidate(&jc);
    }
    if (auto* collection = jdesc->mutable_candidates(index)) collection->set_end_of_candidates(candidates[index].second);
  }
  return true;
}

// Reads eight fields by position: foundation, component, transport, priority, address, port, the
// word typ and the type. Name and value pairs may follow. Each failure sets the reason, and the
// result is assigned only at the end, so the caller's candidate is unchanged after a failure.
bool ParseCandidateFields(const std::vector<std::string>& fields, Candidate* candidate, std::string* why) {
  if (fields.size() < 8) {
    *why = "Expected at least 8 fields in a candidate";
    return false;
  }
  const std::string& foundation = fields[0];
  if (foundation.empty() || foundation.size() > 32) {
    *why = "Invalid candidate foundation";
    return false;
  }
  int component = 0;
  if (!ToNumber(fields[1], &component) || component < 1 || component > 256) {
    *why = "Invalid candidate component: " + fields[1];
    return false;
  }
  // Lowered before it is compared and stored, so "UDP" is accepted and kept as "udp".
  std::string protocol = rtc::ToLower(fields[2]);
  if (protocol != cricket::UDP_PROTOCOL_NAME && protocol != cricket::TCP_PROTOCOL_NAME && protocol != "ssltcp" &&
      protocol != "tls") {
    *why = "Unsupported candidate transport: " + fields[2];
    return false;
  }
  uint32_t priority = 0;
  if (!ToNumber(fields[3], &priority)) {
    *why = "Invalid candidate priority: " + fields[3];
    return false;
  }
  int port = 0;
  if (!ToNumber(fields[5], &port) || port < 0 || port > 65535) {
    *why = "Invalid candidate port: " + fields[5];
    return false;
  }
  if (fields[4].empty()) {
    *why = "Empty candidate address";
    return false;
  }
  // The address may be a hostname; it then stays unresolved, and HostText writes the name back.
  rtc::SocketAddress address(fields[4], port);
  if (fields[6] != "typ") {
    *why = "Expected \"typ\" in a candidate";
    return false;
  }
  // The four SDP words are turned into the port type constants, and SdpSerializeCandidate makes
  // the reverse step.
  std::string type;
  if (fields[7] == "host") {
    type = cricket::LOCAL_PORT_TYPE;
  } else if (fields[7] == "srflx") {
    type = cricket::STUN_PORT_TYPE;
  } else if (fields[7] == "prflx") {
    type = cricket::PRFLX_PORT_TYPE;
  } else if (fields[7] == "relay") {
    type = cricket::RELAY_PORT_TYPE;
  } else {
    *why = "Unsupported candidate type: " + fields[7];
    return false;
  }
  Candidate c(component, protocol, address, priority, "", "", type, 0, foundation);
  // Extension attributes come in name/value pairs.
  size_t i = 8;
  // Takes two fields at a time. Ten fields end with i at 10, the size, while eleven leave one
  // field over, which the test after the loop reports. An unknown name is skipped together with
  // its value.
  for (; i + 1 < fields.size(); i += 2) {
    const std::string& name = fields[i];
    const std::string& value = fields[i + 1];
    if (name == "raddr") {
      // The related address and its port come as separate pairs in either order, so each one
      // changes its own half and keeps the other.
      rtc::SocketAddress related = c.related_address();
      related.SetIP(value);
      c.set_related_address(related);
    } else if (name == "rport") {
      int rport = 0;
      if (!ToNumber(value, &rport) || rport < 0 || rport > 65535) {
        *why = "Invalid candidate rport: " + value;
        return false;
      }
      rtc::SocketAddress related = c.related_address();
      related.SetPort(rport);
      c.set_related_address(related);
    } else if (name == "tcptype") {
      if (value != "active" && value != "passive" && value != "so") {
        *why = "Invalid candidate tcptype: " + value;
        return false;
      }
      c.set_tcptype(value);
    } else if (name == "generation") {
      uint32_t generation = 0;
      if (!ToNumber(value, &generation)) {
        *why = "Invalid candidate generation: " + value;
        return false;
      }
      c.set_generation(generation);
    } else if (name == "ufrag") {
      c.set_username(value);
    } else if (name == "pwd") {
      c.set_password(value);
    } else if (name == "network-id") {
      // The 16-bit type makes ToNumber refuse values above 65535.
      uint16_t id = 0;
      if (!ToNumber(value, &id)) {
        *why = "Invalid candidate network-id: " + value;
        return false;
      }
      c.set_network_id(id);
    } else if (name == "network-cost") {
      uint16_t cost = 0;
      if (!ToNumber(value, &cost)) {
        *why = "Invalid candidate network-cost: " + value;
        return false;
      }
      c.set_network_cost(cost);
    }
  }
  if (i != fields.size()) {
    *why = "Candidate extension without a value: " + fields[i];
    return false;
  }
  *candidate = c;
  return true;
}

}  // namespace

// Writes v=, o=, s= and t= first, in the order ParseSessionLines expects, then the session
// attributes and the sections. Without a description the result is an empty string.
std::string SdpSerialize(const JsepSessionDescription& jdesc) {
  const SessionDescription* desc = jdesc.description();
  if (!desc) return std::string();
  std::string out;
  AddLine("v=0", &out);
  std::string session_id = jdesc.session_id().empty() ? "-" : jdesc.session_id();
  std::string session_version = jdesc.session_version().empty() ? "0" : jdesc.session_version();
  AddLine("o=- " + session_id + " " + session_version + " IN IP4 127.0.0.1", &out);
  AddLine("s=-", &out);
  AddLine("t=0 0", &out);

  // A session-level ice-lite applies to all sections, so it is written only when each transport is
  // lite. The emptiness test is needed because all_of is true for an empty list.
  bool ice_lite = !desc->transport_infos().empty() &&
                  std::all_of(desc->transport_infos().begin(), desc->transport_infos().end(),
                              [](const TransportInfo& t) { return t.description.ice_mode == cricket::ICEMODE_LITE; });
  if (ice_lite) AddLine("a=ice-lite", &out);
  for (const auto& group : desc->groups()) {
    std::string line = "a=group:" + group.semantics();
    for (const auto& name : group.content_names()) line += " " + name;
    AddLine(line, &out);
  }
  if (desc->extmap_allow_mixed()) AddLine("a=extmap-allow-mixed", &out);
  if (desc->msid_supported()) {
    std::vector<std::string> stream_ids;
    for (const auto& content : desc->contents()) {
      const MediaContentDescription* media = content.media_description();
      if (!media || content.rejected) continue;
      for (const auto& stream : media->streams()) {
        for (const auto& id : stream.stream_ids()) {
          // Lists each stream once, in order of first appearance, although audio and video
          // sections often share one.
          if (std::find(stream_ids.begin(), stream_ids.end(), id) == stream_ids.end()) stream_ids.push_back(id);
        }
      }
    }
    std::string line = "a=msid-semantic: WMS";
    for (const auto& id : stream_ids) line += " " + id;
    AddLine(line, &out);
  }
  const auto& contents = desc->contents();
  for (size_t i = 0; i < contents.size(); ++i) {
    // The cast is for end_of_candidates() and holds as long as the description keeps its
    // candidates in this class. WriteMediaSection accepts a null collection.
    const auto* collection = static_cast<const JsepCandidateCollection*>(jdesc.candidates(i));
    WriteMediaSection(contents[i], *desc, collection, &out);
  }
  return out;
}

std::string SdpSerializeCandidate(const IceCandidateInterface& candidate) {
  return SdpSerializeCandidate(candidate.candidate());
}

// Gives the text from "candidate:" on, without "a=" or a line break, so the same form serves a
// section line and a candidate sent alone.
std::string SdpSerializeCandidate(const cricket::Candidate& candidate) {
  std::string type;
  if (candidate.type() == cricket::LOCAL_PORT_TYPE) {
    type = "host";
  } else if (candidate.type() == cricket::STUN_PORT_TYPE) {
    type = "srflx";
  } else if (candidate.type() == cricket::PRFLX_PORT_TYPE) {
    type = "prflx";
  } else if (candidate.type() == cricket::RELAY_PORT_TYPE) {
    type = "relay";
  } else {
    // A type outside the four known ones is written as it is.
    type = candidate.type();
  }
  std::string s = "candidate:" + candidate.foundation() + " " + std::to_string(candidate.component()) + " " +
                  candidate.protocol() + " " + std::to_string(candidate.priority()) + " " +
                  HostText(candidate.address()) + " " + std::to_string(candidate.address().port()) + " typ " + type;
  // Host candidates have no base of their own to report, so a related address is written only for
  // the other types.
  if (!candidate.related_address().IsNil() && type != "host") {
    s += " raddr " + HostText(candidate.related_address()) + " rport " +
         std::to_string(candidate.related_address().port());
  }
  if (candidate.protocol() == cricket::TCP_PROTOCOL_NAME && !candidate.tcptype().empty())
    s += " tcptype " + candidate.tcptype();
  // The generation is written even when it is 0, while network id and cost are left out at 0.
  s += " generation " + std::to_string(candidate.generation());
  if (candidate.network_id() > 0) s += " network-id " + std::to_string(candidate.network_id());
  if (candidate.network_cost() > 0) s += " network-cost " + std::to_string(candidate.network_cost());
  return s;
}

bool SdpDeserialize(const std::string& message, JsepSessionDescription* jdesc, SdpParseError* error) {
  SdpParser parser(error);
  // Parse into a scratch description so that a failure leaves `jdesc` as it was.
  JsepSessionDescription scratch(jdesc->GetType());
  if (!parser.Parse(message, &scratch)) return false;
  JsepSessionDescription* parsed = &scratch;
  // The scratch object still owns its description and dies with this call, so the caller's object
  // gets a clone.
  jdesc->Initialize(parsed->description()->Clone(), parsed->session_id(), parsed->session_version());
  for (size_t i = 0; i < parsed->number_of_mediasections(); ++i) {
    const IceCandidateCollection* candidates = parsed->candidates(i);
    for (size_t j = 0; j < candidates->count(); ++j) jdesc->AddCandidate(candidates->at(j));
    // The end mark belongs to the collection and not to a candidate, so copying the candidates
    // does not carry it over.
    jdesc->mutable_candidates(i)->set_end_of_candidates(parsed->mutable_candidates(i)->end_of_candidates());
  }
  return true;
}

// Accepts a candidate with or without a leading "a=" and trailing line breaks. The "candidate:"
// prefix may be absent only when is_raw is set. An error, if asked for, shows the message as it
// came in, before anything was removed.
bool ParseCandidate(const std::string& message, cricket::Candidate* candidate, SdpParseError* error, bool is_raw) {
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto fail = [&](const std::string& why) {
    if (error) {
      error->line = message;
      error->description = why;
    }
    return false;
  };
  if (text.compare(0, 2, "a=") == 0) text.erase(0, 2);
  const std::string prefix = "candidate:";
  if (text.compare(0, prefix.size(), prefix) != 0) {
    if (!is_raw) return fail("Expected \"candidate:\"");
  } else {
    text.erase(0, prefix.size());
  }
  std::vector<std::string> fields;
  rtc::split(text, ' ', &fields);
  std::string why;
  if (!ParseCandidateFields(fields, candidate, &why)) return fail(why);
  return true;
}

// The transport name is taken from the mid that the given object already holds, so that must be
// set before the call. The object changes only on success.
bool SdpDeserializeCandidate(const std::string& message, JsepIceCandidate* jcandidate, SdpParseError* error) {
  cricket::Candidate candidate;
  if (!ParseCandidate(message, &candidate, error, false)) return false;
  candidate.set_transport_name(jcandidate->sdp_mid());
  jcandidate->SetCandidate(candidate);
  return true;
}

// For callers with a plain candidate and no mid at hand: they pass the transport name themselves.
// After a failure the candidate is as it was.
bool SdpDeserializeCandidate(const std::string& transport_name, const std::string& message,
                             cricket::Candidate* candidate, SdpParseError* error) {
  if (!ParseCandidate(message, candidate, error, false)) return false;
  candidate->set_transport_name(transport_name);
  return true;
}

}  // namespace webrtc
