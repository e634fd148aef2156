// Engine.IO frames holding Socket.IO packets: text form, binary attachments and the JSON mapping.
#ifndef SIO_INTERNAL_SIO_PACKET_H_
#define SIO_INTERNAL_SIO_PACKET_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "sio_message.h"

namespace sio {

// One Socket.IO packet with its Engine.IO frame type, either built by a constructor for accept()
// or filled by parse() and, for binary types, parse_buffer().
class packet {
 public:
  enum frame_type : int {
    frame_open = 0,
    frame_close = 1,
    frame_ping = 2,
    frame_pong = 3,
    frame_message = 4,
    frame_upgrade = 5,
    frame_noop = 6
  };
  enum type : int {
    type_min = 0,
    type_connect = 0,
    type_disconnect = 1,
    type_event = 2,
    type_ack = 3,
    type_error = 4,
    type_binary_event = 5,
    type_binary_ack = 6,
    type_max = 6,
    // A bit outside the values 0 to 6, so it can be combined with a real type and masked off
    // again. Parsed frames that are not messages keep it alone when the packet was
    // default-constructed.
    type_undetermined = 0x10
  };
  // A message frame whose header cannot be read; the client drops it like any type outside 0..6.
  static constexpr int kMalformedType = -1;

  // An id of -1 means no id, because 0 is a valid one and is written out.
  packet(const std::string& nsp, const message::ptr& msg, int pack_id = -1, bool is_ack = false);
  packet(type t, const std::string& nsp = "/", const message::ptr& msg = message::ptr());
  explicit packet(frame_type frame);
  packet();

  frame_type get_frame() const { return frame_; }
  int get_type() const { return type_; }
  const std::string& get_nsp() const { return nsp_; }
  const message::ptr& get_message() const { return message_; }
  int get_pack_id() const { return pack_id_; }

  // Appends to both arguments and returns true when the message added attachments, which must then
  // be sent after the text.
  bool accept(std::string& payload, std::vector<std::shared_ptr<const std::string>>& buffers) const;
  // True means that attachments are still awaited, not that parsing succeeded. False covers
  // complete and malformed packets alike, so check get_type() as well.
  bool parse(const std::string& payload);
  // Takes one attachment frame and returns true while more are due. The message is set only by the
  // last one.
  bool parse_buffer(const std::string& payload);

  // Text messages start with the character '4' (0x34), binary ones with the raw byte 4, so one
  // byte tells them apart.
  static bool is_text_message(const std::string& payload) { return !payload.empty() && payload[0] == '4'; }
  static bool is_binary_message(const std::string& payload) { return !payload.empty() && payload[0] == 4; }
  static bool is_message(const std::string& payload) {
    return is_text_message(payload) || is_binary_message(payload);
  }

 private:
  frame_type frame_;
  // An int and not the enum, since it also holds kMalformedType and types combined with
  // type_undetermined.
  int type_;
  std::string nsp_;
  int pack_id_;
  message::ptr message_;
  unsigned pending_buffers_;
  // Used only while receiving: the JSON text first, then the attachments so far. It is emptied
  // once the message is built.
  std::vector<std::shared_ptr<const std::string>> buffers_;
};

class packet_manager {
 public:
  // The packet is valid only during the call; a receiver that keeps it must copy it.
  typedef std::function<void(const packet&)> decode_callback_function;
  // The payload is shared and constant, so the receiver may hold on to it after the call.
  typedef std::function<void(bool is_binary, const std::shared_ptr<const std::string>& payload)>
      encode_callback_function;

  packet_manager();
  ~packet_manager();

  // Set this before feeding frames, because packets completed without a callback are discarded.
  void set_decode_callback(const decode_callback_function& f) { decode_callback_ = f; }
  void set_encode_callback(const encode_callback_function& f) { encode_callback_ = f; }
  void encode(const packet& pack, const encode_callback_function& override_encode = encode_callback_function()) const;
  void put_payload(const std::string& payload);
  void reset();

 private:
  decode_callback_function decode_callback_;
  encode_callback_function encode_callback_;
  // The packet whose attachments are still arriving; null at other times.
  std::unique_ptr<packet> partial_packet_;
};

// JSON mapping of messages (one writer per kind) and back.
void accept_message(const message& msg, rapidjson::Value& val, rapidjson::Document& doc,
                    std::vector<std::shared_ptr<const std::string>>& buffers);
void accept_int_message(const message& msg, rapidjson::Value& val);
void accept_double_message(const message& msg, rapidjson::Value& val);
void accept_string_message(const message& msg, rapidjson::Value& val, rapidjson::Document& doc);
void accept_binary_message(const message& msg, rapidjson::Value& val, rapidjson::Document& doc,
                           std::vector<std::shared_ptr<const std::string>>& buffers);
void accept_array_message(const message& msg, rapidjson::Value& val, rapidjson::Document& doc,
                          std::vector<std::shared_ptr<const std::string>>& buffers);
void accept_object_message(const message& msg, rapidjson::Value& val, rapidjson::Document& doc,
                           std::vector<std::shared_ptr<const std::string>>& buffers);
void accept_bool_message(const message& msg, rapidjson::Value& val);
void accept_null_message(const message& msg, rapidjson::Value& val);
// Returns an empty pointer for values without a message form, also inside arrays and objects, so
// test elements before using them.
message::ptr from_json(const rapidjson::Value& value, const std::vector<std::shared_ptr<const std::string>>& buffers);

}  // namespace sio

#endif  // SIO_INTERNAL_SIO_PACKET_H_
