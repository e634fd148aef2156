// The local user's identity in the current room, as the room client keeps it and hands it to the reporter.
#ifndef CLIENT_REPORT_USER_INFO_H_
#define CLIENT_REPORT_USER_INFO_H_

#include <cstdint>
#include <string>

namespace zrtc {
namespace client {

struct UserInfo {
  std::string appId;
  int32_t roomId = 0;
  int32_t peerId = 0;
  std::string nickName;
  std::string userId;
  std::string userRoomId;
  std::string sRoomId;
  std::string sPeerId;
  int32_t userMode = 2;
  std::string joinTime;
  // A random UUID made at each join; the session id of every record of that stay in the room.
  std::string callId;
  std::string sid;
};

}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_REPORT_USER_INFO_H_
