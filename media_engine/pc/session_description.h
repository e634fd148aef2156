// The parsed form of a session description: contents (one per m= section, named by mid) with their media
// descriptions, the transport of each content, and content groups (BUNDLE).
#ifndef PC_SESSION_DESCRIPTION_H_
#define PC_SESSION_DESCRIPTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/crypto_params.h"
#include "api/media_types.h"
#include "api/rtp_parameters.h"
#include "api/rtp_transceiver_direction.h"
#include "media/base/codec.h"
#include "media/base/stream_params.h"
#include "p2p/base/transport_info.h"
#include "pc/simulcast_description.h"
#include "rtc_base/socket_address.h"

namespace cricket {

// Holds a whole session description in memory as three lists inside SessionDescription: contents,
// transports and groups. The lists refer to each other only by mid string, so a name must match in
// all three for a section, its transport and its group membership to belong together. Each
// ContentInfo owns one polymorphic MediaContentDescription; a reader finds the content, takes its
// media description and narrows it with as_audio(), as_video() or as_sctp() to reach codecs or
// SCTP settings. The inline setters store what they are given without checking it against other
// fields. Copies are made through Clone(), which keeps the concrete type.
typedef std::vector<CryptoParams> CryptoParamsVec;
typedef std::vector<webrtc::RtpExtension> RtpHeaderExtensions;

// A namespace-scope const has internal linkage by default; extern makes these names refer to one
// shared definition in a source file.
extern const char kMediaProtocolAvpf[];           // "RTP/AVPF"
extern const char kMediaProtocolSavpf[];          // "RTP/SAVPF"
extern const char kMediaProtocolDtlsSavpf[];      // "UDP/TLS/RTP/SAVPF"
extern const char kMediaProtocolSctp[];           // "SCTP"
extern const char kMediaProtocolDtlsSctp[];       // "DTLS/SCTP"
extern const char kMediaProtocolUdpDtlsSctp[];    // "UDP/DTLS/SCTP"
extern const char kMediaProtocolTcpDtlsSctp[];    // "TCP/DTLS/SCTP"

bool IsRtpProtocol(const std::string& protocol);
bool IsSctpProtocol(const std::string& protocol);
bool IsDtlsSctp(const std::string& protocol);

// The SCTP port of a data m= section when it names none, and the largest message we accept by default.
// Named apart from the SCTP transport's constants so both headers can be included together.
constexpr int kSctpSdpDefaultPort = 5000;
constexpr int kSctpSdpDefaultMaxMessageSize = 64 * 1024;

// Declared ahead because the base class returns pointers to these types, while they can only be
// defined after it, as they derive from it.
class AudioContentDescription;
class VideoContentDescription;
class SctpDataContentDescription;

// Everything an m= section says apart from the transport: media type, protocol, direction, codecs, header
// extensions, streams, SDES keys, simulcast.
class MediaContentDescription {
 public:
  MediaContentDescription() = default;
  // Must stay virtual: ContentInfo destroys the concrete description through a pointer to this
  // base.
  virtual ~MediaContentDescription() = default;

  virtual MediaType type() const = 0;

  // Narrowing without a dynamic_cast: each base version returns null and a concrete class
  // overrides only its own pair. An audio section therefore gives null from as_video() and
  // as_sctp(), and an unsupported section gives null from all three, so test the result before
  // use.
  virtual AudioContentDescription* as_audio() { return nullptr; }
  virtual const AudioContentDescription* as_audio() const { return nullptr; }
  virtual VideoContentDescription* as_video() { return nullptr; }
  virtual const VideoContentDescription* as_video() const { return nullptr; }
  virtual SctpDataContentDescription* as_sctp() { return nullptr; }
  virtual const SctpDataContentDescription* as_sctp() const { return nullptr; }

  virtual bool has_codecs() const = 0;

  // Copies the object as its concrete type, since CloneInternal() is virtual, and hands the raw
  // pointer straight to a unique_ptr so that the caller owns it.
  std::unique_ptr<MediaContentDescription> Clone() const { return std::unique_ptr<MediaContentDescription>(CloneInternal()); }

  const std::string& protocol() const { return protocol_; }
  void set_protocol(const std::string& protocol) { protocol_ = protocol; }

  webrtc::RtpTransceiverDirection direction() const { return direction_; }
  void set_direction(webrtc::RtpTransceiverDirection direction) { direction_ = direction; }

