/*
 * Builds offers and answers as session descriptions from per-section options, the codecs and
 * header extensions held by the factory, and the description currently in force. A section's codec
 * list is picked by direction and filtered by preferences; an offer then aligns its payload types
 * with the current description, while an answer matches it against the offered list. Codecs must
 * be set on a section before its sender streams are added, because the choice of RTX and FEC SSRCs
 * reads them. State that spans sections, such as extension ids, known SSRCs, SDES keys and the
 * bundle's transport, lives outside the per-section loops. When creation fails, the result is null
 * and the reason is left in last_error_.
 */
#include "pc/media_session.h"

#include <algorithm>
#include <set>
#include <utility>

#include "pc/crypto_transport.h"
#include "pc/srtp_filter.h"
#include "rtc_base/logging.h"
#include "rtc_base/string_utils.h"

namespace cricket {

const char kDefaultRtcpCname[] = "DefaultRtcpCname";

namespace {

using webrtc::RtpTransceiverDirection;

// 262144 bytes. Answers announce it too, whereas a repeated offer takes over the value of the
// current data section.
constexpr int kSctpMaxMessageSizeOffered = 256 * 1024;

// Codec names are compared in lower case here and in the helpers below, since SDP encoding names
// are case-insensitive.
bool IsRtx(const Codec& codec) { return rtc::ToLower(codec.name) == kRtxCodecName; }
bool IsFlexfec(const Codec& codec) { return rtc::ToLower(codec.name) == kFlexfecCodecName; }
bool IsRsfec(const Codec& codec) { return rtc::ToLower(codec.name) == kRsfecCodecName; }
bool IsRqfec(const Codec& codec) { return rtc::ToLower(codec.name) == kRqfecCodecName; }

// Payload type of the codec that an RTX entry repairs. The -1 for a missing parameter equals no
// real payload type, so such an RTX entry finds no partner in the lookups below.
int AptOf(const Codec& codec) {
  int apt = -1;
  return codec.GetParam(kCodecParamAssociatedPayloadType, &apt) ? apt : -1;
}

// Codecs usable in both directions, found in two passes: first the ids of the non-RTX codecs with
// a match in recv, then the output. The entries come from send, so send's payload types and
// parameters win. With send = 96 VP8, 97 rtx apt=96, 98 H264, 99 rtx apt=98 and recv holding VP8
// alone, the result is 96 and 97.
template <class C>
std::vector<C> Intersection(const std::vector<C>& send, const std::vector<C>& recv) {
  std::set<int> kept;
  for (const C& s : send) {
    // RTX is judged by its apt in the second pass, not by a match of its own: what counts is
    // whether the codec it repairs survived.
    if (IsRtx(s)) continue;
    if (std::any_of(recv.begin(), recv.end(), [&](const C& r) { return s.Matches(r); })) kept.insert(s.id);
  }
  // In the send list's order; RTX stays with the codecs it repairs.
  std::vector<C> out;
  for (const C& s : send) {
    if (IsRtx(s) ? kept.count(AptOf(s)) > 0 : kept.count(s.id) > 0) out.push_back(s);
  }
  return out;
}

// Keeps the codecs the preferences name, in the preferences' order; RTX stays (for the codecs kept) when the
// preferences name it.
template <class C>
std::vector<C> ApplyPreferences(const std::vector<C>& codecs, const std::vector<webrtc::RtpCodecCapability>& prefs) {
  // No preferences means no restriction, not an empty result.
  if (prefs.empty()) return codecs;
  std::vector<C> out;
  bool want_rtx = false;
  for (const auto& pref : prefs) {
    if (rtc::ToLower(pref.name) == kRtxCodecName) {
      want_rtx = true;
      continue;
    }
    // One preference may pull in several codecs, for example one name with different profiles;
    // they keep their relative order from the list.
    for (const C& c : codecs) {
      if (IsRtx(c)) continue;
      // The id check keeps a codec that fits two preferences from being listed twice.
      if (c.MatchesCapability(pref) &&
          std::none_of(out.begin(), out.end(), [&](const C& o) { return o.id == c.id; }))
        out.push_back(c);
    }
  }
  // RTX goes in last because the set of kept codecs must be complete before an apt can be checked.
  // With 96 VP8, 97 rtx apt=96, 98 H264, 99 rtx apt=98 and the preferences H264, rtx, the result
  // is 98, 99.
  for (const C& c : codecs) {
    if (!IsRtx(c)) continue;
    int apt = AptOf(c);
    if (want_rtx && std::any_of(out.begin(), out.end(), [&](const C& o) { return o.id == apt; }))
      out.push_back(c);
  }
  return out;
}

// Free dynamic payload types: 96-127 first, then 35-63 (RFC 3551's unassigned range).
int NextFreePayloadType(const std::set<int>& used) {
  for (int pt = 96; pt <= 127; ++pt) {
    if (!used.count(pt)) return pt;
  }
  for (int pt = 35; pt <= 63; ++pt) {
    if (!used.count(pt)) return pt;
  }
  return -1;
}

// Our codecs for a section that had `current` codecs: a codec kept from before keeps its payload type,
// a new one whose payload type is taken moves to a free one (its RTX follows).
template <class C>
std::vector<C> KeepPayloadTypes(const std::vector<C>& ours, const std::vector<C>* current) {
  // Nothing was negotiated for this section yet, so there are no numbers to preserve.
  if (!current || current->empty()) return ours;
  std::vector<C> out;
  std::set<int> used;
  std::map<int, int> remap;  // our id -> id in the offer
  // Kept codecs claim their numbers before any new codec gets one; in a single pass, a new codec
  // listed earlier could take a number that a kept one needs.
  for (const C& c : ours) {
    if (IsRtx(c)) continue;
    for (const C& cur : *current) {
      // The check on used stops two of our codecs from claiming the same current entry.
      if (!IsRtx(cur) && cur.Matches(c) && !used.count(cur.id)) {
        remap[c.id] = cur.id;
        used.insert(cur.id);
        break;
      }
    }
  }
  // Reserves the remaining current numbers too, including those of RTX and of codecs we no longer
  // list, so that a new codec doesn't give a known payload type another meaning.
  for (const C& cur : *current) used.insert(cur.id);
  for (const C& c : ours) {
    if (IsRtx(c)) continue;
    if (!remap.count(c.id)) {
      // A new codec keeps its own number if nobody holds it.
      int pt = used.count(c.id) ? NextFreePayloadType(used) : c.id;
      if (pt < 0) continue;
      remap[c.id] = pt;
      used.insert(pt);
    }
  }
  for (const C& c : ours) {
    if (!IsRtx(c)) {
      C copy = c;
      copy.id = remap[c.id];
      out.push_back(copy);
      continue;
    }
    int apt = AptOf(c);
    // An RTX entry whose codec is not in our list has nothing to repair and is left out.
    if (!remap.count(apt)) continue;
    C copy = c;
    // The RTX of a kept codec keeps its old payload type when it had one.
    int rtx_pt = -1;
    for (const C& cur : *current) {
      // Compares with the remapped apt, since the current entries speak in the old numbers, not in
      // those of our own list.
      if (IsRtx(cur) && AptOf(cur) == remap[apt]) rtx_pt = cur.id;
    }
    if (rtx_pt < 0) {
      rtx_pt = (used.count(c.id) ? NextFreePayloadType(used) : c.id);
      if (rtx_pt < 0) continue;
      used.insert(rtx_pt);
    }
    copy.id = rtx_pt;
    // The apt has to follow the codec to its new number, or the RTX would point at another codec.
    copy.SetParam(kCodecParamAssociatedPayloadType, remap[apt]);
    out.push_back(copy);
  }
  return out;
}

// The codecs of an answer: for each offered codec we support, ours with the offerer's payload type and the
// feedback both sides have; RTX when its apt made it; H.264 at the level the two agree on.
template <class C>
std::vector<C> NegotiateCodecs(const std::vector<C>& ours, const std::vector<C>& offered) {
  std::vector<C> out;
  for (const C& theirs : offered) {
    if (IsRtx(theirs)) continue;
    for (const C& mine : ours) {
      if (IsRtx(mine) || !mine.Matches(theirs)) continue;
      // Starts from our entry, so the parameters stay ours unless one of the cases below replaces
      // them.
      C negotiated = mine;
      negotiated.id = theirs.id;
      negotiated.IntersectFeedbackParams(theirs);
      // For these two FEC formats the answer repeats the offerer's parameters instead of stating
      // our own.
      if (IsRsfec(mine) || IsRqfec(mine)) negotiated.params = theirs.params;
      if (rtc::ToLower(mine.name) == rtc::ToLower(kH264CodecName)) {
        GenerateH264ProfileLevelIdForAnswer(mine.params, theirs.params, &negotiated.params);
      }
      out.push_back(negotiated);
      // The first of our codecs that matches wins; without the break one offered payload type
      // could be answered twice.
      break;
    }
  }
  // One RTX entry of ours serves as the template for all of them, because its id and parameters
  // are overwritten from the offer below. Without one we don't support RTX, and none is answered.
  const C* our_rtx = nullptr;
  for (const C& mine : ours) {
    if (IsRtx(mine)) our_rtx = &mine;
  }
  if (our_rtx) {
    for (const C& theirs : offered) {
      if (!IsRtx(theirs)) continue;
      int apt = AptOf(theirs);
      // Runs after the main loop because an offer may list an RTX entry ahead of its codec; only
      // the finished list shows whether the apt was accepted.
      if (std::none_of(out.begin(), out.end(), [&](const C& c) { return c.id == apt && !IsRtx(c); })) continue;
      C rtx = *our_rtx;
      rtx.id = theirs.id;
      rtx.params = theirs.params;
      rtx.SetParam(kCodecParamAssociatedPayloadType, apt);
      out.push_back(rtx);
    }
  }
  // Back in the offer's order.
  std::vector<C> ordered;
  for (const C& theirs : offered) {
    for (const C& c : out) {
      if (c.id == theirs.id) ordered.push_back(c);
    }
  }
  return ordered;
}

// Tells whether anything besides retransmission, redundancy and FEC formats is left. An answer
// with only those could carry no media of its own, so CreateAnswer rejects the section.
template <class C>
bool HasMediaCodec(const std::vector<C>& codecs) {
  return std::any_of(codecs.begin(), codecs.end(), [](const C& c) {
    std::string name = rtc::ToLower(c.name);
    return name != kRtxCodecName && name != kRedCodecName && name != kUlpfecCodecName &&
           name != rtc::ToLower(kFlexfecCodecName) && name != kRsfecCodecName && name != kRqfecCodecName;
  });
}

// Header extension ids are unique in a session: one id per URI across all sections.
class ExtensionIds {
 public:
  explicit ExtensionIds(const SessionDescription* current) {
    if (!current) return;
    for (const auto& content : current->contents()) {
      const MediaContentDescription* media = content.media_description();
      if (!media) continue;
      for (const auto& ext : media->rtp_header_extensions()) Record(ext);
    }
  }

