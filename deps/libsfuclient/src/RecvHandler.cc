/*
 * Negotiates incoming media and data channels by feeding the peer connection offers that speak for
 * the remote side and answering them locally. RecvHandler composes those offers from remoteSdp,
 * which ConnectTransport puts in place, and repeats one round for each change: set the remote
 * offer, create the answer, set it as the local description. Its mapMidTransceiver ties a local id
 * to its transceiver for stopping and statistics, and transportReady keeps the transport from
 * being set up twice. StreamHandler instead takes a finished SDP from the caller and works with
 * the single mid "0".
 */
#include <cctype>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Handler.h"
#include "HandlerUtils.h"
#include "Logger.h"
#include "Redact.h"
#include "ortc.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "sdpcodec/sdpcodec.h"
#include "src/sdp/Utils.h"

namespace sfuclient {

using json = nlohmann::json;
using handler_internal::DefaultOfferAnswerOptions;
using handler_internal::IsEmpty;
using handler_internal::MidText;
using handler_internal::RedactedDump;
using handler_internal::Stopwatch;
using handler_internal::WantsTmxSctp;

RecvHandler::RecvHandler(Handler::PrivateListener* privateListener, const json& iceParameters,
                         const json& iceCandidates, const json& dtlsParameters, const json& srtpParameters,
                         const json& sctpParameters, const PeerConnection::Options* options)
    : Handler(privateListener, iceParameters, iceCandidates, dtlsParameters, srtpParameters, sctpParameters,
              options) {}

RecvHandler::RecvHandler(Handler::PrivateListener* privateListener, const PeerConnection::Options* options)
    : Handler(privateListener, options) {}

// Obtains the local DTLS and SRTP parameters before any remote description exists, by reading them
// out of an offer made just for that. The offer is not applied as a local description here.
// Setting transportReady makes later Receive and ReceiveDataChannel calls skip SetupTransport.
bool RecvHandler::SetupTransportV2(const std::string& localDtlsRole, json& dtlsParameters, json& srtpParameters) {
  // The transceiver gives the offer a media section for the parameters to be read from.
  pc->AddTransceiver(cricket::MEDIA_TYPE_AUDIO);
  const std::string offer = pc->CreateOffer(DefaultOfferAnswerOptions());
  SFU_LOG_DEBUG("Handler", "SetupTransportV2", "CreateOffer:%s\n", RedactSdp(offer).c_str());
  Stopwatch watch;
  const json localSdpObject = sdpcodec::parse(offer);
  SFU_LOG_DEBUG("Handler", "SetupTransportV2", "parse dtls cost %lld\n", watch.ElapsedMs());
  dtlsParameters = Sdp::Utils::extractDtlsParameters(localSdpObject);
  srtpParameters = Sdp::Utils::extractSrtpParameters(localSdpObject);
  // The role is added only to parameters that were found, so an empty result stays recognisable as
  // empty.
  if (!IsEmpty(dtlsParameters)) dtlsParameters["role"] = localDtlsRole;
  SFU_LOG_DEBUG("Handler", "SetupTransportV2", "calling recv dtls :\t%s \t srtp:\t %s",
                RedactedDump(dtlsParameters).c_str(), RedactedDump(srtpParameters).c_str());
  transportReady = true;
  return true;
}

void RecvHandler::ConnectTransport(const json& iceParameters, const json& iceCandidates,
                                   const json& dtlsParameters, const json& srtpParameters,
                                   const json& sctpParameters) {
  if (WantsTmxSctp(sctpParameters)) pc->SetDefalutSctpTypeAsTmxSctp();
  // A further call replaces the whole description, along with any sections gathered in the former
  // one.
  remoteSdp = std::make_unique<Sdp::RemoteSdp>(iceParameters, iceCandidates, dtlsParameters, sctpParameters,
                                                srtpParameters);
  // The remote side takes the server role, which matches the "client" handed to SetupTransport as
  // the local role below.
  remoteSdp->UpdateDtlsRole("server");
}

// Adds one section to the remote offer, runs a full negotiation and returns the receiver that came
// out of it. The parameters must be present and hold rtcp.cname as a string; a missing one ends in
// an exception before the section is added.
RecvHandler::RecvData RecvHandler::Receive(const std::string& id, const std::string& kind,
                                           const json* rtpParameters, bool syncFlag) {
  SFU_LOG_DEBUG("Handler", "Receive", "[id:%s, kind:%s]", id.c_str(), kind.c_str());
  if (!rtpParameters) Throw("Receive", "missing rtpParameters", /*typeError=*/true);
  Sdp::RemoteSdp& remote = RequireRemoteSdp("Receive");
  const Sdp::RemoteSdp::MediaSectionIdx mediaSectionIdx = remote.GetNextMediaSectionIdx();

  std::string localId;
  auto mid = rtpParameters->find("mid");
  // Only a non-empty string is taken over as the mid. A missing, numeric or empty one leads to a
  // generated number.
  if (rtpParameters->is_object() && mid != rtpParameters->end() && mid->is_string() &&
      !mid->get<std::string>().empty()) {
    localId = mid->get<std::string>();
  } else {
    // The map's size alone would repeat the mid of a live receiver once an earlier one was stopped; the
    // first free number from there is used instead.
    std::set<std::string> taken;
    // Ids are collected from the live receivers, the sections of the remote description and the
    // peer connection's transceivers, since a mid can still be in use in one of these after it has
    // left another.
    for (const auto& entry : mapMidTransceiver) taken.insert(entry.first);
    for (const json& section : remote.GetSdpObject().value("media", json::array()))
      taken.insert(MidText(section.value("mid", json())));
    for (const auto& transceiver : pc->GetTransceivers())
      if (transceiver->mid()) taken.insert(*transceiver->mid());
    // With receivers "0" and "1" of which "0" was stopped, the map has one entry, so the search
    // starts at 1, finds it taken and settles on 2.
    std::size_t number = mapMidTransceiver.size();
    while (taken.count(std::to_string(number))) ++number;
    localId = std::to_string(number);
  }

  const std::string cname = rtpParameters->at("rtcp").at("cname").get<std::string>();
  if (!remote.Receive(localId, kind, mediaSectionIdx.reuseMid, *rtpParameters, cname, id))
    Throw("Receive", "cannot build the offer section");

  const std::string offer = remote.GetSdp();
  SFU_LOG_DEBUG("Handler", "Receive", "calling pc->setRemoteDescription():\n%s", RedactSdp(offer).c_str());
  Stopwatch remoteWatch;
  pc->SetRemoteDescription(PeerConnection::OFFER, offer, syncFlag);
  SFU_LOG_DEBUG("Handler", "Receive", "SetRemoteDescription cost %lld\n", remoteWatch.ElapsedMs());

  std::string answer = pc->CreateAnswer(DefaultOfferAnswerOptions());
  Stopwatch parseWatch;
  json localSdpObject = sdpcodec::parse(answer);
  SFU_LOG_DEBUG("Handler", "Receive", "parse cost %lld\n", parseWatch.ElapsedMs());

  // Points into localSdpObject, so the codec parameters applied through it end up in the answer
  // written out below. The object must not be restructured in between.
  json* answerMediaObject = nullptr;
  if (localSdpObject.contains("media") && localSdpObject["media"].is_array()) {
    for (json& media : localSdpObject["media"]) {
      if (MidText(media.value("mid", json())) == localId) {
        answerMediaObject = &media;
        break;
      }
    }
  }
  if (!answerMediaObject) Throw("Receive", "local answer has no section for the local id");
  Sdp::Utils::applyCodecParameters(*rtpParameters, *answerMediaObject);
  answer = sdpcodec::write(localSdpObject);

  // Runs for the first negotiation only, with the parsed answer as its source, and comes before
  // that answer is set as the local description.
  if (!transportReady) transportReady = SetupTransport("client", localSdpObject);

  SFU_LOG_DEBUG("Handler", "Receive", "calling pc->SetLocalDescription():\n%s", RedactSdp(answer).c_str());
  Stopwatch localWatch;
  pc->SetLocalDescription(PeerConnection::ANSWER, answer);
  SFU_LOG_DEBUG("Handler", "Receive", "SetLocalDescription cost %lld\n", localWatch.ElapsedMs());

  const auto transceivers = pc->GetTransceivers();
  SFU_LOG_DEBUG("Handler", "Receive", "webrtc transceivers : %lu %lu", static_cast<unsigned long>(transceivers.size()),
                static_cast<unsigned long>(mapMidTransceiver.size()));
  webrtc::RtpTransceiverInterface* transceiver = nullptr;
  // The lookup comes after both descriptions were applied because a transceiver gets its mid
  // through negotiation; until then the optional is empty and cannot match.
  for (const auto& candidate : transceivers) {
    if (candidate->mid() && *candidate->mid() == localId) {
      transceiver = candidate.get();
      break;
    }
  }
  if (!transceiver) Throw("Receive", "new RTCRtpTransceiver not found");
  mapMidTransceiver[localId] = transceiver;

  RecvData data;
  data.localId = localId;
  data.rtpReceiver = transceiver->receiver().get();
  // A transceiver without a receiver yields a null track, so the caller has to be ready for that.
  data.track = data.rtpReceiver ? data.rtpReceiver->track().get() : nullptr;
  return data;
}

// Opens a channel whose stream id is agreed outside the connection: negotiated is set, and the id
// travels to the other side in the returned parameters. Only the first channel needs an SDP round,
// because one data section serves all of them.
Handler::DataChannel RecvHandler::ReceiveDataChannel(const std::string& label, webrtc::DataChannelInit dataChannelInit) {
  const uint16_t streamId = nextSendSctpStreamId;
  dataChannelInit.negotiated = true;
  dataChannelInit.id = streamId;
  json sctpStreamParameters = {{"streamId", static_cast<unsigned>(streamId)}, {"ordered", dataChannelInit.ordered}};
  ortc::validateSctpStreamParameters(sctpStreamParameters);
  // Ids run from 0 to 1023 and then wrap: after 1023, 1024 % 1024 gives 0. The counter moves on
  // only once the validation has returned.
  nextSendSctpStreamId = static_cast<uint16_t>((streamId + 1) % 1024);

  rtc::scoped_refptr<webrtc::DataChannelInterface> dataChannel = pc->CreateDataChannel(label, &dataChannelInit);
  DataChannel result;
  result.localId = std::to_string(streamId);
  result.sctpStreamParameters = sctpStreamParameters;
  // No channel (a closed peer connection): there is nothing to negotiate.
  if (!dataChannel) return result;

  if (!hasDataChannelMediaSection) {
    Sdp::RemoteSdp& remote = RequireRemoteSdp("ReceiveDataChannel");
    if (!remote.RecvSctpAssociation()) Throw("ReceiveDataChannel", "cannot build the data section");
    std::string offer = remote.GetSdp();
    // With this setting the offer is parsed, given other SCTP parameters and written again;
    // otherwise the text goes out as the remote description made it.
    if (ZRtcGlobalConfig::Instance()->enable_tmxsctp) {
      json sdpObject = sdpcodec::parse(offer);
      Sdp::Utils::SetSctpParameters(sdpObject, true, false);
      offer = sdpcodec::write(sdpObject);
    }
    SFU_LOG_DEBUG("Handler", "ReceiveDataChannel", "calling pc->setRemoteDescription() [offer:%s]",
                  RedactSdp(offer).c_str());
    pc->SetRemoteDescription(PeerConnection::OFFER, offer, true);
    const std::string answer = pc->CreateAnswer(DefaultOfferAnswerOptions());
    if (!transportReady) transportReady = SetupTransport("client", sdpcodec::parse(answer));
    SFU_LOG_DEBUG("Handler", "ReceiveDataChannel", "calling pc->setLocalDescription() [answer: %s]",
                  RedactSdp(answer).c_str());
    pc->SetLocalDescription(PeerConnection::ANSWER, answer);
    // Set at the very end, so a round that throws does not count as done.
    hasDataChannelMediaSection = true;
  }
  result.dataChannel = dataChannel;
  return result;
}

// The section is closed but stays in the description, since later offers have to keep the earlier
// media sections in their places. The map entry goes last: if the negotiation throws, the id can
// still be looked up.
void RecvHandler::StopReceiving(const std::string& localId) {
  SFU_LOG_DEBUG("Handler", "StopReceiving", "[localId:%s]", localId.c_str());
  webrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, "StopReceiving");
  Sdp::RemoteSdp& remote = RequireRemoteSdp("StopReceiving");
  // The transceiver's own mid names the section; the local id steps in only if it has none.
  const std::string mid = transceiver->mid().value_or(localId);
  SFU_LOG_DEBUG("Handler", "StopReceiving", "disabling mid:%s", mid.c_str());
  remote.CloseMediaSection(mid);