  bool rtcp_mux() const { return rtcp_mux_; }
  void set_rtcp_mux(bool mux) { rtcp_mux_ = mux; }
  bool rtcp_reduced_size() const { return rtcp_reduced_size_; }
  void set_rtcp_reduced_size(bool reduced_size) { rtcp_reduced_size_ = reduced_size; }

  // b=AS / b=TIAS in bits per second; -1 for none.
  int bandwidth() const { return bandwidth_; }
  // Stores the number only. The type string is kept separately and starts as "AS" even with no
  // limit set, so test bandwidth() for -1 before using the type.
  void set_bandwidth(int bandwidth) { bandwidth_ = bandwidth; }
  const std::string& bandwidth_type() const { return bandwidth_type_; }
  void set_bandwidth_type(const std::string& type) { bandwidth_type_ = type; }

  const CryptoParamsVec& cryptos() const { return cryptos_; }
  void AddCrypto(const CryptoParams& params) { cryptos_.push_back(params); }
  void set_cryptos(const CryptoParamsVec& cryptos) { cryptos_ = cryptos; }

  const RtpHeaderExtensions& rtp_header_extensions() const { return rtp_header_extensions_; }
  // Passing an empty list still counts as setting: the flag becomes true, which tells an explicit
  // empty list from one that was never given.
  void set_rtp_header_extensions(const RtpHeaderExtensions& extensions) {
    rtp_header_extensions_ = extensions;
    rtp_header_extensions_set_ = true;
  }
  void AddRtpHeaderExtension(const webrtc::RtpExtension& ext) {
    rtp_header_extensions_.push_back(ext);
    rtp_header_extensions_set_ = true;
  }
  // Leaves the flag true rather than resetting it, so after this call the state is "set, and
  // empty", not the initial "not set".
  void ClearRtpHeaderExtensions() {
    rtp_header_extensions_.clear();
    rtp_header_extensions_set_ = true;
  }
  bool rtp_header_extensions_set() const { return rtp_header_extensions_set_; }

  const StreamParamsVec& streams() const { return send_streams_; }
  // Gives direct access to the stored list, so edits take effect at once; adding or removing
  // elements can invalidate references obtained through streams().
  StreamParamsVec& mutable_streams() { return send_streams_; }
  // Appends without looking for an equal stream already in the list; avoiding duplicates is up to
  // the caller.
  void AddStream(const StreamParams& stream) { send_streams_.push_back(stream); }
  void SetStreams(const StreamParamsVec& streams) { send_streams_ = streams; }
  bool has_ssrcs() const;

  bool conference_mode() const { return conference_mode_; }
  void set_conference_mode(bool enable) { conference_mode_ = enable; }

  // The c= line's address; the IPv4 any-address with port 9 unless set.
  const rtc::SocketAddress& connection_address() const { return connection_address_; }
  void set_connection_address(const rtc::SocketAddress& address) { connection_address_ = address; }

  // Where a=extmap-allow-mixed was found: not at all, at session level, or in this m= section.
  enum ExtmapAllowMixed { kNo, kSession, kMedia };
  void set_extmap_allow_mixed_enum(ExtmapAllowMixed value) { extmap_allow_mixed_enum_ = value; }
  ExtmapAllowMixed extmap_allow_mixed_enum() const { return extmap_allow_mixed_enum_; }
  // True for either place: kSession and kMedia both count, and a caller that must know which one
  // applies reads the enum instead.
  bool extmap_allow_mixed() const { return extmap_allow_mixed_enum_ != kNo; }

  // True when either direction has layers, so a section that only receives simulcast also counts.
  // For example, no send layers and two receive layers give true.
  bool HasSimulcast() const { return !simulcast_.empty(); }
  const SimulcastDescription& simulcast_description() const { return simulcast_; }
  SimulcastDescription& simulcast_description() { return simulcast_; }
  void set_simulcast_description(const SimulcastDescription& simulcast) { simulcast_ = simulcast; }
  // The receive rids (a=rid:x recv) of the section.
  const std::vector<RidDescription>& receive_rids() const { return receive_rids_; }
  // Kept apart from the simulcast description: setting the rids does not add receive layers, and
  // changing the layers does not touch the rids.
  void set_receive_rids(const std::vector<RidDescription>& rids) { receive_rids_ = rids; }

 protected:
  // Protected so that outside code cannot copy-construct through the base and lose the derived
  // part; the derived classes need it for their own copy constructors, which CloneInternal() uses.
  MediaContentDescription(const MediaContentDescription&) = default;
  // Returns a new object that the caller must own. Each concrete class has to override this with
  // its own type, and a further subclass that forgot to would be cloned as its parent.
  virtual MediaContentDescription* CloneInternal() const = 0;

