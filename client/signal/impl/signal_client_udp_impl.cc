/*
 * Runs signalling over a WebRTC data channel. connect builds a connection and channel, posts the
 * offer's parameters to the access service over HTTP and applies the SDP from the answer; the
 * channel then opens and online_ lets requests through. emit wraps a request in an envelope and
 * files its ack, send time and timer under the request id, and an ack frame or a time-out removes
 * them again. Channel state, frames, time-outs and the periodic statistics are handled on thread_,
 * and lock_ guards the state shared with callers. lock_ is a plain std::mutex, so a handler or ack
 * that runs under it must not call a method that locks it.
 */
#include "client/signal/impl/signal_client_udp_impl.h"

#include <httplib.h>

#include <cmath>
#include <regex>

#include <nlohmann/json.hpp>

#include "Redact.h"
#include "client/common/json_text.h"
#include "client/config/zrtc_config_manager.h"
#include "client/http/http_manager.h"
#include "client/signal/impl/signal_envelope.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_ab_test.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "sdp/Utils.h"
#include "sdpcodec/sdpcodec.h"

namespace zrtc {
namespace client {
namespace signal {

namespace {

using json = nlohmann::json;

const char kChannelLabel[] = "ZRTC_SIGNAL";
// Raised by this class itself: with the access answer's data once the channel is open, or with
// connectResult false when the answer cannot be used.
const char kConnectEvent[] = "ZRTC:Client:Connect";
const char kLeaveByServerEvent[] = "ZRTC:Client:LeaveRoomByServer";
const int kStatsPeriodMs = 10000;

void Trace(int code, const std::string& message) {
  RTC_LOG(LS_INFO) << "ZRTC_TRACE join-room signal_client_udp_impl.cc code:" << code << " msg:" << message;
}

config_manager::SDKConfigManager* Config() { return config_manager::SDKConfigManager::getInstance(); }

// Null takes the place of a parse error, so callers can go on with Member, which finds nothing in
// it.
json ParseOrNull(const std::string& text) {
  json j = zrtc::common::parseOutsideJson(text);
  return j.is_discarded() ? json() : j;
}

// Points into j, so the result is valid only while j lives and is not changed.
const json* Member(const json& j, const char* name) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}

// A missing member, a string or a boolean gives 0. An unsigned value is reduced to 0 or 1, so 7
// gives 1, while -2 comes back as -2.
int64_t IntegerMember(const json& j, const char* name) {
  const json* m = Member(j, name);
  if (!m || !m->is_number_integer()) return 0;
  // Only zero or not matters to the readers.
  return m->is_number_unsigned() ? static_cast<int64_t>(m->get<uint64_t>() != 0) : m->get<int64_t>();
}

// The host of a URL, for the failure report; empty when there is none.
std::string UrlHost(const std::string& url) {
  // Group 2 is the host: "host:8443/x" gives "host". Static, so the pattern is compiled once.
  static const std::regex pattern("(https?://)?([^:/?]+)(:\\d+)?(/|$)");
  std::smatch m;
  if (!std::regex_search(url, m, pattern)) return std::string();
  return m[2].str();
}

// Masks first and dumps after, so what goes into the log never exists as unmasked text here.
std::string RedactedJsonText(const json& j) { return SignalDump(sfuclient::RedactJson(j)); }

// An endpoint the access request would travel to in the clear; one without scheme is taken as https.
bool IsPlainEndpoint(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  // ASCII letters are lowered by hand, so "HTTPS" counts as https whatever the locale is.
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme != "https";
}

}  // namespace

// ---- Timer

struct Timer::Core {
  // Atomic, because the timer may be destroyed on one thread while the delayed task reads the flag
  // on another.
  std::atomic<bool> stopped{false};
  std::function<void()> callback;
};

Timer::Timer(int64_t timeoutMs, std::function<void()> callback)
    : timeout_ms_(timeoutMs), core_(std::make_shared<Core>()) {
  core_->callback = std::move(callback);
}

// The posted task cannot be taken back. It holds its own reference to the core and, when it runs,
// finds the flag set and does nothing.
Timer::~Timer() { core_->stopped = true; }

void Timer::Start(rtc::Thread* thread) {
  thread_ = thread;
  std::shared_ptr<Core> core = core_;
  // The delay is an unsigned 32-bit number: zero or a negative timeout fires at once, and one
  // beyond UINT32_MAX is cut to it instead of wrapping to a short delay.
  const uint32_t delay = timeout_ms_ <= 0 ? 0u
                         : timeout_ms_ > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX
                                                                          : static_cast<uint32_t>(timeout_ms_);
  thread->PostDelayedTask(
      [core] {
        if (!core->stopped && core->callback) core->callback();
      },
      delay);
}

// ---- Construction and destruction

SignalUdpClientImpl::SignalUdpClientImpl(PeerConnectionAdpterObserver* observer,
                                         rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory,
                                         bool is_gm)
    : factory_(factory), is_gm_(is_gm), observer_(observer) {
  ZRtcGlobalConfig* tuning = ZRtcGlobalConfig::Instance();
  direct_srtp_ = Config()->getConfigString("signal_direct_srtp") == "true";
  http_v2_ = Config()->getConfigString("zrtc_http_manage_v2") == "true";
  brotli_ = tuning->enable_dc_signal_brotli;
  aes_gcm_ = tuning->enable_srtp_aes_gcm;
  options_.config.use_standard_sctp = !tuning->enable_tmxsctp;
  // A raw pointer; factory_ holds the reference that keeps it valid.
  options_.factory = factory_.get();
  webrtc::CryptoOptions crypto = aes_gcm_ ? webrtc::CryptoOptions() : webrtc::CryptoOptions::NoGcm();
  RTC_LOG(LS_INFO) << "[GM_DEBUG] signal_client_udp_impl: enable_srtp_aes_gcm:" << aes_gcm_ << " is_gm:" << is_gm;
  crypto.srtp.enable_gm_security = is_gm;
  RTC_LOG(LS_INFO) << "[GM_DEBUG] signal_client_udp_impl: after set gm, enable_gm_security="
                   << crypto.srtp.enable_gm_security;
  options_.config.crypto_options = crypto;
  // The thread exists from construction on, because channel and connection events, time-outs and
  // the statistics message are all posted to it.
  thread_ = rtc::Thread::Create();
  thread_->SetName("SignalThread", nullptr);
  thread_->Start();
  thread_->PostDelayed(RTC_FROM_HERE, kStatsPeriodMs, this, 0);
}

SignalUdpClientImpl::~SignalUdpClientImpl() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    timers_.clear();
    acks_.clear();
    // Nothing of the channel may reach a link that is going away.
    if (data_channel_) data_channel_->UnregisterObserver();
  }
  // Closing the connection before the thread stops lets its last events find a running thread.
  pc_.reset();
  // The statistics message posts itself again each time it runs. Clearing on the thread itself
  // means no run is halfway through, so none can re-post after the clear.
  thread_->Invoke<void>(RTC_FROM_HERE, [this] { thread_->Clear(this); });
  thread_->Stop();
  thread_.reset();
}

