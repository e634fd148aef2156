/*
 * Negotiates outgoing tracks and data channels with this side as the offerer: the engine makes an
 * offer, the offer is applied locally, and the server's answer is generated from the stored remote
 * parameters and applied as the remote description. Send records each negotiated transceiver under
 * its mid, and the later calls find it there by localId. The transport is set up once, from the
 * first offer. If the handler was made without server parameters, ConnectTransport must supply
 * them before the first negotiation.
 */
#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <utility>

#include "Handler.h"
#include "HandlerUtils.h"
#include "Logger.h"
#include "Redact.h"
#include "ortc.h"
#include "rtc_base/logging.h"
#include "sdpcodec/sdpcodec.h"
#include "src/sdp/Utils.h"

namespace sfuclient {

using json = nlohmann::json;
using handler_internal::DefaultOfferAnswerOptions;
using handler_internal::IsEmpty;
using handler_internal::RedactedDump;
using handler_internal::WantsTmxSctp;

namespace {

// Relative weights that double from step to step: 0.5, 1, 2, 4. The return after the switch covers
// a value outside the enumeration and treats it as low.
double NetworkPriorityValue(webrtc::Priority priority) {
  switch (priority) {
    case webrtc::Priority::kVeryLow:
      return 0.5;
    case webrtc::Priority::kLow:
      return 1.0;
    case webrtc::Priority::kMedium:
      return 2.0;
    case webrtc::Priority::kHigh:
      return 4.0;
  }
  return 1.0;
}

}  // namespace

SendHandler::SendHandler(Handler::PrivateListener* privateListener, const json& iceParameters,
                         const json& iceCandidates, const json& dtlsParameters, const json& srtpParameters,
                         const json& sctpParameters, const PeerConnection::Options* options,
                         const json& extendedRtpCapabilities)
    : Handler(privateListener, iceParameters, iceCandidates, dtlsParameters, srtpParameters, sctpParameters,
              options),
      extendedRtpCapabilities(extendedRtpCapabilities) {
  SFU_LOG_DEBUG("Handler", "SendHandler", "calling sendingRtpParametersByKind():\n%s",
                extendedRtpCapabilities.dump().c_str());
}

SendHandler::SendHandler(Handler::PrivateListener* privateListener, const PeerConnection::Options* options,
                         const json& extendedRtpCapabilities)
    : Handler(privateListener, options), extendedRtpCapabilities(extendedRtpCapabilities) {
  SFU_LOG_DEBUG("Handler", "SendHandler", "calling sendingRtpParametersByKind():\n%s",
                extendedRtpCapabilities.dump().c_str());
  // No server parameters are known here, so the remote side starts out empty. ConnectTransport
  // fills this same object later.
  remoteSdp = std::make_unique<Sdp::RemoteSdp>();
}

void SendHandler::ConnectTransport(const json& iceParameters, const json& iceCandidates,
                                   const json& dtlsParameters, const json& srtpParameters,
                                   const json& sctpParameters) {
  if (WantsTmxSctp(sctpParameters)) pc->SetDefalutSctpTypeAsTmxSctp();
  remoteSdp->UpdateRemoteSdp(iceParameters, iceCandidates, dtlsParameters, sctpParameters, srtpParameters);
  // Set after the update, so it overrides a role that came with dtlsParameters. It matches Send
  // and SendDataChannel, which set up the local side as "server": exactly one end may open the
  // DTLS handshake.
  remoteSdp->UpdateDtlsRole("client");
}

// Optional fields are written only if they are set, so an absent key means that the engine
// decides. The frame rate is cut to a whole number, 29.97 giving 29. Existing members of
// jsonEncoding are kept, which Send uses to add these settings to an encoding read from the SDP.
void SendHandler::fillJsonRtpEncodingParameters(json& jsonEncoding, const webrtc::RtpEncodingParameters& encoding) {
  jsonEncoding["active"] = encoding.active;
  if (!encoding.rid.empty()) jsonEncoding["rid"] = encoding.rid;
  if (encoding.max_bitrate_bps) jsonEncoding["maxBitrate"] = *encoding.max_bitrate_bps;
  if (encoding.max_framerate) jsonEncoding["maxFramerate"] = static_cast<int>(*encoding.max_framerate);
  if (encoding.scale_framerate_down_by) jsonEncoding["scaleFramerateDownBy"] = *encoding.scale_framerate_down_by;
  if (encoding.scale_resolution_down_by)
    jsonEncoding["scaleResolutionDownBy"] = *encoding.scale_resolution_down_by;
  if (encoding.dtx && *encoding.dtx == webrtc::DtxStatus::ENABLED) jsonEncoding["dtx"] = true;
  jsonEncoding["networkPriority"] = NetworkPriorityValue(encoding.network_priority);
  if (encoding.num_temporal_layers) jsonEncoding["numTemporalLayers"] = *encoding.num_temporal_layers;
}

// Adds a transceiver for the track, offers it, builds the matching answer and applies both.
// Returns the parameters to announce to the server. On failure the transceiver is made inactive,
// its track is detached and the error is thrown on.
SendHandler::SendData SendHandler::Send(webrtc::MediaStreamTrackInterface* track,
                                        std::vector<webrtc::RtpEncodingParameters>* encodings,
                                        const json* codecOptions) {
  if (!track) Throw("Send", "missing track", /*typeError=*/true);
  const std::string kind = track->kind();
  SFU_LOG_DEBUG("Handler", "Send", "[kind:%s, track->id():%s]", kind.c_str(), track->id().c_str());
  Sdp::RemoteSdp& remote = RequireRemoteSdp("Send");

  const bool simulcast = encodings && encodings->size() >= 2;
  if (simulcast) {
    // Simulcast layers are told apart by rid, so two encodings become r0 and r1. This writes into
    // the caller's vector and replaces any rid set there.
    for (size_t i = 0; i < encodings->size(); ++i) (*encodings)[i].rid = "r" + std::to_string(i);
  }

  // Taken before the offer is made, because it says where the new m-line is expected. A slot that
  // is being reused also carries the old mid, which is passed on to remote.Send below.
  const Sdp::RemoteSdp::MediaSectionIdx mediaSectionIdx = remote.GetNextMediaSectionIdx();

  webrtc::RtpTransceiverInit init;
  if (encodings && !encodings->empty()) init.send_encodings = *encodings;
  rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver =
      pc->AddTransceiver(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>(track), init);
  if (!transceiver) Throw("Send", "error creating transceiver");
  // A new transceiver would also offer to receive. The direction has to be set before CreateOffer
  // to appear in the offer.
  transceiver->SetDirection(webrtc::RtpTransceiverDirection::kSendOnly);

  std::string preferred;
  if (codecOptions && codecOptions->is_object()) {
    auto it = codecOptions->find("preferCodec");
    // The option holds the bare codec name: "H264" becomes "video/H264". For an audio track it is
    // dropped two lines further on, so it cannot disturb the audio codecs.
    if (it != codecOptions->end() && it->is_string()) preferred = "video/" + it->get<std::string>();
  }
  const std::string preferForKind = kind == "video" ? preferred : std::string();

  // What a failed Send leaves: the transceiver sends nothing and no later offer disagrees with the remote
  // SDP. Before its m-line is in an applied offer (or when the server's section for it could not be built)
  // it is stopped, so the engine leaves it out or hands its m-line to the next transceiver; once the server's
  // section exists, that section is closed and applied, so the connection is stable again.
  std::string localId;
  bool localApplied = false;
  bool remoteSectionAdded = false;
  // Captures by reference, so it sees localId and the two flags as they are at the moment of
  // failure, not as they are here.
  auto undo = [&](const char* what) {
    transceiver->SetDirection(webrtc::RtpTransceiverDirection::kInactive);
    transceiver->sender()->SetTrack(nullptr);
    SFU_LOG_DEBUG("Handler", "Send", "Error():%s", what);
    if (!localApplied || !remoteSectionAdded) {
      transceiver->Stop();
      return;
    }
    // An error while cleaning up is only logged, so the caller gets the failure that came first.
    try {
      remote.CloseMediaSection(localId);
      pc->SetRemoteDescription(PeerConnection::ANSWER, remote.GetSdp(), true);
    } catch (const std::exception& e) {
      SFU_LOG_DEBUG("Handler", "Send", "Error():%s", e.what());
    }
  };

  json sendingRtpParameters;
  try {
    json sendingRemoteRtpParameters;
    // Two sets for one track: the first describes what is sent and goes back to the caller, the
    // second describes what the server accepts and shapes its answer section.
    sendingRtpParameters = ortc::getSendingRtpParameters(kind, extendedRtpCapabilities, preferForKind);
    sendingRemoteRtpParameters = ortc::getSendingRemoteRtpParameters(kind, extendedRtpCapabilities, preferForKind);

    const std::string offer = pc->CreateOffer(DefaultOfferAnswerOptions());
    json localSdpObject = sdpcodec::parse(offer);
    SFU_LOG_DEBUG("Handler", "Send", "calling sendingRtpParameters():\n%s", sendingRtpParameters.dump().c_str());
    SFU_LOG_DEBUG("Handler", "Send", "calling localSdpObject():\n%s", RedactedDump(localSdpObject).c_str());
    // Runs before the offer is applied. If it throws, localApplied is still false, so undo stops
    // the transceiver and no server section has to be closed. transportReady stays false too, so
    // the next Send tries again.
    if (!transportReady) transportReady = SetupTransport("server", localSdpObject);
    SFU_LOG_DEBUG("Handler", "Send", "calling pc->SetLocalDescription():\n%s", RedactSdp(offer).c_str());
    pc->SetLocalDescription(PeerConnection::OFFER, offer);
    localApplied = true;
    // The engine assigns the mid when the local description is applied, so it cannot be read
    // earlier.
    const auto mid = transceiver->mid();
    if (!mid) throw SfuClientError("transceiver has no mid");
    localId = *mid;
    sendingRtpParameters["mid"] = localId;

    // Parses the applied description and not the offer text from above, so that the section is
    // looked up in what the engine really holds.
    json localSdp = sdpcodec::parse(pc->GetLocalDescription());
    json& media = localSdp.at("media");
    std::size_t idx = mediaSectionIdx.idx;
    // The section index and the mid agree unless the engine placed the m-line elsewhere; the mid decides.
    if (idx >= media.size() || handler_internal::MidText(media[idx].value("mid", json())) != localId) {
      for (std::size_t i = 0; i < media.size(); ++i) {
        if (handler_internal::MidText(media[i].value("mid", json())) == localId) {
          idx = i;
          break;
        }
      }
    }
    json& offerMediaObject = media.at(idx);
    sendingRtpParameters["rtcp"]["cname"] = Sdp::Utils::getCname(offerMediaObject);

    // Without encodings from the caller, the ones in the SDP are taken. A single one is merged
    // into the first SDP encoding and so keeps what was read there. Several are described by their
    // settings and rid alone.
    if (!encodings || encodings->empty()) {
      sendingRtpParameters["encodings"] = Sdp::Utils::getRtpEncodings(offerMediaObject);
    } else if (encodings->size() == 1) {
      json newEncodings = Sdp::Utils::getRtpEncodings(offerMediaObject);
      fillJsonRtpEncodingParameters(newEncodings[0], (*encodings)[0]);
      sendingRtpParameters["encodings"] = newEncodings;
    } else {
      sendingRtpParameters["encodings"] = json::array();
      for (const webrtc::RtpEncodingParameters& encoding : *encodings) {
        json jsonEncoding;
        fillJsonRtpEncodingParameters(jsonEncoding, encoding);
        sendingRtpParameters["encodings"].push_back(jsonEncoding);
      }
    }
    RTC_LOG(LS_INFO) << "[Debug SDP] RtpEncoding:" << sendingRtpParameters["encodings"].dump();

    std::string mimeType = sendingRtpParameters.at("codecs").at(0).at("mimeType").get<std::string>();
    std::transform(mimeType.begin(), mimeType.end(), mimeType.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Each simulcast stream is announced as one spatial layer with three temporal layers, which is
    // what S1T3 means. The codec name was put in lower case before, so "video/VP8" and "video/vp8"
    // are treated alike.
    if (sendingRtpParameters["encodings"].size() >= 2 && (mimeType == "video/vp8" || mimeType == "video/h264")) {
      for (json& encoding : sendingRtpParameters["encodings"]) encoding["scalabilityMode"] = "S1T3";
    }

    if (!remote.Send(offerMediaObject, mediaSectionIdx.reuseMid, sendingRtpParameters, sendingRemoteRtpParameters,
                     codecOptions))
      throw SfuClientError("cannot build the answer section");
    // From here on undo has a server section to close. Set any earlier, it would try to close one
    // that was never added.
    remoteSectionAdded = true;

    // Skipped for simulcast, whose encodings were written from the caller's list and not read from
    // the SDP.
    if (!simulcast) {
      try {
        Sdp::Utils::PostProcessRtpEncodings(sendingRtpParameters);
      } catch (const std::exception& e) {
        RTC_LOG(LS_ERROR) << "[Debug SDP] Failed Post Process RtpEncodings:" << sendingRtpParameters.dump();
        // Parameters without their FEC streams would tell the server something the sender does not do.
        throw SfuClientError(std::string("failed post-processing RTP encodings: ") + e.what());
      }
    }
    RTC_LOG(LS_INFO) << "[Debug SDP] RtpEncoding:" << sendingRtpParameters["encodings"].dump();
  } catch (const std::exception& e) {
    // Cleans up first and then rethrows the same exception, so its type and text reach the caller
    // unchanged.
    undo(e.what());
    throw;
  }

  const std::string answer = remote.GetSdp();
  SFU_LOG_DEBUG("Handler", "Send", "calling pc->SetRemoteDescription():\n%s", RedactSdp(answer).c_str());
  try {
    pc->SetRemoteDescription(PeerConnection::ANSWER, answer, true);
  } catch (const std::exception& e) {
    // Nothing may be sent on a transceiver that nobody maps; its m-line and the server's section stay.
    transceiver->SetDirection(webrtc::RtpTransceiverDirection::kInactive);
    transceiver->sender()->SetTrack(nullptr);
    SFU_LOG_DEBUG("Handler", "Send", "Error():%s", e.what());
    throw;
  }

  // Entered only after both descriptions were applied, so the calls that take a localId cannot
  // find a half-negotiated transceiver.
  mapMidTransceiver[localId] = transceiver.get();

  SendData data;
  data.localId = localId;
  data.rtpSender = transceiver->sender().get();
  data.rtpParameters = sendingRtpParameters;
  return data;
}

// Opens a channel under an id from the handler's own counter, overriding the caller's id and
// negotiated flag. The id is returned as streamId so that the server can open the same stream,
// since a negotiated channel is not announced in-band.
Handler::DataChannel SendHandler::SendDataChannel(const std::string& label, webrtc::DataChannelInit dataChannelInit) {
  const uint16_t streamId = nextSendSctpStreamId;
  dataChannelInit.negotiated = true;
  dataChannelInit.id = streamId;

  json sctpStreamParameters = {{"streamId", static_cast<unsigned>(streamId)},
                               {"ordered", dataChannelInit.ordered},
                               {"protocol", dataChannelInit.protocol}};
  if (dataChannelInit.maxRetransmitTime) sctpStreamParameters["maxPacketLifeTime"] = *dataChannelInit.maxRetransmitTime;
  if (dataChannelInit.maxRetransmits) sctpStreamParameters["maxRetransmits"] = *dataChannelInit.maxRetransmits;
  // Throws on invalid parameters before the channel is made and before the counter moves, so a
  // refused call uses up no id.
  ortc::validateSctpStreamParameters(sctpStreamParameters);

  rtc::scoped_refptr<webrtc::DataChannelInterface> dataChannel = pc->CreateDataChannel(label, &dataChannelInit);
  // Ids run from 0 to 1023: after 1023 comes (1023 + 1) % 1024 = 0. The counter moves on even if
  // no channel was created.
  nextSendSctpStreamId = static_cast<uint16_t>((streamId + 1) % 1024);

  DataChannel result;
  result.sctpStreamParameters = sctpStreamParameters;
  // No channel (a closed peer connection): there is nothing to negotiate.
  if (!dataChannel) return result;

  // The first channel negotiates the application section; later ones run over the same association
  // and need no offer. The flag is set only after both descriptions are applied, so if a step
  // throws, the next call negotiates again.
  if (!hasDataChannelMediaSection) {
    Sdp::RemoteSdp& remote = RequireRemoteSdp("SendDataChannel");
    const std::string offer = pc->CreateOffer(DefaultOfferAnswerOptions());
    json localSdpObject = sdpcodec::parse(offer);
    // Points into localSdpObject, so that object must stay alive and its media array unchanged
    // until the answer section is built.
    const json* offerMediaObject = nullptr;
    if (localSdpObject.contains("media") && localSdpObject["media"].is_array()) {
      for (const json& media : localSdpObject["media"]) {
        if (media.value("type", std::string()) == "application") {
          offerMediaObject = &media;
          break;
        }
      }
    }
    if (!offerMediaObject) Throw("SendDataChannel", "Missing 'application' media section in SDP offer");
    if (!transportReady) transportReady = SetupTransport("server", localSdpObject);
    SFU_LOG_DEBUG("Handler", "SendDataChannel", "calling pc.setLocalDescription() [offer:%s]",
                  RedactSdp(offer).c_str());
    pc->SetLocalDescription(PeerConnection::OFFER, offer);
    if (!remote.SendSctpAssociation(*offerMediaObject)) Throw("SendDataChannel", "cannot build the data section");
    const std::string answer = remote.GetSdp();
    SFU_LOG_DEBUG("Handler", "SendDataChannel", "calling pc.setRemoteDescription() [answer:%s]",
                  RedactSdp(answer).c_str());
    pc->SetRemoteDescription(PeerConnection::ANSWER, answer, true);
    hasDataChannelMediaSection = true;
  }
  result.dataChannel = dataChannel;
  return result;
}

void SendHandler::StopSending(const std::string& localId) {
  SFU_LOG_DEBUG("Handler", "StopSending", "[localId:%s]", localId.c_str());
  webrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, "StopSending");
  Sdp::RemoteSdp& remote = RequireRemoteSdp("StopSending");
  rtc::scoped_refptr<webrtc::RtpSenderInterface> sender = transceiver->sender();
  sender->SetTrack(nullptr);
  pc->RemoveTrack(sender.get());
  // Closed before GetSdp() is called below, so the answer already shows the section as closed. The
  // remote side is keyed by the engine's mid; localId is used only if the transceiver has none.
  remote.CloseMediaSection(transceiver->mid().value_or(localId));

  const std::string offer = pc->CreateOffer(DefaultOfferAnswerOptions());
  SFU_LOG_DEBUG("Handler", "StopSending", "calling pc->SetLocalDescription():\n%s", RedactSdp(offer).c_str());
  pc->SetLocalDescription(PeerConnection::OFFER, offer);
  const std::string answer = remote.GetSdp();
  SFU_LOG_DEBUG("Handler", "StopSending", "calling pc->SetRemoteDescription():\n%s", RedactSdp(answer).c_str());
  pc->SetRemoteDescription(PeerConnection::ANSWER, answer, true);
  // Comes last: if the negotiation throws, the entry is still there and the id can still be found.
  mapMidTransceiver.erase(localId);
}

// Swaps the source on the existing sender without a new offer, so localId and the negotiated
// parameters stay valid. A null track is allowed and leaves the sender with nothing to send.
void SendHandler::ReplaceTrack(const std::string& localId, webrtc::MediaStreamTrackInterface* track) {
  SFU_LOG_DEBUG("Handler", "ReplaceTrack", "[localId:%s, track->id():%s]", localId.c_str(),
                track ? track->id().c_str() : "nullptr");
  webrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, "ReplaceTrack");
  transceiver->sender()->SetTrack(track);
}

