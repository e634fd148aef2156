// jsep_sdp_tool offer             writes an offer (audio and video with one sender each, a data channel)
// jsep_sdp_tool answer            reads an offer on standard input and writes our answer to it
// jsep_sdp_tool parse             reads a description on standard input and writes it back
// jsep_sdp_tool offer-fec         the offer with the peer connection's own codec lists while both video FEC trials
//                                 are on (the FEC codecs, FEC-RS/FEC-RQ groups), plus a receive-only video section
// Exit status 1 with the reason on standard error when a step fails.
#include <iostream>
#include <iterator>
#include <string>

#include "api/jsep_session_description.h"
#include "media/base/codec.h"
#include "pc/media_session.h"
#include "pc/peer_connection_factory.h"
#include "pc/webrtc_sdp.h"
#include "rtc_base/helpers.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "system_wrappers/include/field_trial.h"

namespace {

using namespace cricket;
using webrtc::RtpExtension;
using webrtc::RtpTransceiverDirection;

void SetEngineMedia(MediaSessionDescriptionFactory* f) {
  AudioCodec opus(111, kOpusCodecName, 48000, 0, 2);
  opus.SetParam("minptime", "10");
  opus.SetParam("useinbandfec", "1");
  opus.AddFeedbackParam(FeedbackParam(kRtcpFbParamTransportCc));
  AudioCodecs audio{opus, AudioCodec(0, kPcmuCodecName, 8000, 0, 1)};
  VideoCodec vp8(96, kVp8CodecName);
  VideoCodec h264(102, kH264CodecName);
  h264.SetParam(kH264FmtpProfileLevelId, "42e01f");
  h264.SetParam(kH264FmtpPacketizationMode, "1");
  h264.SetParam(kH264FmtpLevelAsymmetryAllowed, "1");
  for (VideoCodec* c : {&vp8, &h264}) {
    c->AddFeedbackParam(FeedbackParam(kRtcpFbParamNack));
    c->AddFeedbackParam(FeedbackParam(kRtcpFbParamNack, kRtcpFbNackParamPli));
    c->AddFeedbackParam(FeedbackParam(kRtcpFbParamCcm, kRtcpFbCcmParamFir));
    c->AddFeedbackParam(FeedbackParam(kRtcpFbParamTransportCc));
  }
  VideoCodecs video{vp8, VideoCodec::CreateRtxCodec(97, 96), h264, VideoCodec::CreateRtxCodec(103, 102)};
  f->set_audio_codecs(audio, audio);
  f->set_video_codecs(video, video);
  f->set_audio_rtp_header_extensions({RtpExtension(RtpExtension::kAudioLevelUri, 1),
                                      RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3),
                                      RtpExtension(RtpExtension::kMidUri, 4)});
  f->set_video_rtp_header_extensions({RtpExtension(RtpExtension::kAbsSendTimeUri, 2),
                                      RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3),
                                      RtpExtension(RtpExtension::kMidUri, 4),
                                      RtpExtension(RtpExtension::kRidUri, 10),
                                      RtpExtension(RtpExtension::kRepairedRidUri, 11)});
}

int Fail(const std::string& why) {
  std::cerr << why << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  TransportDescriptionFactory tdf;
  tdf.set_secure(SEC_ENABLED);
  tdf.set_certificate(rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("jsep", rtc::KT_ECDSA)));
  MediaSessionDescriptionFactory factory(&tdf);
  SetEngineMedia(&factory);
  bool with_fec = false;
  if (mode == "offer-fec") {
    webrtc::field_trial::ApplyFieldTrialString("WebRTC-RSFec/Enabled/WebRTC-RQFec/Enabled/");
    // The audio FEC switch stays off: only a media server that offers audio FEC turns it on, and a browser
    // refuses an audio stream with a second SSRC.
    const AudioCodecs audio = webrtc::PeerConnectionFactory::AudioCodecs();
    factory.set_audio_codecs(audio, audio);
    factory.set_video_codecs(webrtc::PeerConnectionFactory::VideoCodecs(),
                             webrtc::PeerConnectionFactory::VideoReceiveCodecs());
    mode = "offer";
    with_fec = true;
  }

  MediaSessionOptions options;
  options.bundle_enabled = true;
  options.data_channel_type = DCT_SCTP;
  options.offer_extmap_allow_mixed = true;
  options.rtcp_cname = rtc::CreateRandomString(16);

  webrtc::SdpParseError error;
  std::unique_ptr<SessionDescription> desc;
  webrtc::SdpType type = webrtc::SdpType::kOffer;
  if (mode == "offer") {
    MediaDescriptionOptions audio(MEDIA_TYPE_AUDIO, "0", RtpTransceiverDirection::kSendRecv, false);
    audio.AddAudioSender("audio-track", {"stream"});
    MediaDescriptionOptions video(MEDIA_TYPE_VIDEO, "1", RtpTransceiverDirection::kSendRecv, false);
    video.AddVideoSender("video-track", {"stream"}, {}, SimulcastLayerList(), 1);
    options.media_description_options = {audio, video,
                                         MediaDescriptionOptions(MEDIA_TYPE_DATA, "2",
                                                                 RtpTransceiverDirection::kSendRecv, false)};
    // A receive-only video section lists what can only be received too (H.265 where it decodes).
    if (with_fec)
      options.media_description_options.push_back(
          MediaDescriptionOptions(MEDIA_TYPE_VIDEO, "3", RtpTransceiverDirection::kRecvOnly, false));
    desc = factory.CreateOffer(options, nullptr);
    if (!desc) return Fail("CreateOffer: " + factory.last_error());
  } else if (mode == "answer" || mode == "parse") {
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    webrtc::JsepSessionDescription remote(webrtc::SdpType::kOffer);
    if (!webrtc::SdpDeserialize(input, &remote, &error)) return Fail(error.description + " [" + error.line + "]");
    if (mode == "parse") {
      std::cout << webrtc::SdpSerialize(remote);
      return 0;
    }
    int n = 0;
    for (const auto& content : remote.description()->contents()) {
      const MediaContentDescription* media = content.media_description();
      MediaType kind = media->type();
      MediaDescriptionOptions o(kind, content.name, RtpTransceiverDirection::kSendRecv, content.rejected);
      std::string track = "track" + std::to_string(n++);
      if (kind == MEDIA_TYPE_AUDIO) o.AddAudioSender(track, {"stream"});
      if (kind == MEDIA_TYPE_VIDEO) o.AddVideoSender(track, {"stream"}, {}, SimulcastLayerList(), 1);
      options.media_description_options.push_back(o);
    }
    desc = factory.CreateAnswer(remote.description(), options, nullptr);
    if (!desc) return Fail("CreateAnswer: " + factory.last_error());
    type = webrtc::SdpType::kAnswer;
  } else {
    return Fail("usage: jsep_sdp_tool offer|offer-fec|answer|parse");
  }
  webrtc::JsepSessionDescription jdesc(type, std::move(desc), std::to_string(rtc::CreateRandomId64() >> 2), "2");
  std::cout << webrtc::SdpSerialize(jdesc);
  return 0;
}