  const std::string offer = remote.GetSdp();
  SFU_LOG_DEBUG("Handler", "StopReceiving", "calling pc->setRemoteDescription():\n%s", RedactSdp(offer).c_str());
  pc->SetRemoteDescription(PeerConnection::OFFER, offer, true);
  const std::string answer = pc->CreateAnswer(DefaultOfferAnswerOptions());
  SFU_LOG_DEBUG("Handler", "StopReceiving", "calling pc->SetLocalDescription():\n%s", RedactSdp(answer).c_str());
  pc->SetLocalDescription(PeerConnection::ANSWER, answer);
  mapMidTransceiver.erase(localId);
}

json RecvHandler::GetReceiverStats(const std::string& localId) {
  webrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, "GetReceiverStats");
  return pc->GetStats(transceiver->receiver());
}

// Before the transport is ready only the stored parameters change, and the next offer built from
// them carries the new values. Afterwards a full round is needed to bring them into the running
// connection.
void RecvHandler::RestartIce(const json& iceParameters) {
  Sdp::RemoteSdp& remote = RequireRemoteSdp("RestartIce");
  remote.UpdateIceParameters(iceParameters);
  if (!transportReady) return;
  const std::string offer = remote.GetSdp();
  SFU_LOG_DEBUG("Handler", "RestartIce", "calling pc->setRemoteDescription():\n%s", RedactSdp(offer).c_str());
  pc->SetRemoteDescription(PeerConnection::OFFER, offer, true);
  const std::string answer = pc->CreateAnswer(DefaultOfferAnswerOptions());
  SFU_LOG_DEBUG("Handler", "RestartIce", "calling pc->SetLocalDescription():\n%s", RedactSdp(answer).c_str());
  pc->SetLocalDescription(PeerConnection::ANSWER, answer);
}