// ---- Listeners and small accessors

void SignalUdpClientImpl::set_open_listener(const con_listener& l) {
  std::lock_guard<std::mutex> guard(lock_);
  open_listener_ = l;
}
void SignalUdpClientImpl::set_fail_listener(const con_listener& l) {
  std::lock_guard<std::mutex> guard(lock_);
  fail_listener_ = l;
}
void SignalUdpClientImpl::set_close_listener(const close_listener& l) {
  std::lock_guard<std::mutex> guard(lock_);
  close_listener_ = l;
}
void SignalUdpClientImpl::clear_con_listeners() {
  std::lock_guard<std::mutex> guard(lock_);
  open_listener_ = nullptr;
  fail_listener_ = nullptr;
  close_listener_ = nullptr;
}
void SignalUdpClientImpl::on_error(const error_listener& l) {
  std::lock_guard<std::mutex> guard(lock_);
  error_listener_ = l;
}
void SignalUdpClientImpl::set_event_timeout(long ms) {
  std::lock_guard<std::mutex> guard(lock_);
  event_timeout_ms_ = ms;
}
void SignalUdpClientImpl::on(const std::string& name, const data_listener& handler) {
  std::lock_guard<std::mutex> guard(lock_);
  // One handler per event name: a later registration replaces the earlier one.
  handlers_[name] = handler;
}
std::string SignalUdpClientImpl::get_sessionid() {
  std::lock_guard<std::mutex> guard(lock_);
  return session_id_;
}
void SignalUdpClientImpl::set_bind_ip(const std::string&) {}
std::string SignalUdpClientImpl::get_bind_ip() { return bind_ip_; }

std::string SignalUdpClientImpl::answer_data() {
  std::lock_guard<std::mutex> guard(lock_);
  return answer_data_;
}
bool SignalUdpClientImpl::own_sctp_in_use() {
  std::lock_guard<std::mutex> guard(lock_);
  return own_sctp_;
}
bool SignalUdpClientImpl::optimized_sctp_in_use() {
  std::lock_guard<std::mutex> guard(lock_);
  return optimized_sctp_;
}

// All three must hold. online_ drops as soon as a failure is reported, even if the channel object
// still says it is open.
bool SignalUdpClientImpl::opened() {
  std::lock_guard<std::mutex> guard(lock_);
  return data_channel_ && online_ && data_channel_->state() == webrtc::DataChannelInterface::kOpen;
}

// Judges the first selected entry only, and a lower score is better: with a limit of 50, 49 is
// good and 50 is weak. With no selected entry the result is unknown.
int SignalUdpClientImpl::get_current_network_stats(const std::vector<ZRTCNetWorkInfo>& infos, float scoreLimit) {
  for (const auto& info : infos) {
    if (!info.isSelect) continue;
    // A score that is not a number is no good network.
    return (!std::isnan(info.score) && info.score < scoreLimit) ? kSignalNetGood : kSignalNetWeak;
  }
  return kSignalNetUnknown;
}