  // Prefers the id already recorded for the URI, then the wanted id if it is in range and free,
  // then the lowest free one. If a new extension wants id 3 while another URI holds it, and 1 is
  // taken as well, it gets 2.
  webrtc::RtpExtension Assign(const webrtc::RtpExtension& wanted) {
    auto it = by_uri_.find(Key(wanted));
    if (it != by_uri_.end()) return webrtc::RtpExtension(wanted.uri, it->second, wanted.encrypt);
    int id = wanted.id;
    if (id < webrtc::RtpExtension::kMinId || id > webrtc::RtpExtension::kMaxId || used_.count(id)) id = FreeId();
    webrtc::RtpExtension ext(wanted.uri, id, wanted.encrypt);
    Record(ext);
    return ext;
  }

 private:
  // The prefix keeps the encrypted and the plain form of one URI apart, so that each gets its own
  // id.
  static std::string Key(const webrtc::RtpExtension& ext) { return (ext.encrypt ? "e:" : "p:") + ext.uri; }
  void Record(const webrtc::RtpExtension& ext) {
    // emplace leaves an existing entry alone: the first id recorded for a key stays.
    if (by_uri_.emplace(Key(ext), ext.id).second) used_.insert(ext.id);
  }
  int FreeId() {
    // The one-byte form first (1-14), then the two-byte ids.
    for (int id = 1; id <= webrtc::RtpExtension::kMaxId; ++id) {
      // Id 15 is reserved in the one-byte header form, so it is passed over.
      if (id == 15) continue;
      if (!used_.count(id)) return id;
    }
    return webrtc::RtpExtension::kMaxId;
  }