 private:
  std::string protocol_;
  webrtc::RtpTransceiverDirection direction_ = webrtc::RtpTransceiverDirection::kSendRecv;
  bool rtcp_mux_ = false;
  bool rtcp_reduced_size_ = false;
  int bandwidth_ = -1;
  std::string bandwidth_type_ = "AS";
  CryptoParamsVec cryptos_;
  RtpHeaderExtensions rtp_header_extensions_;
  bool rtp_header_extensions_set_ = false;
  StreamParamsVec send_streams_;
  bool conference_mode_ = false;
  rtc::SocketAddress connection_address_;
  ExtmapAllowMixed extmap_allow_mixed_enum_ = kNo;
  SimulcastDescription simulcast_;
  std::vector<RidDescription> receive_rids_;
};

// Adds a codec list of the concrete codec type. Through the base pointer only has_codecs() is
// visible, so code that needs the codecs themselves goes through as_audio() or as_video() first.
template <class C>
class MediaContentDescriptionImpl : public MediaContentDescription {
 public:
  typedef C CodecType;

  const std::vector<C>& codecs() const { return codecs_; }
  void set_codecs(const std::vector<C>& codecs) { codecs_ = codecs; }
  bool has_codecs() const override { return !codecs_.empty(); }
  bool HasCodec(int id) const { return FindCodecById(codecs_, id) != nullptr; }
  // Appends without comparing payload types, so the same id can end up in the list twice; use
  // AddOrReplaceCodec() when ids must stay unique.
  void AddCodec(const C& codec) { codecs_.push_back(codec); }
  // Replaces the codec of the same payload type, or appends.
  void AddOrReplaceCodec(const C& codec) {
    // Overwriting in place keeps the codec's position in the list. With ids 111, 0, 8, passing a
    // new codec 0 leaves the order 111, 0, 8, while id 9 would go to the end. Only the first match
    // is replaced.
    for (auto& c : codecs_) {
      if (c.id == codec.id) {
        c = codec;
        return;
      }
    }
    AddCodec(codec);
  }
  void AddCodecs(const std::vector<C>& codecs) {
    for (const auto& codec : codecs) AddCodec(codec);
  }

 private:
  std::vector<C> codecs_;
};

class AudioContentDescription : public MediaContentDescriptionImpl<AudioCodec> {
 public:
  AudioContentDescription() = default;
  MediaType type() const override { return MEDIA_TYPE_AUDIO; }
  AudioContentDescription* as_audio() override { return this; }
  const AudioContentDescription* as_audio() const override { return this; }

 private:
  // The narrower return type is allowed because it derives from the base's return type; the
  // implicit copy constructor copies the base fields and the codec list.
  AudioContentDescription* CloneInternal() const override { return new AudioContentDescription(*this); }
};

class VideoContentDescription : public MediaContentDescriptionImpl<VideoCodec> {
 public:
  VideoContentDescription() = default;
  MediaType type() const override { return MEDIA_TYPE_VIDEO; }
  VideoContentDescription* as_video() override { return this; }
  const VideoContentDescription* as_video() const override { return this; }

 private:
  VideoContentDescription* CloneInternal() const override { return new VideoContentDescription(*this); }
};

class SctpDataContentDescription : public MediaContentDescription {
 public:
  SctpDataContentDescription() = default;
  MediaType type() const override { return MEDIA_TYPE_DATA; }
  SctpDataContentDescription* as_sctp() override { return this; }
  const SctpDataContentDescription* as_sctp() const override { return this; }
  // A data section has no codec list, so false here says nothing about whether the section is
  // usable.
  bool has_codecs() const override { return false; }

  // The old form "m=application 9 DTLS/SCTP 5000" with a=sctpmap, rather than a=sctp-port.
  bool use_sctpmap() const { return use_sctpmap_; }
  void set_use_sctpmap(bool enable) { use_sctpmap_ = enable; }
  int port() const { return port_; }
  void set_port(int port) { port_ = port; }
  // "tmx-sctp" and "optimize-sctp": the library's own data transport, and SCTP's retransmission tuning.
  // Written back once read or set.
  bool tmx_sctp() const { return tmx_sctp_; }
  // Marks the attributes as present even when turned off: set_tmx_sctp(false) leaves the value as
  // it was by default but makes has_tmx_attributes() true. The one flag covers both attributes.
  void set_tmx_sctp(bool on) {
    tmx_sctp_ = on;
    has_tmx_attributes_ = true;
  }
  bool optimize_sctp() const { return optimize_sctp_; }
  void set_optimize_sctp(bool on) {
    optimize_sctp_ = on;
    has_tmx_attributes_ = true;
  }
  bool has_tmx_attributes() const { return has_tmx_attributes_; }
  int max_message_size() const { return max_message_size_; }
  void set_max_message_size(int size) { max_message_size_ = size; }