namespace {

// Works on a copy, so the caller's options stay as they are. Null gives default options, and the
// stream type overrides whatever type was set.
PeerConnection::Options StreamOptions(const PeerConnection::Options* options) {
  PeerConnection::Options copy = options ? *options : PeerConnection::Options();
  copy.config.type = webrtc::PeerConnectionInterface::kStream;
  return copy;
}

// The address of a temporary cannot be taken directly; binding it to a const reference first makes
// that possible.
const PeerConnection::Options* AddressOf(const PeerConnection::Options& options) { return &options; }

}  // namespace

// The temporary copy lives until the base constructor has returned; the wrapper copies what it needs.
StreamHandler::StreamHandler(Handler::PrivateListener* privateListener, const PeerConnection::Options* options)
    : Handler(privateListener, AddressOf(StreamOptions(options))) {}

bool StreamHandler::IsConnected() const { return pc->IsConnected(); }

// The localSdpObject passed in serves only as a local variable: its content is overwritten by the
// parsed offer. If parsing fails, the method reports an event and returns false, leaving both
// output parameters untouched.
bool StreamHandler::SetupTransport(const std::string& localDtlsRole, json& dtlsParameters, json& srtpParameters,
                                   json localSdpObject) {
  rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver = pc->AddTransceiver(cricket::MEDIA_TYPE_VIDEO);
  if (!transceiver) Throw("SetupTransport", "error creating transceiver");
  // The stream is only consumed, so the offer must not announce any sending.
  transceiver->SetDirection(webrtc::RtpTransceiverDirection::kRecvOnly);
  const std::string offer = pc->CreateOffer(DefaultOfferAnswerOptions());
  SFU_LOG_DEBUG("Handler", "SetupTransport", "Stream Handler Offer:%s\n", RedactSdp(offer).c_str());

  Stopwatch watch;
  try {
    localSdpObject = sdpcodec::parse(offer);
  } catch (const std::exception& e) {
    std::string compact;
    // Dropping all whitespace turns the many lines of the SDP into one for the event argument. The
    // cast matters because std::isspace is undefined for negative char values.
    for (char c : RedactSdp(offer))
      if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    std::vector<std::string> args = {"100028", e.what(), compact, "1004"};
    callGlobalEventReportCallback("rtcEvent", 0, args);
    return false;
  }
  // The dump is built only when debug logging is on, which spares ordinary runs the cost of
  // serialising the whole description.
  if (Logger::Enabled(Logger::LogLevel::LOG_DEBUG)) {
    const std::string text = RedactedDump(localSdpObject);
    RTC_LOG(LS_VERBOSE) << "[VERBOSE] Handler::SetupTransport() | parse dtls cost " << watch.ElapsedMs()
                        << " Local:" << text;
  }
  dtlsParameters = Sdp::Utils::extractDtlsParameters(localSdpObject);
  srtpParameters = Sdp::Utils::extractSrtpParameters(localSdpObject);
  if (!IsEmpty(dtlsParameters)) dtlsParameters["role"] = localDtlsRole;
  SFU_LOG_DEBUG("Handler", "SetupTransport", "calling streamHandler dtls :\t%s \t srtp:\t %s",
                RedactedDump(dtlsParameters).c_str(), RedactedDump(srtpParameters).c_str());
  return true;
}

