// Received WebSocket frames through the socket.io packet codec, and every decoded packet encoded again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/sio_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sio::packet_manager decoder;
  sio::packet_manager encoder;
  size_t frames_out = 0;
  encoder.set_encode_callback([&](bool, const std::shared_ptr<const std::string>&) { ++frames_out; });
  decoder.set_decode_callback([&](const sio::packet& p) {
    if (p.get_frame() == sio::packet::frame_message &&
        (p.get_type() == sio::packet::type_event || p.get_type() == sio::packet::type_ack)) {
      encoder.encode(sio::packet(p.get_nsp(), p.get_message(), p.get_pack_id(), p.get_type() == sio::packet::type_ack));
    }
  });
  // Frames are separated by 0xFF, which never starts a frame the codec treats specially.
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\xff', start);
    if (end == std::string::npos) end = input.size();
    decoder.put_payload(input.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