void SendHandler::SetMaxSpatialLayer(const std::string& localId, uint8_t spatialLayer) {
  SFU_LOG_DEBUG("Handler", "SetMaxSpatialLayer", "[localId:%s, spatialLayer:%u]", localId.c_str(),
                static_cast<unsigned>(spatialLayer));
  webrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, "SetMaxSpatialLayer");
  rtc::scoped_refptr<webrtc::RtpSenderInterface> sender = transceiver->sender();
  // SetParameters accepts only parameters that come from a preceding GetParameters on the same
  // sender, so they are read, changed and written back within one call.
  webrtc::RtpParameters parameters = sender->GetParameters();
  if (spatialLayer >= 1 && spatialLayer <= 3) {
    // Switches on the lowest layers: with three encodings and spatialLayer 2, the first two are
    // active and the third is not. A value outside 1 to 3 changes no flag, and the parameters are
    // written back as they were read.
    for (std::size_t i = 0; i < parameters.encodings.size() && i < 3; ++i)
      parameters.encodings[i].active = i < spatialLayer;
  }
  webrtc::RTCError error = sender->SetParameters(parameters);
  if (!error.ok())
    SFU_LOG_ERROR("Handler", "SetMaxSpatialLayer", "throwing SfuClientError: %s", error.message());
}