  std::map<std::string, int> by_uri_;
  std::set<int> used_;
};

// The section at this index in the current description, or null when there is none or when its mid
// differs. Sections are matched by position because m= lines keep their place across negotiations.
const ContentInfo* CurrentContent(const SessionDescription* current, size_t index, const std::string& mid) {
  if (!current || index >= current->contents().size()) return nullptr;
  const ContentInfo& content = current->contents()[index];
  // A section that got a new mid was recycled: nothing of the old one carries over.
  return content.name == mid ? &content : nullptr;
}

// Only ever turns the flags on, so the caller must set them to false first.
template <class C>
void FindOwnFec(const std::vector<C>& codecs, bool* rs, bool* rq) {
  for (const C& c : codecs) {
    *rs = *rs || IsRsfec(c);
    *rq = *rq || IsRqfec(c);
  }
}

// One FEC SSRC per media SSRC, named by an FEC-RS and/or an FEC-RQ group (the same pair in both).
void AddOwnFecSsrcs(const MediaContentDescription& media, rtc::UniqueRandomIdGenerator* generator,
                    StreamParams* stream) {
  bool rs = false;
  bool rq = false;
  // Reads the codecs already set on the section; called before set_codecs, it would find no FEC
  // and add nothing.
  if (const AudioContentDescription* audio = media.as_audio()) FindOwnFec(audio->codecs(), &rs, &rq);
  if (const VideoContentDescription* video = media.as_video()) FindOwnFec(video->codecs(), &rs, &rq);
  // Audio FEC is RS only.
  if (media.as_audio()) rq = false;
  if (!rs && !rq) return;
  // first_ssrc() below needs at least one SSRC.
  if (stream->ssrcs.empty()) return;
  // Without a simulcast group, the first SSRC is the one media SSRC; RTX SSRCs get no FEC. With a
  // group of {1, 2, 3} and both formats negotiated, three new SSRCs and six groups are added.
  std::vector<uint32_t> primaries = {stream->first_ssrc()};
  for (const SsrcGroup& group : stream->ssrc_groups)
    if (group.semantics == kSimSsrcGroupSemantics) primaries = group.ssrcs;
  for (uint32_t primary : primaries) {
    const uint32_t fec = generator->GenerateId();
    stream->ssrcs.push_back(fec);
    if (rs) stream->ssrc_groups.push_back(SsrcGroup(kFecRsSsrcGroupSemantics, {primary, fec}));
    if (rq) stream->ssrc_groups.push_back(SsrcGroup(kFecRqSsrcGroupSemantics, {primary, fec}));
  }
}

// Turns the section's sender options into streams, reusing the stream of the same track from the
// current description so that its SSRCs survive renegotiation. The codecs must already be set on
// media, as the FEC SSRCs depend on them.
void AddSenderStreams(const MediaDescriptionOptions& mdo, const std::string& cname, bool generate_fid,
                      bool generate_fec_fr, const MediaContentDescription* current,
                      rtc::UniqueRandomIdGenerator* ssrc_generator, MediaContentDescription* media) {
  StreamParamsVec streams;
  for (const SenderOptions& sender : mdo.sender_options) {
    const StreamParams* existing = current ? GetStreamByIds(current->streams(), sender.track_id) : nullptr;
    StreamParams stream;
    // A stream is reused only if it and the options agree on using rids. A switch between rids and
    // SSRCs starts a fresh stream, because the old identifiers don't fit the new form.
    if (existing && existing->has_rids() == !sender.rids.empty()) {
      stream = *existing;
    } else {
      stream.id = sender.track_id;
      stream.cname = cname;
      // With rids no SSRCs are generated; the layers are told apart by rid.
      if (!sender.rids.empty()) {
        stream.set_rids(sender.rids);
      } else {
        // A layer count of zero or less still yields one stream.
        stream.GenerateSsrcs(std::max(1, sender.num_sim_layers), generate_fid, generate_fec_fr, ssrc_generator);
        AddOwnFecSsrcs(*media, ssrc_generator, &stream);
      }
    }
    // Stream ids and rids may have changed since the last negotiation, so they are refreshed on a
    // reused stream as well.
    stream.set_stream_ids(sender.stream_ids);
    if (!sender.rids.empty()) stream.set_rids(sender.rids);
    streams.push_back(stream);

    if (!sender.rids.empty()) {
      SimulcastDescription simulcast;
      if (!sender.simulcast_layers.empty()) {
        simulcast.send_layers() = sender.simulcast_layers;
      } else {
        // Without explicit layers, each rid becomes one layer that is not paused, in the order of
        // the rids.
        for (const auto& rid : sender.rids) simulcast.send_layers().AddLayer(SimulcastLayer(rid.rid, false));
      }
      media->set_simulcast_description(simulcast);
    }
  }
  media->SetStreams(streams);
}

// DTLS takes precedence over SDES; plain AVPF remains when neither is in use.
std::string ProtocolFor(bool dtls, bool sdes) {
  if (dtls) return kMediaProtocolDtlsSavpf;
  return sdes ? kMediaProtocolSavpf : kMediaProtocolAvpf;
}

}  // namespace

void MediaDescriptionOptions::AddVideoSender(const std::string& track_id, const std::vector<std::string>& stream_ids,
                                             const std::vector<RidDescription>& rids,
                                             const SimulcastLayerList& simulcast_layers, int num_sim_layers) {
  AddSenderInternal(track_id, stream_ids, rids, simulcast_layers, num_sim_layers);
}

// Audio has neither rids nor simulcast, hence the fixed single layer.
void MediaDescriptionOptions::AddAudioSender(const std::string& track_id, const std::vector<std::string>& stream_ids) {
  AddSenderInternal(track_id, stream_ids, {}, SimulcastLayerList(), 1);
}

// Each call appends one sender, and AddSenderStreams later creates the streams in the order of
// these calls.
void MediaDescriptionOptions::AddSenderInternal(const std::string& track_id, const std::vector<std::string>& stream_ids,
                                                const std::vector<RidDescription>& rids,
                                                const SimulcastLayerList& simulcast_layers, int num_sim_layers) {
  SenderOptions options;
  options.track_id = track_id;
  options.stream_ids = stream_ids;
  options.rids = rids;
  options.simulcast_layers = simulcast_layers;
  options.num_sim_layers = num_sim_layers;
  sender_options.push_back(options);
}

// Looks at the type alone, so a stopped section counts as well.
bool MediaSessionOptions::HasMediaDescription(MediaType type) const {
  return std::any_of(media_description_options.begin(), media_description_options.end(),
                     [type](const MediaDescriptionOptions& o) { return o.type == type; });
}

// A generator passed in is used but not owned and must outlive the factory; without one the
// factory creates its own. A missing transport factory is accepted here and reported later by
// CreateOffer or CreateAnswer.
MediaSessionDescriptionFactory::MediaSessionDescriptionFactory(const TransportDescriptionFactory* transport_desc_factory,
                                                               rtc::UniqueRandomIdGenerator* ssrc_generator)
    : transport_desc_factory_(transport_desc_factory), ssrc_generator_(ssrc_generator) {
  if (!ssrc_generator_) {
    own_ssrc_generator_ = std::make_unique<rtc::UniqueRandomIdGenerator>();
    ssrc_generator_ = own_ssrc_generator_.get();
  }
  // The data channel's SRTP datagrams of an SDES session use this SSRC: media under it would share their keystream.
  ssrc_generator_->AddKnownId(kCryptoTransportSsrc);
}

MediaSessionDescriptionFactory::~MediaSessionDescriptionFactory() = default;

// The sendrecv list is derived here once, so both lists have to be given together. It carries the
// payload types and the order of the send list.
void MediaSessionDescriptionFactory::set_audio_codecs(const AudioCodecs& send_codecs, const AudioCodecs& recv_codecs) {
  audio_send_codecs_ = send_codecs;
  audio_recv_codecs_ = recv_codecs;
  audio_sendrecv_codecs_ = Intersection(send_codecs, recv_codecs);
}

void MediaSessionDescriptionFactory::set_video_codecs(const VideoCodecs& send_codecs, const VideoCodecs& recv_codecs) {
  video_send_codecs_ = send_codecs;
  video_recv_codecs_ = recv_codecs;
  video_sendrecv_codecs_ = Intersection(send_codecs, recv_codecs);
}

// Helpers for a single CreateOffer or CreateAnswer call. It borrows the factory and the options,
// so it must not outlive that call.
struct MediaSessionDescriptionFactory::Impl {
  const MediaSessionDescriptionFactory* f;
  const MediaSessionOptions& options;

