// What the room client's suites against the local test service share: the service on loopback with the SDK's
// settings pointed at it, a loopback engine factory, a room client with recording listeners, and joining by
// the road of the test's parameter (0 socket.io, 1 data channel).
#ifndef TEST_ROOM_ROOM_SERVICE_FIXTURE_H_
#define TEST_ROOM_ROOM_SERVICE_FIXTURE_H_

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"
#include "client/config/dispatch_config.h"
#include "client/http/http_settings.h"
#include "client/room/room_client.h"
#include "client/room/room_client_test_util.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/signal_test_util.h"
#include "pc/test/peer_connection_test_util.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/support/local_service.h"

namespace zrtc {
namespace client {
namespace room {
namespace service_fixture {

using brisvel_test::IsEvent;
using brisvel_test::LocalService;
using json = nlohmann::json;
using testing_util::RecordingListener;
using testing_util::ReportRecorder;

inline constexpr char kSignKey[] = "0123456789abcdef0123456789abcdef";

inline std::map<std::string, std::string>& Tuning() {
  static auto* values = new std::map<std::string, std::string>();
  return *values;
}

inline json WithoutRequestId(json body) {
  body.erase("requestId");
  return body;
}

inline std::set<std::string> Keys(const json& object) {
  std::set<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
  return keys;
}

class RoomServiceFixture : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    service_.reset(new LocalService({"--sign-key", kSignKey, "--linger-ms", "300"}));
    ASSERT_TRUE(service_->started()) << "the service did not start";
    http::setHttpCaCertFile(service_->caFile());
    signal::setEnv(2);
    signal::setHttpHost(service_->origin());
    signal::setColorSecretKey(kSignKey);
    // The dispatch answer a join of an earlier session left: this service's own (the cache is per test).
    config_manager::DispatchConfig::getInstance()->init(dir_.path());
    config_manager::DispatchConfig::getInstance()->saveDispatchInfo(
        {{"protocol", "https"}, {"domain", "127.0.0.1:" + std::to_string(service_->port())}, {"cityCode", "0"},
         {"extranetIp", "127.0.0.1"}});
    signal::setDispatchHost("https", "127.0.0.1:" + std::to_string(service_->port()));
    // No second attempt at a built-in fallback endpoint after a refused access request.
    Tuning() = {{"zrtc_access_sdp_enable", "false"}};
    // ROOM_TEST_LOG=1 echoes the SDK's log to standard error.
    if (std::getenv("ROOM_TEST_LOG")) Tuning()["enable_log_getStats"] = "true";
    setGlobalConfigValueGetter([](const std::string& key) {
      auto it = Tuning().find(key);
      return it == Tuning().end() ? std::string() : it->second;
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
    testing_util::setConfigItems({{"rtc_udp_signal", std::to_string(road())}});
    factory_ = webrtc::test::CreateLoopbackFactory();
    ASSERT_TRUE(factory_);
    client_ = std::make_shared<RoomClient>();
    client_->setListener(&listener_);
    client_->setEventReportSinkForTesting(reports_.sink());
  }

  void TearDown() override {
    client_.reset();
    factory_ = nullptr;
    service_.reset();
    http::setHttpCaCertFile("");
    signal::setHttpHost("");
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
    testing_util::setConfigItems(json::object());
  }

  int road() const { return GetParam(); }
  // The room template the facade would send: the data-channel road's transports differ only outside 1.
  int roomTemplate() const { return road() == 0 ? 1 : 2; }

  json JoinDocument(const std::string& user) const {
    return {{"authInfo",
             {{"token", "token-of-" + user},
              {"userId", user},
              {"nickName", user},
              {"userRoomId", "room-1"},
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

  // Joins and returns the join answer the listener got; null when none came.
  json Join(const std::string& user) {
    client_->joinRoom(JoinDocument(user).dump(), factory_);
    if (!listener_.waitFor(34, 20000)) return json();
    for (const auto& r : listener_.snapshot()) {
      if (r.type == 34) {
        EXPECT_EQ(r.code, 1) << r.json;
        return json::parse(r.json, nullptr, false);
      }
    }
    return json();
  }

  json WaitTransport(const std::string& state, const std::string& direction) {
    return service_->WaitEvent([&](const json& e) {
      return IsEvent(e, "transport") && e["state"] == state && e["direction"] == direction;
    });
  }

  // A data producer and a data consumer are the least that makes each transport negotiate, so DTLS starts.
  void OpenBothTransports() {
    client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [this] {
      ASSERT_TRUE(client_->sendTransportForTesting() && client_->recvTransportForTesting());
      producer_.reset(client_->sendTransportForTesting()->ProduceData(client_.get(), "chat", "", true, 0, 0,
                                                                      json::object()));
      consumer_.reset(client_->recvTransportForTesting()->ConsumeData(client_.get(), "data-consumer-1",
                                                                      "data-producer-x", "chat", "", json::object()));
    });
  }
  void CloseDataObjects() {
    client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [this] {
      producer_.reset();
      consumer_.reset();
    });
  }

  zrtc::testing_util::TempDir dir_;
  std::unique_ptr<LocalService> service_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  RecordingListener listener_;
  ReportRecorder reports_;
  std::shared_ptr<RoomClient> client_;
  std::unique_ptr<sfuclient::DataProducer> producer_;
  std::unique_ptr<sfuclient::DataConsumer> consumer_;
};

}  // namespace service_fixture
}  // namespace room
}  // namespace client
}  // namespace zrtc

#endif  // TEST_ROOM_ROOM_SERVICE_FIXTURE_H_