void SendHandler::UpdateTemporalLayersNumber(const std::string& localId, int temporalLayers) {
  SFU_LOG_DEBUG("Handler", "UpdateTemporalLayersNumber", "[localId:%s, temporal_layers:%d]", localId.c_str(),
                temporalLayers);
  webrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, "UpdateTemporalLayersNumber");
  rtc::scoped_refptr<webrtc::RtpSenderInterface> sender = transceiver->sender();
  webrtc::RtpParameters parameters = sender->GetParameters();
  if (parameters.encodings.empty()) {
    SFU_LOG_ERROR("Handler", "UpdateTemporalLayersNumber", "encodings is empty");
    return;
  }
  // An encoding without a number counts as different. If 3 is asked for, 3 and 3 end the call
  // here, while unset and 3 go on and both are set.
  const bool allSame = std::all_of(parameters.encodings.begin(), parameters.encodings.end(),
                                   [&](const webrtc::RtpEncodingParameters& e) {
                                     return e.num_temporal_layers && *e.num_temporal_layers == temporalLayers;
                                   });
  if (allSame) {
    SFU_LOG_ERROR("Handler", "UpdateTemporalLayersNumber", "temporal_layers is same as current field: %d]",
                  temporalLayers);
    return;
  }
  for (webrtc::RtpEncodingParameters& encoding : parameters.encodings) encoding.num_temporal_layers = temporalLayers;
  webrtc::RTCError error = sender->SetParameters(parameters);
  if (!error.ok())
    SFU_LOG_ERROR("Handler", "UpdateTemporalLayersNumber", "throwing SfuClientError: %s", error.message());
}