  // Dereferences the transport factory, so callers check that pointer for null first.
  bool dtls() const { return f->transport_desc_factory_->secure() != SEC_DISABLED; }
  // SDES is considered only where DTLS is off, so a session doesn't use both ways of keying.
  bool sdes() const { return !dtls() && f->secure_ != SEC_DISABLED; }

  template <class C>
  const std::vector<C>& CodecsFor(RtpTransceiverDirection direction, const std::vector<C>& send,
                                  const std::vector<C>& recv, const std::vector<C>& sendrecv) const {
    switch (direction) {
      case RtpTransceiverDirection::kSendOnly:
        return send;
      case RtpTransceiverDirection::kRecvOnly:
        return recv;
      // Covers inactive as well as sendrecv: an inactive section lists what would work if it were
      // turned on in both directions.
      default:
        return sendrecv;
    }
  }

  // Keeps the SSRCs of the current description out of the generator's reach.
  void LearnSsrcs(const SessionDescription* desc) const {
    if (!desc) return;
    for (const auto& content : desc->contents()) {
      const MediaContentDescription* media = content.media_description();
      if (!media) continue;
      for (const auto& stream : media->streams()) {
        for (uint32_t ssrc : stream.ssrcs) f->ssrc_generator_->AddKnownId(ssrc);
      }
    }
  }
};

// Goes through the options' sections in order and either returns a full offer or fails as a whole;
// no partial offer gets out. current_description is null for the first offer.
std::unique_ptr<SessionDescription> MediaSessionDescriptionFactory::CreateOffer(
    const MediaSessionOptions& options, const SessionDescription* current_description) const {
  // Cleared first, so that after a success no message from an earlier call remains.
  last_error_.clear();
  auto fail = [this](const std::string& why) {
    last_error_ = why;
    RTC_LOG(LS_WARNING) << "CreateOffer failed: " << why;
    return std::unique_ptr<SessionDescription>();
  };
  if (!transport_desc_factory_) return fail("no transport description factory");
  // Sections are identified by position, so a later offer may add some but not drop any; an
  // unwanted one stays in the list as stopped.
  if (current_description && options.media_description_options.size() < current_description->contents().size())
    return fail("an offer must keep every m= section of the current description");
  Impl impl{this, options};
  impl.LearnSsrcs(current_description);

  auto offer = std::make_unique<SessionDescription>();
  offer->set_extmap_allow_mixed(options.offer_extmap_allow_mixed);
  offer->set_msid_signaling(is_unified_plan_ ? (kMsidSignalingMediaSection | kMsidSignalingSsrcAttribute)
                                             : kMsidSignalingSsrcAttribute);
  // Created once, outside the loop, so that all sections draw on the same ids.
  ExtensionIds extension_ids(current_description);
  std::set<std::string> mids;

  // SDES keys are shared by a bundle: one set for every section.
  CryptoParamsVec bundle_cryptos;
  bool sdes = impl.sdes();
  if (sdes) {
    // Takes over the keys of the first current section that is not rejected and has any, so a
    // renegotiation doesn't change keys in mid-session. New ones are made only when this finds
    // nothing.
    for (size_t i = 0; current_description && i < current_description->contents().size() && bundle_cryptos.empty(); ++i) {
      const auto* media = current_description->contents()[i].media_description();
      if (media && !current_description->contents()[i].rejected && !media->cryptos().empty())
        bundle_cryptos = media->cryptos();
    }
    if (bundle_cryptos.empty()) bundle_cryptos = CreateSdesOfferCryptos(GetSupportedSdesCryptoSuiteNames(options.crypto_options));
    if (bundle_cryptos.empty()) return fail("no SDES crypto suite could be offered");
  }

  const auto& mdos = options.media_description_options;
  for (size_t i = 0; i < mdos.size(); ++i) {
    const MediaDescriptionOptions& mdo = mdos[i];
    // insert reports a repeated mid. Mids must be unique because bundle groups and transports are
    // looked up by name.
    if (mdo.mid.empty() || !mids.insert(mdo.mid).second) return fail("empty or duplicate mid: " + mdo.mid);
    const ContentInfo* current = CurrentContent(current_description, i, mdo.mid);
    const MediaContentDescription* current_media = current ? current->media_description() : nullptr;
    // A local copy, since the data and unknown branches below may also stop the section.
    bool stopped = mdo.stopped;

    std::unique_ptr<MediaContentDescription> media;
    MediaProtocolType protocol_type = MediaProtocolType::kRtp;
    if (mdo.type == MEDIA_TYPE_AUDIO || mdo.type == MEDIA_TYPE_VIDEO) {
      bool audio = mdo.type == MEDIA_TYPE_AUDIO;
      // Applies only where the mid is unchanged. A section recycled under a new mid has no current
      // media here and may change its kind.
      if (current_media && current_media->type() != mdo.type) return fail("m= section " + mdo.mid + " changed its kind");
      RtpHeaderExtensions extensions;
      for (const auto& ext : audio ? audio_rtp_extensions_ : video_rtp_extensions_) {
        extensions.push_back(extension_ids.Assign(ext));
      }
      if (audio) {
        auto desc = std::make_unique<AudioContentDescription>();
        // Preferences are applied before payload types are assigned, so codecs filtered out don't
        // use up numbers.
        AudioCodecs codecs = ApplyPreferences(
            impl.CodecsFor(mdo.direction, audio_send_codecs_, audio_recv_codecs_, audio_sendrecv_codecs_),
            mdo.codec_preferences);
        desc->set_codecs(KeepPayloadTypes(codecs, current_media && current_media->as_audio()
                                                      ? &current_media->as_audio()->codecs()
                                                      : nullptr));
        media = std::move(desc);
      } else {
        auto desc = std::make_unique<VideoContentDescription>();
        VideoCodecs codecs = ApplyPreferences(
            impl.CodecsFor(mdo.direction, video_send_codecs_, video_recv_codecs_, video_sendrecv_codecs_),
            mdo.codec_preferences);
        desc->set_codecs(KeepPayloadTypes(codecs, current_media && current_media->as_video()
                                                      ? &current_media->as_video()->codecs()
                                                      : nullptr));
        media = std::move(desc);
      }
      // A stopped section may go without codecs, as it carries no media.
      if (!media->has_codecs() && !stopped) return fail("no codecs for m= section " + mdo.mid);
      media->set_rtp_header_extensions(extensions);
      media->set_protocol(ProtocolFor(impl.dtls(), sdes));
      media->set_rtcp_mux(options.rtcp_mux_enabled);
      media->set_rtcp_reduced_size(true);
      media->set_direction(stopped ? RtpTransceiverDirection::kInactive : mdo.direction);
      if (sdes) media->set_cryptos(bundle_cryptos);
      // Comes after set_codecs because both the flags below and the FEC SSRCs are read from the
      // final codec list.
      if (!stopped && webrtc::RtpTransceiverDirectionHasSend(mdo.direction)) {
        // Stays false for audio: RTX and FlexFEC SSRCs are requested for video sections only.
        bool has_rtx = false;
        bool has_flexfec = false;
        if (auto* v = media->as_video()) {
          for (const auto& c : v->codecs()) {
            has_rtx = has_rtx || IsRtx(c);
            has_flexfec = has_flexfec || IsFlexfec(c);
          }
        }
        AddSenderStreams(mdo, options.rtcp_cname, has_rtx, has_flexfec, current_media, ssrc_generator_, media.get());
      }
    } else if (mdo.type == MEDIA_TYPE_DATA) {
      protocol_type = MediaProtocolType::kSctp;
      auto desc = std::make_unique<SctpDataContentDescription>();
      desc->set_protocol(kMediaProtocolUdpDtlsSctp);
      desc->set_max_message_size(kSctpMaxMessageSizeOffered);
      // A repeated offer keeps the port, message size and sctpmap form already in use, so an
      // existing association is described as before.
      if (current_media && current_media->as_sctp()) {
        desc->set_port(current_media->as_sctp()->port());
        desc->set_max_message_size(current_media->as_sctp()->max_message_size());
        desc->set_use_sctpmap(current_media->as_sctp()->use_sctpmap());
      }
      // The section is still added, but as rejected, so the m= lines after it keep their index.
      if (options.data_channel_type != DCT_SCTP) stopped = true;
      media = std::move(desc);
    } else {
      // Only a section recycled from the current description can be of an unknown kind.
      if (!current_media || current_media->type() != MEDIA_TYPE_UNSUPPORTED)
        return fail("cannot offer m= section " + mdo.mid + " of this kind");
      media = current_media->Clone();
      protocol_type = MediaProtocolType::kOther;
      stopped = true;
    }
    if (options.offer_extmap_allow_mixed) media->set_extmap_allow_mixed_enum(MediaContentDescription::kSession);

    // Copied because the session-wide flag below may change it while the caller's options stay
    // const. That flag can switch a restart on but not off.
    TransportOptions transport_options = mdo.transport_options;
    if (options.ice_restart_all) transport_options.ice_restart = true;
    // Null for a new or recycled section, so no earlier transport is handed to the factory for it.
    const TransportDescription* current_transport =
        current ? current_description->GetTransportDescriptionByName(mdo.mid) : nullptr;
    std::unique_ptr<TransportDescription> transport =
        transport_desc_factory_->CreateOffer(transport_options, current_transport);
    if (!transport) return fail("no transport description for m= section " + mdo.mid);

    offer->AddContent(mdo.mid, protocol_type, stopped, std::move(media));
    offer->AddTransportInfo(TransportInfo(mdo.mid, *transport));
  }

  if (options.bundle_enabled) {
    ContentGroup bundle(GROUP_TYPE_BUNDLE);
    for (const auto& content : offer->contents()) {
      // Rejected sections stay out of the group. With sections a (rejected), b and c, the group is
      // b c and both use b's transport.
      if (!content.rejected) bundle.AddContentName(content.name);
    }
    if (!bundle.content_names().empty()) {
      // One transport for the bundle: the tag's credentials everywhere.
      const TransportInfo* tag = offer->GetTransportInfoByName(*bundle.FirstContentName());
      // Taken by value, since the loop below also writes to the tag's own entry. This runs after
      // the main loop, when every section has its transport info.
      TransportDescription shared = tag->description;
      for (const auto& name : bundle.content_names()) offer->GetTransportInfoByName(name)->description = shared;
      offer->AddGroup(bundle);
    }
  }
  return offer;
}

// Mirrors the offer section by section: same count, order and mids, with unusable sections
// rejected rather than left out. Transports are added in a second loop, because the bundle can be
// settled only once all rejections are known.
std::unique_ptr<SessionDescription> MediaSessionDescriptionFactory::CreateAnswer(
    const SessionDescription* offer, const MediaSessionOptions& options,
    const SessionDescription* current_description) const {
  last_error_.clear();
  auto fail = [this](const std::string& why) {
    last_error_ = why;
    RTC_LOG(LS_WARNING) << "CreateAnswer failed: " << why;
    return std::unique_ptr<SessionDescription>();
  };
  if (!offer) return fail("no offer");
  if (!transport_desc_factory_) return fail("no transport description factory");
  const auto& mdos = options.media_description_options;
  // Options and offer are walked with one index, so their sizes must agree.
  if (mdos.size() != offer->contents().size())
    return fail("the options must have one entry per offered m= section");
  Impl impl{this, options};
  impl.LearnSsrcs(current_description);
  // The offerer's SSRCs are learned too, so that those we generate don't collide with the ones it
  // sends.
  impl.LearnSsrcs(offer);

  auto answer = std::make_unique<SessionDescription>();
  answer->set_msid_supported(offer->msid_supported());
  // Follows the offer's way of signaling msid; if it names none, both forms are announced.
  answer->set_msid_signaling(offer->msid_signaling() ? offer->msid_signaling()
                                                     : (kMsidSignalingMediaSection | kMsidSignalingSsrcAttribute));
  answer->set_extmap_allow_mixed(offer->extmap_allow_mixed());

  // Null when bundling is off or not offered; the later steps then treat each section as having
  // its own transport.
  const ContentGroup* offer_bundle = options.bundle_enabled ? offer->GetGroupByName(GROUP_TYPE_BUNDLE) : nullptr;
  const std::vector<std::string> supported_suites = GetSupportedSdesCryptoSuiteNames(options.crypto_options);
  bool dtls = impl.dtls();
  // SDES answer keys, one per bundle so that the bundle's transport has one key per direction.
  std::optional<CryptoParams> bundle_crypto;

  for (size_t i = 0; i < mdos.size(); ++i) {
    const ContentInfo& offered = offer->contents()[i];
    const MediaDescriptionOptions& mdo = mdos[i];
    if (mdo.mid != offered.name) return fail("the options name mid " + mdo.mid + " where the offer has " + offered.name);
    const MediaContentDescription* offered_media = offered.media_description();
    if (!offered_media) return fail("offered m= section " + offered.name + " has no description");
    const ContentInfo* current = CurrentContent(current_description, i, mdo.mid);
    const MediaContentDescription* current_media = current ? current->media_description() : nullptr;
    bool rejected = offered.rejected || mdo.stopped;
    std::unique_ptr<MediaContentDescription> media;

    if (offered_media->as_audio() || offered_media->as_video()) {
      // The offered direction is turned round to our point of view and then limited by what we
      // want. An offered sendonly becomes recvonly for us; combined with our sendrecv, the answer
      // is recvonly.
      RtpTransceiverDirection direction = webrtc::RtpTransceiverDirectionIntersection(
          webrtc::RtpTransceiverDirectionReversed(offered_media->direction()), mdo.direction);
      // The codecs of the direction the offer asks of us.
      RtpTransceiverDirection wanted = webrtc::RtpTransceiverDirectionReversed(offered_media->direction());
      if (offered_media->as_audio()) {
        auto desc = std::make_unique<AudioContentDescription>();
        AudioCodecs ours = ApplyPreferences(
            impl.CodecsFor(wanted, audio_send_codecs_, audio_recv_codecs_, audio_sendrecv_codecs_), mdo.codec_preferences);
        desc->set_codecs(NegotiateCodecs(ours, offered_media->as_audio()->codecs()));
        // The offered codecs are put back because even a rejected m= line must list at least one
        // format.
        if (!HasMediaCodec(desc->codecs())) {
          rejected = true;
          desc->set_codecs(offered_media->as_audio()->codecs());
        }
        media = std::move(desc);
      } else {
        auto desc = std::make_unique<VideoContentDescription>();
        VideoCodecs ours = ApplyPreferences(
            impl.CodecsFor(wanted, video_send_codecs_, video_recv_codecs_, video_sendrecv_codecs_), mdo.codec_preferences);
        desc->set_codecs(NegotiateCodecs(ours, offered_media->as_video()->codecs()));
        if (!HasMediaCodec(desc->codecs())) {
          rejected = true;
          desc->set_codecs(offered_media->as_video()->codecs());
        }
        media = std::move(desc);
      }
      if (mdo.type != offered_media->type()) rejected = true;
      // The extensions both sides know, with the offerer's ids.
      const RtpHeaderExtensions& our_extensions =
          offered_media->as_audio() ? audio_rtp_extensions_ : video_rtp_extensions_;
      RtpHeaderExtensions extensions;
      // Walks the offer's list, so ids and order are the offerer's; our list only decides which
      // URIs pass.
      for (const auto& ext : offered_media->rtp_header_extensions()) {
        if (!webrtc::RtpExtension::FindHeaderExtensionByUri(our_extensions, ext.uri)) continue;
        if (ext.encrypt && !enable_encrypted_rtp_header_extensions_) continue;
        extensions.push_back(ext);
      }
      media->set_rtp_header_extensions(extensions);
      media->set_protocol(offered_media->protocol());
      // RTCP is multiplexed only if the offer asks for it and our options allow it.
      media->set_rtcp_mux(offered_media->rtcp_mux() && options.rtcp_mux_enabled);
      media->set_rtcp_reduced_size(offered_media->rtcp_reduced_size());
      media->set_direction(rejected ? RtpTransceiverDirection::kInactive : direction);
      // Repeats the media-level form where the offer used it; the session-level flag was copied
      // above.
      if (offered_media->extmap_allow_mixed_enum() == MediaContentDescription::kMedia)
        media->set_extmap_allow_mixed_enum(MediaContentDescription::kMedia);

      // SDES keys are answered only without DTLS. A rejected section gets none.
      if (!rejected && !dtls && secure_ != SEC_DISABLED) {
        CryptoParams crypto;
        bool reused = false;
        // Later bundled sections take the key already chosen, provided that one of their own
        // offered cryptos matches it.
        if (bundle_crypto && offer_bundle && offer_bundle->HasContentName(offered.name)) {
          for (const auto& c : offered_media->cryptos()) {
            if (c.Matches(*bundle_crypto)) reused = true;
          }
        }
        if (reused) {
          crypto = *bundle_crypto;
        } else if (!SelectSdesAnswerCrypto(offered_media->cryptos(), supported_suites, &crypto)) {
          // Only SEC_REQUIRED makes a missing match fatal. Otherwise the parameters are reset, the
          // suite is empty and the section is answered without a crypto line.
          if (secure_ == SEC_REQUIRED) return fail("no offered SDES crypto suite fits m= section " + offered.name);
          crypto = CryptoParams();
        }
        if (!crypto.cipher_suite.empty()) {
          media->AddCrypto(crypto);
          // The first bundled section with a key sets it for the rest of the bundle; later ones
          // don't replace it.
          if (!bundle_crypto && offer_bundle && offer_bundle->HasContentName(offered.name)) bundle_crypto = crypto;
        }
      }

      if (!rejected) {
        // The offerer's simulcast is not accepted: nothing here receives layers told apart by rid, and an
        // answer that named them would have the offerer split its rate over layers no one takes. Without it
        // the offerer sends a single stream.
        if (webrtc::RtpTransceiverDirectionHasSend(direction)) {
          bool has_rtx = false;
          bool has_flexfec = false;
          if (auto* v = media->as_video()) {
            for (const auto& c : v->codecs()) {
              has_rtx = has_rtx || IsRtx(c);
              has_flexfec = has_flexfec || IsFlexfec(c);
            }
          }
          AddSenderStreams(mdo, options.rtcp_cname, has_rtx, has_flexfec, current_media, ssrc_generator_,
                           media.get());
        }
      }
      answer->AddContent(offered.name, MediaProtocolType::kRtp, rejected, std::move(media));
    } else if (const SctpDataContentDescription* offered_sctp = offered_media->as_sctp()) {
      auto desc = std::make_unique<SctpDataContentDescription>();
      desc->set_protocol(offered_sctp->protocol());
      desc->set_use_sctpmap(offered_sctp->use_sctpmap());
      // States our own limit, not an echo of the offered one, since each side announces what it
      // can receive.
      desc->set_max_message_size(kSctpMaxMessageSizeOffered);
      if (current_media && current_media->as_sctp()) desc->set_port(current_media->as_sctp()->port());
      // Accepted only if SCTP data channels are enabled, the options also see a data section here,
      // and the offered protocol is SCTP over DTLS.
      if (options.data_channel_type != DCT_SCTP || mdo.type != MEDIA_TYPE_DATA || !IsDtlsSctp(offered_sctp->protocol()))
        rejected = true;
      answer->AddContent(offered.name, MediaProtocolType::kSctp, rejected, std::move(desc));
    } else {
      // A kind we do not handle: port 0, the offer's line kept so that the answer stays well-formed.
      std::unique_ptr<MediaContentDescription> desc = offered_media->Clone();
      desc->set_direction(RtpTransceiverDirection::kInactive);
      answer->AddContent(offered.name, MediaProtocolType::kOther, true, std::move(desc));
    }
  }

  // BUNDLE: the offered group, less what we rejected; the tag is its first remaining mid.
  ContentGroup answer_bundle(GROUP_TYPE_BUNDLE);
  // Keeps the offered order. If the offer groups a b c and a was rejected, the answer has b c with
  // b as the tag.
  if (offer_bundle) {
    for (const auto& name : offer_bundle->content_names()) {
      const ContentInfo* content = answer->GetContentByName(name);
      if (content && !content->rejected) answer_bundle.AddContentName(name);
    }
  }

  std::optional<TransportDescription> bundle_transport;
  for (size_t i = 0; i < answer->contents().size(); ++i) {
    const ContentInfo& content = answer->contents()[i];
    bool bundled = answer_bundle.HasContentName(content.name);
    // One transport answer is built for the whole bundle, at its first section in m= line order,
    // and copied to the others. Building one per section could give them differing credentials.
    if (bundled && bundle_transport) {
      answer->AddTransportInfo(TransportInfo(content.name, *bundle_transport));
      continue;
    }
    // The bundle's transport answers the tag's offered transport.
    const std::string& source = bundled ? *answer_bundle.FirstContentName() : content.name;
    const TransportDescription* offered_transport = offer->GetTransportDescriptionByName(source);
    TransportOptions transport_options = mdos[i].transport_options;
    if (options.ice_restart_all) transport_options.ice_restart = true;
    const TransportDescription* current_transport =
        CurrentContent(current_description, i, content.name)
            ? current_description->GetTransportDescriptionByName(content.name)
            : nullptr;
    std::unique_ptr<TransportDescription> transport =
        offered_transport ? transport_desc_factory_->CreateAnswer(offered_transport, transport_options, bundled,
                                                                   current_transport)
                          : nullptr;
    if (!transport) {
      // A rejected section needs no transport, so a missing one is fatal only for a section in
      // use.
      if (content.rejected) continue;
      return fail("no transport answer for m= section " + content.name);
    }
    if (bundled) bundle_transport = *transport;
    answer->AddTransportInfo(TransportInfo(content.name, *transport));
  }
  // An empty group is left out, as when bundling is off or all of its members were rejected.
  if (!answer_bundle.content_names().empty()) answer->AddGroup(answer_bundle);
  return answer;
}

// Also finds rejected sections, as only the type is tested. The pointer refers into sdesc and is
// valid no longer than its contents are; null means no description or no such section.
const ContentInfo* GetFirstMediaContent(const SessionDescription* sdesc, MediaType media_type) {
  if (!sdesc) return nullptr;
  for (const auto& content : sdesc->contents()) {
    const MediaContentDescription* media = content.media_description();
    if (media && media->type() == media_type) return &content;
  }
  return nullptr;
}

const ContentInfo* GetFirstAudioContent(const SessionDescription* sdesc) {
  return GetFirstMediaContent(sdesc, MEDIA_TYPE_AUDIO);
}
const ContentInfo* GetFirstVideoContent(const SessionDescription* sdesc) {
  return GetFirstMediaContent(sdesc, MEDIA_TYPE_VIDEO);
}
const ContentInfo* GetFirstDataContent(const SessionDescription* sdesc) {
  return GetFirstMediaContent(sdesc, MEDIA_TYPE_DATA);
}

// Accepts null for the content and for its description, so results of the lookups above can be
// passed in directly.
static bool IsMediaContentOfType(const ContentInfo* content, MediaType type) {
  return content && content->media_description() && content->media_description()->type() == type;
}

// Decides by the section's protocol type, not by its description, so a section added as kOther is
// not media here.
bool IsMediaContent(const ContentInfo* content) {
  return content && (content->type == MediaProtocolType::kRtp || content->type == MediaProtocolType::kSctp);
}
bool IsAudioContent(const ContentInfo* content) { return IsMediaContentOfType(content, MEDIA_TYPE_AUDIO); }
bool IsVideoContent(const ContentInfo* content) { return IsMediaContentOfType(content, MEDIA_TYPE_VIDEO); }
bool IsDataContent(const ContentInfo* content) { return IsMediaContentOfType(content, MEDIA_TYPE_DATA); }

}  // namespace cricket
