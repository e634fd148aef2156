// The engine's room object, reaching the engine's capture manager for its local sources.
#include "ZEngine/zrtc_engine_imp.h"
#include "ZRoom/i_rtc_room.h"
#include "ZRoom/zrtc_room_imp.h"

namespace ZRtcEngine {

std::unique_ptr<IRtcRoom> createRtcRoom(IRtcContext* context) {
  return std::make_unique<ZRtcRoomImp>(context, nullptr,
                                       [] { return ZRtcEngineImp::getInstance()->videoCaptureManagerForExt(); });
}

}  // namespace ZRtcEngine