json SendHandler::GetSenderStats(const std::string& localId) {
  SFU_LOG_DEBUG("Handler", "GetSenderStats", "[localId:%s]", localId.c_str());
  webrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, "GetSenderStats");
  return pc->GetStats(transceiver->sender());
}

void SendHandler::RestartIce(const json& iceParameters) {
  Sdp::RemoteSdp& remote = RequireRemoteSdp("RestartIce");
  // Stored even if nothing has been negotiated yet; the first answer then carries the new
  // credentials and no restart is needed.
  remote.UpdateIceParameters(iceParameters);
  if (!transportReady) return;
  webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options = DefaultOfferAnswerOptions();
  // Makes the engine put new local ICE credentials into the offer; an ordinary offer would repeat
  // the current ones and restart nothing.
  options.ice_restart = true;
  const std::string offer = pc->CreateOffer(options);
  SFU_LOG_DEBUG("Handler", "RestartIce", "calling pc->SetLocalDescription():\n%s", RedactSdp(offer).c_str());
  pc->SetLocalDescription(PeerConnection::OFFER, offer);
  const std::string answer = remote.GetSdp();
  SFU_LOG_DEBUG("Handler", "RestartIce", "calling pc->SetRemoteDescription():\n%s", RedactSdp(answer).c_str());
  pc->SetRemoteDescription(PeerConnection::ANSWER, answer, true);
}

void SendHandler::NotifyRoomUserChange(uint64_t count) { pc->NotifyRoomUserChange(count); }

}  // namespace sfuclient
