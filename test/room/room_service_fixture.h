// The room suites' fixture on the local service (test/room/room_client_service_fixture.h), started in SetUp,
// with the least that makes both transports negotiate: a data producer and a data consumer.
#ifndef TEST_ROOM_ROOM_SERVICE_FIXTURE_H_
#define TEST_ROOM_ROOM_SERVICE_FIXTURE_H_

#include <memory>

#include <nlohmann/json.hpp>

#include "client/room/room_client.h"
#include "client/room/room_client_test_util.h"
#include "test/room/room_client_service_fixture.h"
#include "test/support/local_service.h"

namespace zrtc {
namespace client {
namespace room {
namespace service_fixture {

using brisvel_test::IsEvent;
using brisvel_test::LocalService;
using json = nlohmann::json;
using testing_util::Keys;
using testing_util::RecordingListener;
using testing_util::ReportRecorder;
using testing_util::WithoutRequestId;

class RoomServiceFixture : public testing_util::RoomClientServiceFixture {
 protected:
  void SetUp() override { Start({"--linger-ms", "300"}); }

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

  std::unique_ptr<sfuclient::DataProducer> producer_;
  std::unique_ptr<sfuclient::DataConsumer> consumer_;
};

}  // namespace service_fixture
}  // namespace room
}  // namespace client
}  // namespace zrtc

#endif  // TEST_ROOM_ROOM_SERVICE_FIXTURE_H_
