// Every notification the room client registers, fed the same arbitrary text through the real signalling
// manager: no handler may throw or crash, whatever the text (a JSON value of any shape, or none).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/room/room_client.h"
#include "client/room/room_client_test_util.h"
#include "client/signal/signal_manager_new.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace {

struct Room {
  Room() {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    client = zrtc::testing_util::MakeScriptedRoomClient(&script, &listener, &reports);
    // A link without a join: no device, so no handler builds transports or a peer connection.
    client->signalManagerForTesting()->Connect(0, "wss://127.0.0.1:9", {}, "", "", "", nullptr, nullptr, false);
    client->flushForTesting();
    names = script.registered();
    RTC_CHECK_EQ(names.size(), 38u);
  }
  zrtc::testing_util::SignalScript script;
  zrtc::testing_util::RecordingListener listener;
  zrtc::testing_util::ReportRecorder reports;
  std::shared_ptr<zrtc::client::room::RoomClient> client;
  std::vector<std::string> names;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Room* room = new Room();
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : room->names) room->script.push(name, text);
  room->client->flushForTesting();
  // The records grow with every input; none is looked at.
  room->listener.clear();
  room->reports.clear();
  room->script.clear();
  return 0;
}