 private:
  SctpDataContentDescription* CloneInternal() const override { return new SctpDataContentDescription(*this); }

  bool use_sctpmap_ = false;
  int port_ = kSctpSdpDefaultPort;
  bool tmx_sctp_ = false;
  bool optimize_sctp_ = false;
  bool has_tmx_attributes_ = false;
  int max_message_size_ = kSctpSdpDefaultMaxMessageSize;
};

// An m= section this engine does not handle (m=text, m=application over RTP ...), kept so that its place
// and text survive and the answer can reject it.
class UnsupportedContentDescription : public MediaContentDescription {
 public:
  explicit UnsupportedContentDescription(const std::string& media_type) : media_type_(media_type) {}
  MediaType type() const override { return MEDIA_TYPE_UNSUPPORTED; }
  bool has_codecs() const override { return false; }
  // The m= line's media and format fields.
  const std::string& media_type() const { return media_type_; }
  const std::vector<std::string>& formats() const { return formats_; }
  void set_formats(const std::vector<std::string>& formats) { formats_ = formats; }

 private:
  UnsupportedContentDescription* CloneInternal() const override { return new UnsupportedContentDescription(*this); }

  std::string media_type_;
  std::vector<std::string> formats_;
};

// A coarse class kept in ContentInfo next to the exact protocol string in the media description.
// The two are set separately, so changing one leaves the other as it was.
enum class MediaProtocolType { kRtp, kSctp, kOther };

// One m= section: its mid (name), whether it is rejected (port 0) or bundle-only, and its media description.
class ContentInfo {
 public:
  // Leaves the mid empty and the media description null until they are set.
  explicit ContentInfo(MediaProtocolType type) : type(type) {}
  ~ContentInfo();
  // Written out because the unique_ptr member rules out a generated copy. When adding a field,
  // check that both copy operations carry it; the defaulted moves pick it up by themselves.
  ContentInfo(const ContentInfo& o);
  ContentInfo& operator=(const ContentInfo& o);
  // Lets a growing ContentInfos vector move its elements, so the heap-allocated description stays
  // at the same address even though the ContentInfo itself moves. The moved-from object is left
  // with a null description.
  ContentInfo(ContentInfo&& o) = default;
  ContentInfo& operator=(ContentInfo&& o) = default;

  const std::string& mid() const { return name; }
  // Changes this field alone. The matching transport info and the names in content groups keep the
  // old mid and have to be renamed separately.
  void set_mid(const std::string& mid) { name = mid; }

  // Null if no description was set or it was moved away. The two overloads pass constness on to
  // the description, which unique_ptr does not do by itself.
  MediaContentDescription* media_description() { return description_.get(); }
  const MediaContentDescription* media_description() const { return description_.get(); }
  // Takes ownership and destroys the previous description, so pointers obtained earlier from
  // media_description() or as_audio() dangle after this call.
  void set_media_description(std::unique_ptr<MediaContentDescription> desc) { description_ = std::move(desc); }

  std::string name;
  MediaProtocolType type;
  bool rejected = false;
  bool bundle_only = false;

 private:
  std::unique_ptr<MediaContentDescription> description_;
};

typedef std::vector<std::string> ContentNames;

extern const char GROUP_TYPE_BUNDLE[];  // "BUNDLE"

// An a=group line: its semantics and the mids in it.
class ContentGroup {
 public:
  explicit ContentGroup(const std::string& semantics);
  ContentGroup(const ContentGroup&);
  ContentGroup(ContentGroup&&);
  ContentGroup& operator=(const ContentGroup&);
  ContentGroup& operator=(ContentGroup&&);
  ~ContentGroup();

  const std::string& semantics() const { return semantics_; }
  const ContentNames& content_names() const { return content_names_; }
  // The first mid, or null for an empty group.
  const std::string* FirstContentName() const;
  bool HasContentName(const std::string& content_name) const;
  // Adds once.
  void AddContentName(const std::string& content_name);
  bool RemoveContentName(const std::string& content_name);