// ---- Connect and the access exchange

json SignalUdpClientImpl::AbTestRecords(const std::vector<std::pair<bool, bool>>& inAndHit,
                                        const std::vector<std::string>& names) {
  json ab;  // null unless there is a record
  // The two lists are matched by index, so lists of different length give no records at all.
  if (inAndHit.size() <= 4 || inAndHit.size() != names.size()) return ab;
  for (size_t i = 4; i < inAndHit.size(); ++i) {
    // The first four entries are skipped and the label is the index less 2: six entries give
    // ab_test2 for index 4 and ab_test3 for index 5.
    ab.push_back({{"ab_element", "ab_test" + std::to_string(static_cast<long>(i) - 2)},
                  {"ab_name", names[i]},
                  {"in_ab", inAndHit[i].first},
                  {"hit_ab", inAndHit[i].second}});
  }
  return ab;
}

void SignalUdpClientImpl::connect(const std::string& url, const std::map<std::string, std::string>& query,
                                  const std::string& sdkVersion, const std::string& deviceType) {
  RTC_LOG(LS_INFO) << "SignalClientUdp::Connect " << deviceType;
  // Registered like any other event. Reason 3 is what SignalClientUdp turns into
  // kSignalServerClose.
  on(kLeaveByServerEvent, [this](const std::string& data) {
    RTC_LOG(LS_ERROR) << "OnCloseByServer " << data;
    // Runs on the signalling thread with the lock held.
    if (close_listener_) close_listener_(3);
  });
  // Arms the failure report again, so that this attempt can report one of its own.
  failure_reported_ = false;
  ZRtcGlobalConfig* tuning = ZRtcGlobalConfig::Instance();
  options_.config.pc_kind = 1;
  // Direct SRTP does without the DTLS handshake: the keys travel in the access request, so the
  // connection is told not to use DTLS and the GCM suites are set explicitly.
  if (direct_srtp_) {
    options_.config.enable_dtls_srtp = false;
    if (options_.config.crypto_options) options_.config.crypto_options->srtp.enable_gcm_crypto_suites = aes_gcm_;
  }

  std::string offer;
  json dtlsParameters, srtpParameters;
  {
    // Build the new connection and channel beside the old ones, then swap them in under the lock.
    std::unique_ptr<sfuclient::PeerConnection> pc;
    rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
    try {
      pc.reset(new sfuclient::PeerConnection(this, &options_));
      webrtc::DataChannelInit init;
      init.reliable = true;
      init.ordered = true;
      init.protocol = "text";
      // Negotiated with a fixed id: the channel is not announced in-band, so the other end has to
      // open id 0 with matching settings.
      init.negotiated = true;
      init.id = 0;
      channel = pc->CreateDataChannel(kChannelLabel, &init);
      if (!channel) throw sfuclient::SfuClientError("no data channel");
      // This offer is never set as the local description. It serves only to read the DTLS and SRTP
      // parameters for the request, and the SDP that comes back is applied as the remote offer.
      offer = pc->CreateOffer(webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
      RTC_LOG(LS_INFO) << "Create offer: " << sfuclient::RedactSdp(offer);
      json session = sdpcodec::parse(offer);
      dtlsParameters = sfuclient::Sdp::Utils::extractDtlsParameters(session);
      srtpParameters = sfuclient::Sdp::Utils::extractSrtpParameters(session);
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << "SignalClientUdp::Connect no offer: " << e.what();
      // Channel and connection are dropped in that order. The previous link is taken down as well,
      // so a failed connect leaves no half-working one behind.
      channel = nullptr;
      std::unique_ptr<sfuclient::PeerConnection> old;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (data_channel_) data_channel_->UnregisterObserver();
        data_channel_ = nullptr;
        old = std::move(pc_);
      }
      old.reset();
      pc.reset();
      __ReportFailure(1, "no offer");
      return;
    }
    std::unique_ptr<sfuclient::PeerConnection> old;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (data_channel_) data_channel_->UnregisterObserver();
      data_channel_ = channel;
      old = std::move(pc_);
      pc_ = std::move(pc);
      // Until the new channel opens, emit answers requests at once with a time-out reply.
      online_ = false;
    }
    old.reset();
    // Registered once data_channel_ points to the channel, because __OnChannelState reads the
    // state from that member and not from the event.
    channel->RegisterObserver(this);
  }

  json body;
  body["sctpCapabilities"] = {{"numStreams", {{"OS", 1024}, {"MIS", 1024}}},
                              {"tmxSctp", options_.config.use_standard_sctp ? 0 : 1}};
  body["sdkVersion"] = sdkVersion;
  body["deviceType"] = deviceType;
  body["dcSignalBrotli"] = brotli_ ? 1 : 0;
  body["enableMultiIce"] = tuning->enable_ice_mrc ? 1 : 0;
  if (direct_srtp_) {
    body["srtpParameters"] = srtpParameters;
  } else {
    body["dtlsParameters"] = dtlsParameters;
  }
  json c2w;
  c2w["peerPriority"] = std::to_string(tuning->peer_priority);
  c2w["downgradeIndication"] = std::to_string(tuning->downgrade_indication);
  c2w["downgradeCapability"] = std::to_string(tuning->downgrade_capability);
  // The strategy number is sent only while the feature is on; "0" stands for off.
  c2w["clearPacerQueue"] = tuning->enable_worker_clear_pacer_que.load(std::memory_order_acquire)
                               ? std::to_string(tuning->woker_clear_que_strategy)
                               : std::string("0");
  c2w["enableMuteVideoStream"] = tuning->enable_worker_mute_video.load(std::memory_order_acquire) ? "1" : "0";
  c2w["enableMuteScreenStream"] = tuning->enable_worker_mute_screen.load(std::memory_order_acquire) ? "1" : "0";
  c2w["enableSmartFec"] = tuning->enable_smart_fec != 0 ? "1" : "0";
  // Order matters: AbTestRecords pairs these entries by index with ABTestManager::ABTestName.
  std::vector<std::pair<bool, bool>> abInfo;
  for (const auto& r : Config()->GetABTestInfo()) abInfo.emplace_back(r.inABTest, r.value);
  const json ab = AbTestRecords(abInfo, ABTestManager::ABTestName);
  RTC_LOG(LS_INFO) << "[ABTest] " << SignalDump(ab);
  c2w["ab_test"] = ab;
  if (tuning->enable_e2e_bitrate_allocate) c2w["clientSupportE2EFeedBackVersion"] = "v0";
  // Both members hold JSON as text inside the JSON body, so a reader has to parse them a second
  // time.
  body["c2wData"] = SignalDump(c2w);
  body["c2pData"] = SignalDump({{"peerPriority", c2w["peerPriority"]}, {"downgradeIndication", c2w["downgradeIndication"]}});
  // The body carries keying material (SRTP keys with direct SRTP, fingerprints): logged masked only.
  RTC_LOG(LS_INFO) << "connect body " << RedactedJsonText(body);

  if (direct_srtp_) {
    // With direct SRTP the body holds the SRTP keys: it goes to no endpoint that is not https, the
    // fallback endpoint of a retry included.
    const std::string primary = is_gm_ ? getGMHttpHost() : getHttpHost();
    // The fallback endpoint is checked only when a retry could use it.
    const bool retries = http_v2_ || tuning->zrtc_access_sdp_enable;
    if (IsPlainEndpoint(primary) || (retries && IsPlainEndpoint(tuning->zrtc_access_sdp_url))) {
      RTC_LOG(LS_ERROR) << "SignalClientUdp::Connect direct SRTP keys go over https only; not sent";
      __ReportFailure(1, "access endpoint is not https");
      return;
    }
  }

  const int64_t http3 = Config()->getConfigLong("rtc_enable_http3", 0);
  std::string method;
  std::function<void(const std::string&, http::HttpParams, const std::string&, http::AccessSdpSuccess,
                     http::AccessSdpError, bool)>
      access;
  // http_v2_ is looked at first: with it on, rtc_enable_http3 does not change which call is made.
  if (http_v2_) {
    method = "HttpManagerV2::getZrtcAccessSdp";
    access = [](const std::string& u, http::HttpParams q, const std::string& b, http::AccessSdpSuccess s,
                http::AccessSdpError e, bool gm) { http::HttpManagerV2::getZrtcAccessSdp(u, q, b, s, e, gm); };
  } else if (http3 != 0) {
    method = "getZrtcAccessSdpV2";
    access = &http::HttpManager::getZrtcAccessSdpV2;
  } else {
    method = "getZrtcAccessSdp";
    access = &http::HttpManager::getZrtcAccessSdp;
  }
  Trace(105, method);
  access(
      url, query, SignalDump(body), [this, method](const std::string& answer) { __OnAccessSuccess(method, answer); },
      [this, method, http3, url](int32_t code, const std::string& message) {
        __OnAccessError(method, http3, url, code, message);
      },
      is_gm_);
}

