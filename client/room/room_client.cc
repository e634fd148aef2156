// The room client object: construction, destruction, settings, reports and configuration changes, and the
// operations whose work is still to come (publishing, subscribing, statistics).
#include "client/room/room_client.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "client/config/zrtc_config_manager.h"
#include "client/http/http_manager.h"
#include "client/report/event_report.h"
#include "client/room/room_clent_stats.h"
#include "client/room/room_client_internal.h"
#include "client/room/room_client_json.h"
#include "client/signal/signal_manager_new.h"
#include "client/signal/string_utils.h"
#include "client/widget/howling_controller.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "rtc_base/zrtc_data_dump_manage.h"
#include "rtc_base/zrtc_perf_monitor.h"

#ifndef BRISVEL_BUILD_ID
// Fallback for builds that do not define the macro themselves; the constructor writes this text to
// the log, so such a build shows up there as "dev".
#define BRISVEL_BUILD_ID "dev"
#endif

namespace zrtc {
namespace client {
namespace room {

using json = nlohmann::json;

namespace internal {

std::string config(const char* key) { return config_manager::SDKConfigManager::getInstance()->getConfigString(key); }

// Only the exact text "true" counts: "True", "1" or an empty value all read as false.
bool configTrue(const char* key) { return config(key) == "true"; }

int64_t configLong(const char* key, int64_t fallback) {
  return config_manager::SDKConfigManager::getInstance()->getConfigLong(key, static_cast<long>(fallback));
}

namespace {

// Function-local statics are built on first use, and C++ guarantees that happens once even when
// several threads arrive together.
std::mutex& networkScoreMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a reference to the shared list, so the caller must hold networkScoreMutex() for as
// long as it uses it. The four defaults are in ascending order, the same shape
// parseNetworkSignalScore() produces.
std::vector<int>& networkScoreStorage() {
  static std::vector<int> thresholds = {71, 143, 500, 1068};
  return thresholds;
}

}  // namespace

// Returns a copy made under the lock, so a caller can walk the thresholds while another thread
// replaces them.
std::vector<int> networkScore() {
  std::lock_guard<std::mutex> lock(networkScoreMutex());
  return networkScoreStorage();
}

// Swaps the whole list for every user in the process, not for one room client. Neither the count
// nor the order is checked here; parseNetworkSignalScore() passes exactly four sorted values.
void setNetworkScore(std::vector<int> thresholds) {
  std::lock_guard<std::mutex> lock(networkScoreMutex());
  networkScoreStorage() = std::move(thresholds);
}

}  // namespace internal

using internal::config;
using internal::configLong;
using internal::configTrue;

// The order matters: the settings come first, the room thread must exist before the signalling
// manager is given a pointer to it, and the loss callback is registered last, when onRtpLostInfo()
// has a thread to post to.
RoomClient::RoomClient() {
  roomClentStats_ = std::make_unique<RoomClentStats>();
  readSettings();

  roomManager_ = std::make_unique<RoomManager>();
  isCloseBySignalServer = false;

  roomClientThread_ = rtc::Thread::Create();
  roomClientThread_->SetName("RoomClientThread", nullptr);
  roomClientThread_->Start();
  // reportThread_ is a plain pointer to one of two threads. When reports share the room thread,
  // ownedReportThread_ stays null and the destructor has no second thread to stop.
  if (configTrue("report_on_room_client_thread")) {
    reportThread_ = roomClientThread_.get();
  } else {
    ownedReportThread_ = rtc::Thread::Create();
    ownedReportThread_->SetName("SDKReportThread", nullptr);
    ownedReportThread_->Start();
    reportThread_ = ownedReportThread_.get();
  }
  getStatsWithJson_ = configTrue("get_stats_with_json");

  signal_manager_ = std::make_unique<signal::SignalManagerNew>(roomClientThread_.get(), invoker_);
  __InitSignalManager();

  streamTransportListener_ = std::make_unique<StreamTransportListener>(this);
  recvTransportListener_ = std::make_unique<RecvTransportListener>(this);

  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    RTC_LOG(LS_INFO) << "RoomClient::RoomClient Git Version:" << BRISVEL_BUILD_ID << " " << this << " "
                     << userInfo_.sid;
    userInfo_.sid.clear();
  }
  rtc::ZRtcPerfMonitor::Instance()->reset();