  // Order counts: a group listing mids 0, 1 is not equal to one listing 1, 0.
  bool operator==(const ContentGroup& o) const {
    return semantics_ == o.semantics_ && content_names_ == o.content_names_;
  }

 private:
  std::string semantics_;
  ContentNames content_names_;
};

typedef std::vector<ContentInfo> ContentInfos;
typedef std::vector<ContentGroup> ContentGroups;

const ContentInfo* FindContentInfoByName(const ContentInfos& contents, const std::string& name);
const ContentInfo* FindContentInfoByType(const ContentInfos& contents, MediaProtocolType type);

// How msid is signalled: a=msid per m= section (unified plan), a=ssrc msid lines, both.
enum MsidSignaling { kMsidSignalingNone = 0x0, kMsidSignalingMediaSection = 0x1, kMsidSignalingSsrcAttribute = 0x2 };

class SessionDescription {
 public:
  SessionDescription();
  ~SessionDescription();

  std::unique_ptr<SessionDescription> Clone() const;

  const ContentInfos& contents() const { return contents_; }
  // Elements live in a vector, so adding or removing contents can invalidate pointers and
  // references to a ContentInfo; look it up again by name afterwards.
  ContentInfos& contents() { return contents_; }
  const ContentInfo* GetContentByName(const std::string& name) const;
  ContentInfo* GetContentByName(const std::string& name);
  const MediaContentDescription* GetContentDescriptionByName(const std::string& name) const;
  MediaContentDescription* GetContentDescriptionByName(const std::string& name);
  const ContentInfo* FirstContentByType(MediaProtocolType type) const;
  const ContentInfo* FirstContent() const;

  void AddContent(const std::string& name, MediaProtocolType type,
                  std::unique_ptr<MediaContentDescription> description);
  void AddContent(const std::string& name, MediaProtocolType type, bool rejected,
                  std::unique_ptr<MediaContentDescription> description);
  void AddContent(const std::string& name, MediaProtocolType type, bool rejected, bool bundle_only,
                  std::unique_ptr<MediaContentDescription> description);
  void AddContent(ContentInfo&& content);
  bool RemoveContentByName(const std::string& name);

  const TransportInfos& transport_infos() const { return transport_infos_; }
  TransportInfos& transport_infos() { return transport_infos_; }
  const TransportInfo* GetTransportInfoByName(const std::string& name) const;
  TransportInfo* GetTransportInfoByName(const std::string& name);
  // Null when no transport has that name; otherwise it points inside the stored TransportInfo and
  // lives no longer than that entry.
  const TransportDescription* GetTransportDescriptionByName(const std::string& name) const {
    const TransportInfo* info = GetTransportInfoByName(name);
    return info ? &info->description : nullptr;
  }
  void AddTransportInfo(const TransportInfo& transport_info);
  bool RemoveTransportInfoByName(const std::string& name);

  const ContentGroups& groups() const { return content_groups_; }
  const ContentGroup* GetGroupByName(const std::string& name) const;
  bool HasGroup(const std::string& name) const { return GetGroupByName(name) != nullptr; }
  // Appends without checking for a group of the same semantics, so several can coexist.
  void AddGroup(const ContentGroup& group) { content_groups_.push_back(group); }
  void RemoveGroupByName(const std::string& name);

  // a=msid-semantic: WMS was present.
  bool msid_supported() const { return msid_supported_; }
  void set_msid_supported(bool supported) { msid_supported_ = supported; }
  int msid_signaling() const { return msid_signaling_; }
  // A bit mask, held as int because combining two enum values gives an int. The default is 0x1 |
  // 0x2 = 3, meaning both forms; test single forms with &, not ==.
  void set_msid_signaling(int signaling) { msid_signaling_ = signaling; }

  // Session-level a=extmap-allow-mixed; setting it marks every media section that has no own line.
  bool extmap_allow_mixed() const { return extmap_allow_mixed_; }
  void set_extmap_allow_mixed(bool supported);

 private:
  // Private so that a whole description is never copied by accident; outside code calls Clone().
  SessionDescription(const SessionDescription&);

  ContentInfos contents_;
  TransportInfos transport_infos_;
  ContentGroups content_groups_;
  bool msid_supported_ = true;
  int msid_signaling_ = kMsidSignalingMediaSection | kMsidSignalingSsrcAttribute;
  bool extmap_allow_mixed_ = false;
};

}  // namespace cricket

#endif  // PC_SESSION_DESCRIPTION_H_