// Expects result.data with "sid", "sdp" and "sctpStreamParameters". Each level is looked up only
// if the one above it is there, so an answer of another shape leaves null pointers and ends in the
// failure branch at the bottom.
void SignalUdpClientImpl::__OnAccessSuccess(const std::string& method, const std::string& answer) {
  const json doc = ParseOrNull(answer);
  RTC_LOG(LS_INFO) << method << " result:" << RedactedJsonText(doc);
  Trace(106, "SignalUdp:" + method);
  const json* result = Member(doc, "result");
  const json* data = result ? Member(*result, "data") : nullptr;
  if (data && !data->is_object()) data = nullptr;
  const json* sctp = data ? Member(*data, "sctpStreamParameters") : nullptr;
  const int64_t t = sctp ? IntegerMember(*sctp, "tmxSctp") : 0;
  const int64_t o = sctp ? IntegerMember(*sctp, "optimizeSctp") : 0;
  const json* sdp = data ? Member(*data, "sdp") : nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const json* sid = data ? Member(*data, "sid") : nullptr;
    if (sid && sid->is_string()) session_id_ = sid->get<std::string>();
    // Kept until the channel opens, when __OnChannelState hands it to the kConnectEvent handler.
    answer_data_ = data ? SignalDump(*data) : std::string("null");
    // Needs both sides: a nonzero optimizeSctp in the answer and the local setting.
    optimized_sctp_ = o != 0 && ZRtcGlobalConfig::Instance()->enable_sctp_rto_fast_recover;
  }
  bool usable = result && result->is_object() && data && sdp && sdp->is_string() && !sdp->get<std::string>().empty();
  if (usable) {
    try {
      bool own;
      {
        std::lock_guard<std::mutex> guard(lock_);
        // Again both sides must agree. If the request offered tmxSctp 1 and the answer says 1,
        // own_sctp_ is true; an answer of 0, or use_standard_sctp set here, makes it false.
        own_sctp_ = t != 0 && !options_.config.use_standard_sctp;
        own = own_sctp_;
      }
      json session = sdpcodec::parse(sdp->get<std::string>());
      // Changes the parsed session, which is why the SDP is written out again before it is
      // applied.
      sfuclient::Sdp::Utils::SetSctpParameters(session, own, optimized_sctp_in_use());
      const std::string remote = sdpcodec::write(session);
      RTC_LOG(LS_INFO) << "calling pc.setRemoteDescription() answer " << sfuclient::RedactSdp(remote);
      if (!pc_) throw sfuclient::SfuClientError("no peer connection");
      // The roles are reversed from connect: the server's SDP is the offer and this side answers
      // it. The remote description has to be set first, as CreateAnswer builds on it.
      pc_->SetRemoteDescription(sfuclient::PeerConnection::OFFER, remote, true);
      const std::string local = pc_->CreateAnswer(webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
      RTC_LOG(LS_INFO) << "Create answer: " << sfuclient::RedactSdp(local) << " options:"
                       << (options_.config.crypto_options ? options_.config.crypto_options->srtp.enable_gcm_crypto_suites
                                                          : false);
      pc_->SetLocalDescription(sfuclient::PeerConnection::ANSWER, local);
      return;  // the channel opens through the connection
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << "SignalClientUdp answer refused: " << e.what();
      usable = false;
    }
  }
  {
    // The handler runs under lock_. The block ends before __ReportFailure, which takes the same
    // lock.
    std::lock_guard<std::mutex> guard(lock_);
    auto it = handlers_.find(kConnectEvent);
    if (it != handlers_.end() && it->second) it->second("{\"connectResult\":false}");
  }
  Trace(107, method + " callback sdp error:" + RedactedJsonText(doc));
  // Nobody would hear of it otherwise: an unusable answer is a failed connect.
  __ReportFailure(1, "unusable access answer");
}