  // The dump manager outlives this object: its callback reaches the room client through a slot that the
  // destructor empties, and only posts.
  lossSlot_ = std::make_shared<internal::LossInfoSlot>();
  // Set before the callback is registered, so no other thread can see the slot yet and the mutex
  // is not needed.
  lossSlot_->client = this;
  // The callback keeps only a weak pointer: once this client and its slot are gone, lock() yields
  // null and a late call returns at once.
  std::weak_ptr<internal::LossInfoSlot> slot = lossSlot_;
  rtc::ZRtcDataDumpManage::Instance()->setRtpLostInfoCallback([slot](uint32_t ssrc, const std::string& text) {
    std::shared_ptr<internal::LossInfoSlot> held = slot.lock();
    if (!held) return;
    // Held for the whole call into the client. The destructor takes the same mutex to empty the
    // slot, so it waits for a call in progress, and no later call can reach a destroyed client.
    std::lock_guard<std::mutex> lock(held->mutex);
    if (held->client) held->client->onRtpLostInfo(ssrc, text);
  });
}

// Moves to the room thread before reading the room and peer numbers; the ssrc and text are copied
// into the task because the caller's references may not last that long.
void RoomClient::onRtpLostInfo(uint32_t ssrc, const std::string& text) {
  post("onRtpLostInfo", [this, ssrc, text] {
    // Both numbers become part of the file name, so loss text that arrives before they are
    // positive is dropped rather than kept for later.
    if (userInfo_.roomId <= 0 || userInfo_.peerId <= 0) {
      RTC_LOG(LS_INFO) << "setRtpLostInfoCallback (userInfo_.roomId <= 0) || (userInfo_.peerId <= 0)";
      return;
    }
    // For room 12, peer 34 and ssrc 56 the name is "rtpInfo_", then the timed prefix, then
    // "12_34_56.txt".
    const std::string fileName = "rtpInfo_" + rtc::ZRtcDataDumpManage::getTimedFileNamePrefix("_") +
                                 std::to_string(userInfo_.roomId) + "_" + std::to_string(userInfo_.peerId) + "_" +
                                 std::to_string(ssrc) + ".txt";
    http::HttpManager::upload_rtp_loss_info(fileName, text);
  });
}

// Copies configuration into members and registers the two capability callbacks. The constructor
// calls it before the room thread exists, so the initial state is worked out directly here instead
// of through the posting methods.
void RoomClient::readSettings() {
  max_user_count_for_h265_ = static_cast<int32_t>(configLong("max_user_count_for_h265", 2));
  video_temporal_layer_ = static_cast<int32_t>(configLong("video_temporal_layer", 1));
  auto* configManager = config_manager::SDKConfigManager::getInstance();
  const bool encoderH265 = configManager->getDeviceCapabilityByKey("encoder_h265");
  const bool decoderH265 = configManager->getDeviceCapabilityByKey("decoder_h265");
  // The setting alone is not enough: the device must also report an H265 encoder. The decoder flag
  // below is combined in the same way.
  rtc_force_h265_ = encoderH265 && configTrue("rtc_force_h265");
  const bool localH265Dec = decoderH265 && configTrue("is_local_h265_dec_support");

  sdkCapabilities_ = std::make_unique<SDKCapabilities>();
  if (configTrue("is_local_h264_svc_support")) sdkCapabilities_->enableLocalH264SvcSupported();
  // With the fallback of 1 temporal layer this stays off; it takes at least 2 layers and remote
  // support together.
  if (video_temporal_layer_ >= 2 && sdkCapabilities_->isRemoteH264SvcSupported()) is_h264_encoder_svc_enable_ = true;
  RTC_LOG(LS_INFO) << "init is_h264_encoder_svc_enable_:" << is_h264_encoder_svc_enable_.load();

  // Acts on transitions only. Repeated "supported" or "unsupported" calls return early, so one
  // loss of support gives one layer reset and one report.
  sdkCapabilities_->setRemoteH264SvcChangeCallback([this](bool supported) {
    if (supported) {
      if (is_h264_encoder_svc_enable_ || video_temporal_layer_ < 2) return;
      is_h264_encoder_svc_enable_ = true;
      RTC_LOG(LS_INFO) << "change is_h264_encoder_svc_enable_:" << true;
      return;
    }
    if (!is_h264_encoder_svc_enable_) return;
    is_h264_encoder_svc_enable_ = false;
    RTC_LOG(LS_INFO) << "change is_h264_encoder_svc_enable_:" << false;
    // Brings existing video producers back to a single layer. The method changes to the room
    // thread itself, so this callback may arrive on another one.
    UpdateTemporalLayersNumber(1);
    std::vector<std::string> items = {"320014", "H264-svc-downgrade", "", "1004"};
    callGlobalEventReportCallback("rtcEvent", 0, items);
  });
  // Enabled before the H265 callback is registered below, so the starting state is read explicitly
  // on the next line.
  if (localH265Dec) sdkCapabilities_->enableLocalH265DecSupported();
  is_remote_h265_dec_support_ = sdkCapabilities_->isRemoteH265DecSupported();
  // The starting rule asks for exactly one user in the room, whereas later changes go through
  // onH265EncoderEnableChanged(), which compares the count with max_user_count_for_h265_.
  if (rtc_force_h265_ && is_remote_h265_dec_support_ && room_users_count_ == 1) is_h265_encoder_enable_ = true;
  RTC_LOG(LS_INFO) << "init is_h265_encoder_enable_:" << is_h265_encoder_enable_.load()
                   << " is_remote_h265_dec_support_:" << is_remote_h265_dec_support_.load()
                   << " rtc_force_h265_:" << rtc_force_h265_ << " room_users_count_:" << room_users_count_.load();
  sdkCapabilities_->setRemoteH265DecChangeCallback([this](bool supported) {
    // Stored before the re-evaluation, because the posted task reads this flag rather than
    // receiving the value.
    is_remote_h265_dec_support_ = supported;
    onH265EncoderEnableChanged();
  });

  configVersion_ = configManager->getConfigString("configVer");
  statsIntervalNormal_ = configLong("interval_getStats", 15);
  statsIntervalSmall_ = configLong("interval_getStats_small", 5);
  // With the test switch on, the normal and small intervals both take the one
  // "interval_getStats_ex" value, so there is no longer a difference between them.
  if (::ZRtcGlobalConfig::Instance()->get_stat_interval_test_ab.load()) {
    statsIntervalNormal_ = statsIntervalSmall_ = configLong("interval_getStats_ex", 5);
  }
  statsIntervalTicks_ = statsIntervalNormal_;
  actionWindowSec_ = configLong("interval_getStats_timeout", 60);
  temperatureInterval_ = configLong("interval_getTemperature", 60);
  tmxaiAecVersion_ = config("tmxai_aec_ver");
  tmxaiAnsAecVersion_ = config("tmxai_ans_aec_ver");
  // Only the exact text "false" turns this off; anything else leaves the member's initial value in
  // place.
  if (config("get_audio_volumes_on_local") == "false") getAudioVolumesOnLocal_ = false;
  enable_mas_ = ::ZRtcGlobalConfig::Instance()->enableMas();
  default_remote_downgrade_indication_ = static_cast<int32_t>(configLong("default_remote_downgrade_indication", 3));
  default_remote_peer_priority_ = static_cast<int32_t>(configLong("default_remote_peer_priority", 0));
  enablePerfStat_ = configTrue("enable_perf_stat");
  videoMaxDownLayer_ = static_cast<int32_t>(configLong("video_max_down_layer", -1));
  subMaxTemporalLayer_ = static_cast<int32_t>(configLong("sub_max_temporal_layer", -1));
  // Keeps the tick count at 2 or more: a configured 1, 0 or -5 becomes 2, while 15 is unchanged.
  // Only the tick value is raised; statsIntervalNormal_ and statsIntervalSmall_ keep what was
  // configured.
  if (statsIntervalTicks_ <= 1) statsIntervalTicks_ = 2;
  if (temperatureInterval_ <= 1) temperatureInterval_ = 2;
  statsTickCount_ = 0;
  temperatureTickCount_ = 0;
  networkSelect_ = configLong("network_select", 0);
  parseNetworkSignalScore(config("network_signal_score"));
  RTC_LOG(LS_INFO) << "get_audio_volumes_on_local : " << getAudioVolumesOnLocal_
                   << " zrtc network select open: " << networkSelect_
                   << " time_interval_getStats:" << statsIntervalTicks_
                   << " time_interval_getTemperature:" << temperatureInterval_;
}

// Accepts a comma-separated list and takes its first four numbers. "500,71,1068,143" is stored as
// 71, 143, 500, 1068. When the text is rejected, the thresholds already in force stay.
void RoomClient::parseNetworkSignalScore(const std::string& text) {
  // Empty text and text of 512 characters or more are refused, with only the length logged.
  if (text.empty() || text.size() >= 512) {
    RTC_LOG(LS_INFO) << "network_signal_score length: " << text.size();
    return;
  }
  std::vector<std::string> values = signal::splitString(text, ",");
  if (values.size() < 4) {
    RTC_LOG(LS_INFO) << "network_score.size() < 4 " << values.size();
    return;
  }
  std::vector<int> thresholds;
  // Values after the fourth are ignored, and this cut comes before the sort, so a smaller fifth
  // value does not move up. Text that does not start with a number becomes 0.
  for (size_t i = 0; i < 4; ++i) thresholds.push_back(std::atoi(values[i].c_str()));
  std::sort(thresholds.begin(), thresholds.end());
  internal::setNetworkScore(std::move(thresholds));
}

// Shuts down from the outside in: first the sources of new work (loss callback, timers, report
// thread), then the room objects on their own thread, and that thread last.
RoomClient::~RoomClient() {
  RTC_LOG(LS_INFO) << "RoomClient::~RoomClient";
  {
    std::lock_guard<std::mutex> lock(lossSlot_->mutex);
    lossSlot_->client = nullptr;
  }
  timerInvoker_.Clear();
  // Stopped before the members are torn down, so nothing running on the report thread can touch
  // them halfway through.
  if (ownedReportThread_) ownedReportThread_->Stop();
  // Invoke blocks until the block has finished, so the objects are released on the room thread and
  // are gone before that thread is stopped.
  roomClientThread_->Invoke<void>(RTC_FROM_HERE, [this] {
    invoker_.Clear();
    reportInvoker_.Clear();
    // Records hold media objects that point into the transports: they go first.
    howlingController_.reset();
    roomManager_->releaseRoom();
    // Either transport may be null if it was not created, and one that is already closed is not
    // closed again. Both are closed before either is destroyed.
    for (sfuclient::Transport* t : {static_cast<sfuclient::Transport*>(sendTransport_.get()),
                                    static_cast<sfuclient::Transport*>(recvTransport_.get())}) {
      if (t && !t->IsClosed()) t->Close();
    }
    sendTransport_.reset();
    recvTransport_.reset();
    device_.reset();
    // On the room thread no task of ours runs while the signalling manager goes (the transports' threads
    // still reach it until they are gone); what its threads post meanwhile is dropped with the rest.
    signal_manager_.reset();
    invoker_.Clear();
  });
  // Comes last because the signalling manager was built with a pointer to this thread and had to
  // be destroyed first.
  roomClientThread_->Stop();
}

// Keeps the bare pointer without taking ownership, so the listener must outlive its use here. The
// calls below test it for null, so passing null silences them.
void RoomClient::setListener(Listener* listener) { listener_ = listener; }

// Only disconnects signalling; the transports and threads stay until the destructor. The result is
// true whatever the disconnect does.
bool RoomClient::exit() {
  RTC_LOG(LS_INFO) << "RoomClient::exit";
  disconnectSignal();
  return true;
}

void RoomClient::disconnectSignal() { signal_manager_->DisConnect(signalType_ == 0, true); }

// Reads userInfo_ on the calling thread, so call it on the room thread; unlike sendEventReport()
// it does not move there itself. A sink, when set, replaces the normal reporter instead of
// receiving a second copy.
void RoomClient::report(const std::string& event, std::vector<std::string> items) {
  if (reportSink_) {
    reportSink_(event, userInfo_, items);
    return;
  }
  report::EventReport::getInstance()->report(event, 0, userInfo_, items);
}

void RoomClient::roomResponse(int code, int type, const std::string& json) {
  if (listener_) listener_->OnRoomResponse(code, type, json);
}

// ---- Reports and configuration

// The reports read the room's identity, which only RoomClientThread writes: from another thread (the facade's
// time-outs) they are made there.
void RoomClient::onErrorOccur(int code, const std::string& message) {
  // Off the room thread, the method queues a call to itself with copied arguments; the second pass
  // finds itself on the right thread and goes on to report.
  if (!roomClientThread_->IsCurrent()) {
    reportInvoker_.AsyncInvoke<void>(RTC_FROM_HERE, roomClientThread_.get(),
                                     [this, code, message] { onErrorOccur(code, message); });
    return;
  }
  report("roomError", {std::to_string(code), message, userInfo_.callId, "1004"});
}

// Changes thread in the same way as onErrorOccur(). The code goes to EventReport, while a sink
// gets only the name, identity and items.
void RoomClient::sendEventReport(const std::string& name, int code, std::vector<std::string> items) {
  if (!roomClientThread_->IsCurrent()) {
    reportInvoker_.AsyncInvoke<void>(RTC_FROM_HERE, roomClientThread_.get(),
                                     [this, name, code, items] { sendEventReport(name, code, items); });
    return;
  }
  if (reportSink_) {
    reportSink_(name, userInfo_, items);
    return;
  }
  report::EventReport::getInstance()->report(name, code, userInfo_, items);
}

void RoomClient::reportCrash(const std::vector<std::string>& items, std::function<void(int)> done) {
  report::EventReport::getInstance()->reportCrash(items, std::move(done));
}

// Unlike the reports above, this blocks: the identity is copied on the room thread and the save
// then runs on the caller's thread. A caller already on the room thread reads the identity
// directly.
void RoomClient::saveSDKCrashInfoToFile(const std::string& crashDate, const std::string& crashText) {
  UserInfo user = roomClientThread_->IsCurrent()
                      ? userInfo_
                      : roomClientThread_->Invoke<UserInfo>(RTC_FROM_HERE, [this] { return userInfo_; });
  report::EventReport::getInstance()->saveSDKCrashInfoToFile(user, crashDate, crashText);
}

// Nothing is passed on unless the configuration manager accepts the text. The global configuration
// and the reporter are notified afterwards and receive no text themselves. This method does not
// call readSettings(), so members copied from the configuration keep their values here.
bool RoomClient::onSDKConfigChanged(const json& document) {
  const std::string text = textMember(document, "config");
  if (text.empty()) return false;
  if (!config_manager::SDKConfigManager::getInstance()->onSDKConfigChanged(text)) return false;
  ::ZRtcGlobalConfig::Instance()->onSDKConfigChanged();
  report::EventReport::getInstance()->onSDKConfigChanged();
  return true;
}

void RoomClient::setExternalModuleInfo(const std::string& name, const std::string& info) {
  post("setExternalModuleInfo", [this, name, info] {
    RTC_LOG(LS_INFO) << "setExternalModuleInfo name:" << name << " info:" << info;
    // Names are matched exactly, including the unusual spelling of the second one; any other name
    // is logged and otherwise ignored.
    if (name == "BeautyEffectEnabled") {
      beautyEffectEnabled_ = info;
    } else if (name == "VitrualBGEnabled") {
      virtualBgEnabled_ = info;
    }
  });
}

// Works out the codec choice anew on the room thread. With a limit of 2, two users still allow
// H265 and a third turns it off.
void RoomClient::onH265EncoderEnableChanged() {
  RTC_LOG(LS_VERBOSE) << "onH265EncoderEnableChanged";
  post("onH265EncoderEnableChanged", [this] {
    const uint64_t users = room_users_count_.load(std::memory_order_acquire);
    // The limit is raised to at least 0 before the cast, since a negative one would turn into a
    // huge unsigned number and allow any user count.
    const bool enable = rtc_force_h265_ && is_remote_h265_dec_support_ &&
                        users <= static_cast<uint64_t>(std::max<int32_t>(max_user_count_for_h265_, 0));
    RTC_LOG(LS_INFO) << "chang is_remote_h265_dec_support_:" << is_remote_h265_dec_support_.load()
                     << " rtc_force_h265_:" << rtc_force_h265_ << " room_users_count_:" << users;
    // Turning H265 on only sets the flag. Turning it off also reports and notifies the listener,
    // once for each video record that has a producer.
    if (enable && !is_h265_encoder_enable_) {
      is_h265_encoder_enable_ = true;
      RTC_LOG(LS_INFO) << "change is_h265_encoder_enable_:" << true;
    } else if (!enable && is_h265_encoder_enable_) {
      is_h265_encoder_enable_ = false;
      RTC_LOG(LS_INFO) << "change is_h265_encoder_enable_:" << false;
      roomManager_->forEachProducerByType(stream::StreamType::kVideo, [this](stream::StreamProducerInfo* info) {
        if (!info->hasProducer()) return;
        std::vector<std::string> items = {"320016", "H265-downgrade", "", "1004"};
        callGlobalEventReportCallback("rtcEvent", 0, items);
        if (listener_) listener_->OnChangeVideoEncoderFromH265toH264();
      });
    }
  });
}

// The fall-back notice alone, for each video producer: no report, and the codec choice stays as it is.
void RoomClient::changeVideoEncoderFromH265toH264() {
  post("changeVideoEncoderFromH265toH264", [this] {
    roomManager_->forEachProducerByType(stream::StreamType::kVideo, [this](stream::StreamProducerInfo* info) {
      if (info->hasProducer() && listener_) listener_->OnChangeVideoEncoderFromH265toH264();
    });
  });
}

// May be called from any thread: elsewhere it posts itself and returns before the producers are
// updated, while on the room thread the update is done on return.
void RoomClient::UpdateTemporalLayersNumber(int number) {
  if (!roomClientThread_->IsCurrent()) {
    post("UpdateTemporalLayersNumber", [this, number] { UpdateTemporalLayersNumber(number); });
    return;
  }
  roomManager_->forEachProducerByType(stream::StreamType::kVideo, [number](stream::StreamProducerInfo* info) {
    // The wrapper and its producer are tested as well as hasProducer(), because the next line
    // dereferences both.
    if (!info->hasProducer() || !info->producerWrapper_ || !info->producerWrapper_->producer) return;
    info->producerWrapper_->producer->UpdateTemporalLayersNumber(number);
  });
}

void RoomClient::enableGMSecurity(bool enable) {
  RTC_LOG(LS_INFO) << "enableGMSecurity:" << (enable ? "true" : "false");
  enableGMSecurity_ = enable;
}

// ---- Tests

void RoomClient::flushForTesting() {
  // The event lives on this stack and is captured by reference, which works because Wait has no
  // time limit and returns only once the task has set it.
  rtc::Event done;
  post("flushForTesting", [&done] { done.Set(); });
  done.Wait(rtc::Event::kForever);
}

void RoomClient::reconnectForTesting() {
  post("reconnectForTesting", [this] { connect(authInfo_, true); });
}

// This and the getters below read on the room thread through a blocking Invoke, so they see no
// half-finished update from a running task.
UserInfo RoomClient::userInfoForTesting() {
  return roomClientThread_->Invoke<UserInfo>(RTC_FROM_HERE, [this] { return userInfo_; });
}

bool RoomClient::isOnlineForTesting() {
  return roomClientThread_->Invoke<bool>(RTC_FROM_HERE, [this] { return roomManager_->isOnline(); });
}

bool RoomClient::isReconnectingForTesting() {
  return roomClientThread_->Invoke<bool>(RTC_FROM_HERE, [this] { return roomManager_->isReconnecting(); });
}

bool RoomClient::isCloseBySignalServerForTesting() {
  return roomClientThread_->Invoke<bool>(RTC_FROM_HERE, [this] { return isCloseBySignalServer; });
}

std::vector<std::string> RoomClient::roomPeersForTesting() {
  return roomClientThread_->Invoke<std::vector<std::string>>(
      RTC_FROM_HERE, [this] { return std::vector<std::string>(roomPeers_.begin(), roomPeers_.end()); });
}

// Needs no Invoke: the thresholds are process-wide and guarded by their own mutex.
std::vector<int> RoomClient::networkScoreForTesting() { return internal::networkScore(); }

// Returns whether the device exists and reports the two transports through the pointers, which
// must not be null. They stay valid inside the task because Invoke waits for it.
bool RoomClient::hasTransportsForTesting(bool* send, bool* recv) {
  return roomClientThread_->Invoke<bool>(RTC_FROM_HERE, [this, send, recv] {
    *send = sendTransport_ != nullptr;
    *recv = recvTransport_ != nullptr;
    return device_ != nullptr;
  });
}

// ---- Notifications this client does not handle: each says so in the log.

void RoomClient::notSupportedNotification(const char* name, const std::string& text) {
  // The text passes through redactedText() before it is logged, so keep that call when changing
  // the message.
  RTC_LOG(LS_ERROR) << "RoomClient: notification " << name << " not supported yet: " << redactedText(text);
}

void RoomClient::setHowlingDetectCb(std::function<void(bool)> callback) {
  // The callback and controller are replaced on the room thread, the same thread on which the
  // destructor releases the controller, so the two cannot overlap.
  post("setHowlingDetectCb", [this, callback] {
    howlingDetectCallback_ = callback;
    // The previous controller unregisters from its module as it goes.
    howlingController_ = std::make_unique<HowlingController>(roomClientThread_.get());
  });
}
// Media callbacks of producers, consumers and data objects: this client makes none of them yet.
void RoomClient::OnTransportClose(sfuclient::Producer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnTransportClose(producer)"; }

}  // namespace room
}  // namespace client
}  // namespace zrtc
