// What the room client's suites against the local test service share: the service on loopback with the
// SDK pointed at it, a loopback peer-connection factory over the application-fed audio device (its playout
// kept), a room client with recorders, and its join by the road of the test's parameter (0 socket.io, 1
// data channel).
#ifndef TEST_ROOM_ROOM_CLIENT_SERVICE_FIXTURE_H_
#define TEST_ROOM_ROOM_CLIENT_SERVICE_FIXTURE_H_

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "client/config/config_test_util.h"
#include "client/config/dispatch_config.h"
#include "client/http/http_settings.h"
#include "client/room/room_client.h"
#include "client/room/room_client_test_util.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/signal_test_util.h"
#include "pc/test/peer_connection_test_util.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/support/local_service.h"
#include "test/support/media_sources.h"

namespace zrtc {
namespace testing_util {

inline constexpr char kSignKey[] = "0123456789abcdef0123456789abcdef";

inline nlohmann::json WithoutRequestId(nlohmann::json body) {
  body.erase("requestId");
  return body;
}

inline std::set<std::string> Keys(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
  return keys;
}

class RoomClientServiceFixture : public ::testing::TestWithParam<int> {
 protected:
  using json = nlohmann::json;

  static std::map<std::string, std::string>& Tuning() {
    static auto* values = new std::map<std::string, std::string>();
    return *values;
  }

  // Starts the service with `args` (the signing key comes first) and makes the room client.
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--sign-key", kSignKey});
    service_.reset(new brisvel_test::LocalService(args));
    ASSERT_TRUE(service_->started()) << "the service did not start";
    client::http::setHttpCaCertFile(service_->caFile());
    client::signal::setEnv(2);
    client::signal::setHttpHost(service_->origin());
    client::signal::setColorSecretKey(kSignKey);
    // The dispatch answer a join of an earlier session left: this service's own (the cache is per test).
    client::config_manager::DispatchConfig::getInstance()->init(dir_.path());
    client::config_manager::DispatchConfig::getInstance()->saveDispatchInfo(
        {{"protocol", "https"}, {"domain", "127.0.0.1:" + std::to_string(service_->port())}, {"cityCode", "0"},
         {"extranetIp", "127.0.0.1"}});
    client::signal::setDispatchHost("https", "127.0.0.1:" + std::to_string(service_->port()));
    // No second attempt at a built-in fallback endpoint after a refused access request.
    Tuning() = {{"zrtc_access_sdp_enable", "false"}};
    for (const auto& [key, value] : extraTuning_) Tuning()[key] = value;
    // ROOM_TEST_LOG=1 echoes the SDK's log to standard error.
    if (std::getenv("ROOM_TEST_LOG")) Tuning()["enable_log_getStats"] = "true";
    setGlobalConfigValueGetter([](const std::string& key) {
      auto it = Tuning().find(key);
      return it == Tuning().end() ? std::string() : it->second;
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
    json items = extraConfig_;
    items["rtc_udp_signal"] = std::to_string(road());
    setConfigItems(items);
    adm_ = webrtc::ios_adm::CustomAudioDeviceModule::Create(brisvel_test::kAudioRate, brisvel_test::kAudioChannels,
                                                            brisvel_test::kAudioRate, brisvel_test::kAudioChannels,
                                                            &playout_);
    factory_ = webrtc::test::CreateLoopbackFactory(adm_);
    ASSERT_TRUE(factory_);
    client_ = std::make_shared<client::room::RoomClient>();
    client_->setListener(recorder());
    client_->setEventReportSinkForTesting(reports_.sink());
  }

  void TearDown() override {
    client_.reset();
    factory_ = nullptr;
    adm_ = nullptr;
    service_.reset();
    client::http::setHttpCaCertFile("");
    client::signal::setHttpHost("");
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
    setConfigItems(json::object());
  }

  // The listener the room client reports to; a suite may put one of its own in place.
  virtual RecordingListener* recorder() { return &listener_; }

  int road() const { return GetParam(); }
  // The room template the facade would send: the data-channel road's transports differ only outside 1.
  int roomTemplate() const { return roomTemplate_ != 0 ? roomTemplate_ : road() == 0 ? 1 : 2; }

  json JoinDocument(const std::string& user, const std::string& room = "room-1") const {
    return {{"authInfo",
             {{"token", "token-of-" + user},
              {"userId", user},
              {"nickName", user},
              {"userRoomId", room},
              {"appId", "app-1"},
              {"roomTemplate", roomTemplate()},
              {"controlVersion", 1}}},
            {"deviceInfo",
             {{"deviceId", "dev-" + user},
              {"deviceName", "linux"},
              {"deviceType", "linux-test"},
              {"deviceMode", "pc"},
              {"osVersion", "9.9.9"}}},
            {"appData", {{"app", 1}}}};
  }

  // Joins and returns the join answer the recording listener got; null when none came.
  json Join(const std::string& user, const std::string& room = "room-1") {
    client_->joinRoom(JoinDocument(user, room).dump(), factory_);
    if (!recorder()->waitFor(34, 20000)) return json();
    for (const auto& r : recorder()->snapshot()) {
      if (r.type == 34) {
        EXPECT_EQ(r.code, 1) << r.json;
        return json::parse(r.json, nullptr, false);
      }
    }
    return json();
  }

  json WaitTransport(const std::string& state, const std::string& direction) {
    return service_->WaitEvent([&](const json& e) {
      return brisvel_test::IsEvent(e, "transport") && e["state"] == state && e["direction"] == direction;
    });
  }

  TempDir dir_;
  // Configuration items set beside the road's before Start.
  json extraConfig_ = json::object();
  // Tuning keys the engine reads, set before Start.
  std::map<std::string, std::string> extraTuning_;
  // A room template of the test's choice; 0 takes the road's.
  int roomTemplate_ = 0;
  std::unique_ptr<brisvel_test::LocalService> service_;
  brisvel_test::Playout playout_;
  rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> adm_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  RecordingListener listener_;
  ReportRecorder reports_;
  std::shared_ptr<client::room::RoomClient> client_;
};

}  // namespace testing_util
}  // namespace zrtc

#endif  // TEST_ROOM_ROOM_CLIENT_SERVICE_FIXTURE_H_