// Sends an event report first, in one of two shapes depending on http3, and then tells the client:
// a 403 goes to the error listener, and any other code counts as a failed link.
void SignalUdpClientImpl::__OnAccessError(const std::string& method, int64_t http3, const std::string& url,
                                          int code, const std::string& message) {
  Trace(108, method + " callback error:" + message);
  if (http3 != 0) {
    std::vector<std::string> items = {"31001009", method + " callback error:" + message, "", "1004"};
    callGlobalEventReportCallback("rtcError", 0, items);
  } else {
    const std::string host = UrlHost(url);
    std::string address;
    if (!host.empty()) {
      std::vector<std::string> addrs;
      // Looks the host up only for the report, to show which address it resolves to. The call
      // blocks until the resolver returns; without a result the address stays empty.
      httplib::hosted_at(host, addrs);
      if (!addrs.empty()) address = addrs.front();
    }
    RTC_LOG(LS_INFO) << "Resolved hostname " << host << " to " << address;
    std::vector<std::string> items = {"100018", host, address, "1004"};
    callGlobalEventReportCallback("rtcEvent", 0, items);
  }
  const json parsed = ParseOrNull(message);
  // A message of {"message":"denied"} becomes {"msg":"denied"}. Text that is not JSON, or has no
  // such member, leaves msg null.
  json reply = {{"msg", nullptr}};
  if (const json* m = Member(parsed, "message")) reply["msg"] = *m;
  if (code == 403) {
    error_listener l;
    {
      std::lock_guard<std::mutex> guard(lock_);
      l = error_listener_;
    }
    // The copy is called after lock_ is released, so this listener may call back into the object.
    if (l) l("", 0, SignalDump(reply));
  } else {
    __ReportFailure(1, "access request failed");
  }
}

