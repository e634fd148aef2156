// The room object is not part of this build yet: the engine runs without a room, and every room operation
// answers "not joined".
#include "ZRoom/i_rtc_room.h"

#include "rtc_base/logging.h"

namespace ZRtcEngine {

std::unique_ptr<IRtcRoom> createRtcRoom(IRtcContext* /*context*/) {
  RTC_LOG(LS_ERROR) << "createRtcRoom: no room object in this build";
  return nullptr;
}

}  // namespace ZRtcEngine
