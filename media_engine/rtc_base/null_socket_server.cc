/*
 * Parks a thread on event_ until WakeUp() sets it; Wait() returns true after a timeout as well.
 */
#include "rtc_base/null_socket_server.h"

namespace rtc {

NullSocketServer::NullSocketServer() : event_(false, false) {}
NullSocketServer::~NullSocketServer() = default;

bool NullSocketServer::Wait(int cms, bool /*process_io*/) {
  event_.Wait(cms == kForever ? Event::kForever : cms);
  return true;
}

void NullSocketServer::WakeUp() { event_.Set(); }

}  // namespace rtc