// n reaches the fail listener: 1 when connecting failed, 0 when the channel closed or ICE lost its
// path. Takes lock_ itself, so it must be called without it.
void SignalUdpClientImpl::__ReportFailure(unsigned int n, const char* why) {
  online_ = false;
  // One failure per connect: ICE disconnected, then failed, then the channel closing are one loss of the link.
  if (failure_reported_.exchange(true)) return;
  RTC_LOG(LS_WARNING) << "SignalClientUdp link failed: " << why;
  con_listener l;
  {
    std::lock_guard<std::mutex> guard(lock_);
    l = fail_listener_;
  }
  if (l) l(n);
}

// ---- Channel and connection events

void SignalUdpClientImpl::OnStateChange() {
  // Only posts, so the listeners run on the signalling thread and not inside the channel's own
  // callback.
  thread_->PostTask([this] { __OnChannelState(); });
}

void SignalUdpClientImpl::__OnChannelState() {
  webrtc::DataChannelInterface::DataState state;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!data_channel_) return;
    // Read when the task runs, not when the event came. After a quick kClosing and kClosed both
    // tasks may see kClosed; failure_reported_ keeps that to one report.
    state = data_channel_->state();
  }
  switch (state) {
    case webrtc::DataChannelInterface::kConnecting:
      Trace(109, "OnStateChange kConnecting");
      break;
    case webrtc::DataChannelInterface::kOpen: {
      Trace(110, "OnStateChange kOpen");
      con_listener l;
      {
        std::lock_guard<std::mutex> guard(lock_);
        l = open_listener_;
      }
      if (l) l(0);
      online_ = true;
      std::lock_guard<std::mutex> guard(lock_);
      auto it = handlers_.find(kConnectEvent);
      // Called under lock_ with the data that __OnAccessSuccess stored.
      if (it != handlers_.end() && it->second) it->second(answer_data_);
      break;
    }
    case webrtc::DataChannelInterface::kClosing:
      Trace(109, "OnStateChange kClosing");
      break;
    case webrtc::DataChannelInterface::kClosed:
      Trace(109, "OnStateChange kClosed");
      __ReportFailure(0, "channel closed");
      break;
  }
}

void SignalUdpClientImpl::OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) {
  Trace(109, "OnIceConnectionChange " + sfuclient::PeerConnection::IceConnectionState2String(state));
  // A signalling link that lost its path is down; the room client reconnects on the failure event.
  if (state == webrtc::PeerConnectionInterface::kIceConnectionFailed ||
      state == webrtc::PeerConnectionInterface::kIceConnectionDisconnected) {
    // Both texts are literals, so the pointer stays valid in the task that is posted below.
    const char* why = state == webrtc::PeerConnectionInterface::kIceConnectionFailed ? "ice failed"
                                                                                   : "ice disconnected";
    thread_->PostTask([this, why] { __ReportFailure(0, why); });
  }
}

void SignalUdpClientImpl::OnSelectAdapterChange(rtc::AdapterInfo info) {
  // The observer is optional; without one the adapter news is dropped.
  if (observer_) observer_->OnSelectAdapter(info);
}

void SignalUdpClientImpl::OnAdapterInfo(std::vector<rtc::NetWorkInfo> infos) {
  if (observer_) observer_->OnAdpterInfo(infos);
}

void SignalUdpClientImpl::AttachChannelForTesting(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (data_channel_) data_channel_->UnregisterObserver();
    data_channel_ = channel;
    failure_reported_ = false;
  }
  channel->RegisterObserver(this);
}

// ---- Online, close

void SignalUdpClientImpl::set_online(bool online) {
  RTC_LOG(LS_INFO) << "set_online " << online;
  if (!thread_) return;
  // Frames are handled on the same thread, so held-back events are delivered in their order of
  // arrival and ahead of any frame handled later.
  thread_->PostTask([this] {
    std::lock_guard<std::mutex> guard(lock_);
    ready_ = true;
    // Delivered once: the queue is emptied, so a second call finds nothing to repeat.
    std::vector<std::pair<std::string, std::string>> pending;
    pending.swap(held_back_);
    for (const auto& n : pending) {
      RTC_LOG(LS_WARNING) << "Pending event: " << n.first << " " << RedactForLog(n.second);
      auto it = handlers_.find(n.first);
      // An event without a handler at this point is dropped, as it has already left the queue.
      if (it != handlers_.end() && it->second) it->second(n.second);
    }
  });
}

void SignalUdpClientImpl::close() {
  std::unique_ptr<sfuclient::PeerConnection> pc;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (data_channel_) {
      // Unregistered before Close, so the closing of the channel is not reported back to this
      // object.
      data_channel_->UnregisterObserver();
      data_channel_->Close();
      data_channel_ = nullptr;
    }
    // Pending acks are dropped without being called. SignalClientUdp::DisConnect therefore wakes a
    // blocking request itself.
    acks_.clear();
    timers_.clear();
    send_times_.clear();
    pc = std::move(pc_);
    online_ = false;
  }
  // The connection's last callbacks take the lock; it is closed outside it.
  pc.reset();
}