// Applies the given SDP as the offer and sets the created answer unchanged, with no codec
// adjustments as in RecvHandler. The id and kind are used for logging only, and the parameters are
// ignored.
RecvHandler::RecvData StreamHandler::Receive(const std::string& id, const std::string& kind, const std::string& sdp,
                                             bool syncFlag, const json& /*parameters*/) {
  SFU_LOG_DEBUG("Handler", "Receive", "[id:%s, kind:%s]", id.c_str(), kind.c_str());
  SFU_LOG_DEBUG("Handler", "Receive", "calling pc->setRemoteDescription():\n%s", RedactSdp(sdp).c_str());
  pc->SetRemoteDescription(PeerConnection::OFFER, sdp, syncFlag);
  const std::string answer = pc->CreateAnswer(DefaultOfferAnswerOptions());
  pc->SetLocalDescription(PeerConnection::ANSWER, answer);

  webrtc::RtpTransceiverInterface* transceiver = nullptr;
  for (const auto& candidate : pc->GetTransceivers()) {
    // The caller's SDP has to name its media section "0"; with any other mid this ends in the
    // exception below.
    if (candidate->mid() && *candidate->mid() == "0") {
      transceiver = candidate.get();
      break;
    }
  }
  if (!transceiver) {
    RTC_LOG(LS_ERROR) << "new RTCRtpTransceiver not found";
    throw SfuClientError("new RTCRtpTransceiver not found");
  }
  // A repeated call overwrites this entry, so the map refers to the transceiver found last.
  mapMidTransceiver["0"] = transceiver;

  RecvHandler::RecvData data;
  data.localId = "0";
  data.rtpReceiver = transceiver->receiver().get();
  data.track = data.rtpReceiver ? data.rtpReceiver->track().get() : nullptr;
  return data;
}

// Does nothing, so the entry for "0" stays in the map and its statistics can still be requested.
void StreamHandler::StopReceiving(const std::string& /*localId*/) {}

json StreamHandler::GetReceiverStats(const std::string& localId) {
  SFU_LOG_DEBUG("Handler", "GetReceiverStats", "[localId:%s]", localId.c_str());
  webrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, "GetReceiverStats");
  return pc->GetStats(transceiver->receiver());
}

}  // namespace sfuclient