// ---- Requests

void SignalUdpClientImpl::emit(const std::string& name, const std::string& body, const data_listener& ack) {
  const json parsed = ParseOrNull(body);
  std::string id;
  const json* rid = Member(parsed, "requestId");
  if (rid && rid->is_string()) {
    id = rid->get<std::string>();
  } else {
    id = rtc::CreateRandomUuid();
  }
  if (!online_) {
    // Answered on the caller's thread before emit returns, and nothing is filed, so no timer or
    // sample comes of it.
    if (ack) ack(SignalTimeoutReply(id));
    return;
  }
  const json envelope = SignalRequestEnvelope(id, name, parsed, rtc::TimeUTCMillis());
  data_listener replaced;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto old = acks_.find(id);
    if (old != acks_.end()) replaced = std::move(old->second);
    acks_[id] = ack;
    // rtc::TimeMillis is monotonic and suits measuring the round trip, whereas the envelope
    // carries UTC time.
    send_times_[id] = rtc::TimeMillis();
    const uint64_t seq = ++next_seq_;
    // The callback only posts, and it carries seq so that __OnTimeout can tell which request of
    // this id the timer belonged to.
    auto timer = std::make_unique<Timer>(event_timeout_ms_, [this, id, seq] {
      thread_->PostTask([this, id, seq] { __OnTimeout(id, seq); });
    });
    Timer* t = timer.get();
    timers_[id] = PendingTimer{seq, std::move(timer)};  // an older timer of this id is destroyed
    const std::string text = SignalDump(envelope);
    const int64_t threshold = Config()->getConfigLong("dc_signal_plain_threshold", 0);
    // With the default threshold of 0 no text is shorter, so every request is packed. With 1000, a
    // text of 999 bytes goes out plain and one of 1000 bytes is packed. The unsigned cast makes a
    // negative threshold huge, which sends everything plain.
    if (static_cast<uint64_t>(text.size()) < static_cast<uint64_t>(threshold)) {
      __SendFrame(webrtc::DataBuffer(text));
    } else {
      std::string packed;
      if (!SignalCompress(text, brotli_, &packed)) RTC_LOG(LS_ERROR) << "SignalClientUdp compression failed";
      __SendFrame(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(packed.data(), packed.size()), true));
    }
    RTC_LOG(LS_INFO) << "send " << RedactedJsonText(envelope);
    // Started last and still under lock_, so even a timeout of 0 finds the request completely
    // filed.
    t->Start(thread_.get());
  }
  // The earlier request of the same id would otherwise wait for ever: it ends as a time-out.
  if (replaced) {
    RTC_LOG(LS_WARNING) << "SignalClientUdp request id reused: " << id;
    replaced(SignalTimeoutReply(id));
  }
}

// Both callers, emit and __OnFrame, hold lock_, so data_channel_ cannot be swapped during the
// send.
void SignalUdpClientImpl::__SendFrame(const webrtc::DataBuffer& frame) {
  // A frame lost here ends as a time-out.
  if (data_channel_) data_channel_->Send(frame);
}

void SignalUdpClientImpl::OnMessageTimeout(const std::string& msgId) {
  // A sequence of 0 skips the check for stale timers, so whichever request now has this id is
  // ended.
  thread_->PostTask([this, msgId] { __OnTimeout(msgId, 0); });
}

void SignalUdpClientImpl::__OnTimeout(const std::string& msgId, uint64_t seq) {
  std::lock_guard<std::mutex> guard(lock_);
  auto timer = timers_.find(msgId);
  // A firing of a timer that a later request of the same id replaced is stale.
  if (seq != 0 && (timer == timers_.end() || timer->second.seq != seq)) return;
  if (timer != timers_.end()) timers_.erase(timer);
  auto sent = send_times_.find(msgId);
  if (sent != send_times_.end()) {
    // The 1 marks a time-out, and the time waited is counted among the round trips.
    samples_.push_back({1, rtc::TimeMillis() - sent->second});
    send_times_.erase(sent);
  }
  auto it = acks_.find(msgId);
  if (it != acks_.end()) {
    // Moved out and erased first, so the entry is gone by the time the ack runs and cannot be
    // called twice.
    data_listener ack = std::move(it->second);
    acks_.erase(it);
    if (ack) ack(SignalTimeoutReply(msgId));
  }
}

// ---- Received frames

void SignalUdpClientImpl::OnMessage(const webrtc::DataBuffer& buffer) {
  // Copied, because the task runs after this callback has returned.
  std::string bytes(buffer.data.cdata<char>(), buffer.size());
  const bool binary = buffer.binary;
  thread_->PostTask([this, bytes = std::move(bytes), binary] { __OnFrame(bytes, binary); });
}

// Works through one frame under lock_, from unpacking to the handler or ack it calls. A frame that
// did not unpack whole still goes to the parser, and one that gives no JSON is dropped there.
void SignalUdpClientImpl::__OnFrame(const std::string& bytes, bool binary) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!binary) {
    RTC_LOG(LS_WARNING) << "Warning! Only accept binary";
    return;
  }
  std::string text;
  if (!SignalDecompress(bytes, brotli_, &text)) RTC_LOG(LS_WARNING) << "SignalClientUdp frame did not decode whole";
  const json envelope = ParseOrNull(text);
  if (envelope.is_null()) {
    RTC_LOG(LS_ERROR) << "Error!!!! " << text.size() << " bytes that are not JSON";
    return;
  }
  const SignalEnvelopeFields f = SignalReadEnvelope(envelope);
  const std::string dataText = SignalDump(f.eventData);
  switch (f.type) {
    case kEnvelopeNotification: {
      if (f.eventName != "ZRTC:Client:AudioVolumes") RTC_LOG(LS_INFO) << "res: " << RedactedJsonText(envelope);
      // Until set_online has run, notifications wait in held_back_. Acks and echoes are not held
      // back, so requests work before that.
      if (ready_) {
        auto it = handlers_.find(f.eventName);
        if (it != handlers_.end() && it->second) it->second(dataText);
      } else {
        held_back_.emplace_back(f.eventName, dataText);
      }
      break;
    }
    case kEnvelopeAck: {
      RTC_LOG(LS_INFO) << "ack: " << RedactedJsonText(envelope);
      // An ack that comes after its time-out finds no entry in the three maps: it adds no sample
      // and calls nobody.
      auto sent = send_times_.find(f.msgId);
      if (sent != send_times_.end()) {
        samples_.push_back({0, rtc::TimeMillis() - sent->second});
        send_times_.erase(sent);
      }
      // The request is over: its timer goes with it.
      timers_.erase(f.msgId);
      auto it = acks_.find(f.msgId);
      if (it != acks_.end()) {
        data_listener ack = std::move(it->second);
        acks_.erase(it);
        if (ack) ack(dataText);
      }
      break;
    }
    case kEnvelopeEcho:
      // Sends the received bytes back unchanged, without packing them again.
      __SendFrame(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), true));
      break;
    default:
      RTC_LOG(LS_ERROR) << "Unknown message : " << RedactedJsonText(envelope);
      break;
  }
}

// ---- Statistics

void SignalUdpClientImpl::OnMessage(rtc::Message* msg) {
  // 0 is the id used by the constructor and by the re-post below, which keeps the report going
  // every kStatsPeriodMs.
  if (msg->message_id != 0) return;
  __ReportStats();
  thread_->PostDelayed(RTC_FROM_HERE, kStatsPeriodMs, this, 0);
}

// Sums up the samples since the last report, sends them as one event and starts again from none.
// Without samples nothing is sent.
void SignalUdpClientImpl::__ReportStats() {
  std::vector<std::string> items;
  int64_t n = 0, timedOut = 0, total = 0, minMs = 0, maxMs = 0, timeout = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (samples_.empty()) return;
    bool first = true;
    for (const Sample& s : samples_) {
      ++n;
      // timedOut is 0 or 1 in a sample, so the sum is the number of time-outs. They count in the
      // times as well: answers of 100 and 200 ms and a time-out at 30000 ms give n 3, timedOut 1,
      // minimum 100, maximum 30000.
      timedOut += s.timedOut;
      total += s.ms;
      // The first sample sets both ends, a 0 ms answer included.
      if (first) {
        minMs = maxMs = s.ms;
        first = false;
      } else {
        minMs = std::min(minMs, s.ms);
        maxMs = std::max(maxMs, s.ms);
      }
    }
    samples_.clear();
    timeout = event_timeout_ms_;
  }
  // n is at least 1 after the empty check. Integer division drops the fraction: 30300 / 3 gives
  // 10100, and 301 / 2 gives 150.
  const int64_t avg = total / n;
  std::string kind, version;
  // Asked after the block above has released lock_, because both queries take it. The own SCTP
  // variant wins if both flags are set.
  if (own_sctp_in_use()) {
    kind = "2";
    version = ZRtcGlobalConfig::Instance()->tmxsctp_version;
  } else if (optimized_sctp_in_use()) {
    kind = "1";
    version = Config()->getConfigString("sctp_version");
  } else {
    kind = "0";
    version = Config()->getConfigString("old_sctp_version");
  }
  // The values have no names, so the receiver can tell them apart only by position: keep the
  // order.
  items = {"1004",
           std::to_string(n),
           std::to_string(timeout),
           std::to_string(timedOut),
           std::to_string(avg),
           std::to_string(minMs),
           std::to_string(maxMs),
           kind,
           version};
  callGlobalEventReportCallback("rtcSignal", 0, items);
  RTC_LOG(LS_INFO) << "[signalStat]: Avg:" << avg << "ms MinMax:" << minMs << "-" << maxMs << " Num:" << n
                   << " TimeOutNum:" << timedOut << " TimeOutMs:" << timeout;
}

}  // namespace signal
}  // namespace client
}  // namespace zrtc
