/*
 * Turns packets into Engine.IO frames and frames back into packets. For sending,
 * packet_manager::encode() lets packet::accept() build the text and collect the attachments, then
 * passes them to a callback, text first. For receiving, put_payload() sorts frames by their first
 * byte; a packet that announces attachments waits in partial_packet_ while parse_buffer() counts
 * them in, and others are delivered at once. The JSON of a waiting packet is parsed last, because
 * its placeholders are indexes into the attachment list.
 */
#include "internal/sio_packet.h"

#include <cstdlib>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace sio {
namespace {

typedef std::vector<std::shared_ptr<const std::string>> buffer_list;

// Deeper input is refused like text the parser rejects: the parser and the tree walks recurse.
const int kMaxJsonDepth = 256;

// Counts open brackets in a flat loop, so the check itself cannot exhaust the stack. Depth 256
// passes and the 257th nested bracket returns true. Brackets inside strings are ignored, and
// whether pairs match is left to the parser.
bool too_deep(const char* s, size_t n) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Non-negative decimal that fits a signed 32-bit value; false for anything else (empty included).
bool parse_decimal(const std::string& s, size_t begin, size_t end, int* out) {
  // Ten digits at most keep v below 10^10, so the int64_t cannot overflow before the range check.
  // 2147483647 is accepted, 2147483648 fails that check, and eleven digits fail here even with
  // leading zeros. On failure *out is untouched, which leaves a packet id at -1.
  if (begin >= end || end - begin > 10) return false;
  int64_t v = 0;
  for (size_t i = begin; i < end; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// Refused text yields a null_message, not an empty pointer, so "42[not json" still arrives as an
// event whose message is JSON null.
message::ptr parse_json(const char* text, size_t n, const buffer_list& buffers) {
  if (too_deep(text, n)) return null_message::create();
  rapidjson::Document doc;
  doc.Parse(text, n);
  if (doc.HasParseError()) return null_message::create();
  return from_json(doc, buffers);
}

}  // namespace

// Whether an event or ack is binary is known only once its message has been walked, so the type
// carries the type_undetermined bit until accept() settles it.
packet::packet(const std::string& nsp, const message::ptr& msg, int pack_id, bool is_ack)
    : frame_(frame_message),
      type_((is_ack ? type_ack : type_event) | type_undetermined),
      nsp_(nsp),
      pack_id_(pack_id),
      message_(msg),
      pending_buffers_(0) {}

packet::packet(type t, const std::string& nsp, const message::ptr& msg)
    : frame_(frame_message), type_(t), nsp_(nsp), pack_id_(-1), message_(msg), pending_buffers_(0) {}

packet::packet(frame_type frame)
    : frame_(frame), type_(type_undetermined), pack_id_(-1), pending_buffers_(0) {}

packet::packet() : frame_(frame_noop), type_(type_undetermined), pack_id_(-1), pending_buffers_(0) {}

bool packet::accept(std::string& payload, buffer_list& buffers) const {
  payload.push_back(static_cast<char>('0' + frame_));
  if (frame_ != frame_message) return false;
  rapidjson::Document doc;
  // Only attachments added by this call decide the type and the count in the header.
  size_t before = buffers.size();
  // doc serves twice: as the root value to fill and as the owner of the allocator for everything
  // below it.
  if (message_) accept_message(*message_, doc, doc, buffers);
  bool has_binary = buffers.size() > before;
  // An event built with the undetermined bit is 0x12; masking gives 2, and an attachment turns
  // that into 5. Types given explicitly pass through the mask unchanged.
  int t = type_ & ~type_undetermined;
  if (has_binary) {
    if (t == type_event) t = type_binary_event;
    if (t == type_ack) t = type_binary_ack;
  }
  payload.push_back(static_cast<char>('0' + t));
  if (has_binary) {
    payload.append(std::to_string(buffers.size() - before));
    payload.push_back('-');
  }
  if (!nsp_.empty() && nsp_ != "/") {
    payload.append(nsp_);
    // The comma ends the namespace, because parse() takes everything up to it as the name. With
    // nothing to follow it is left out, as in "40/client".
    if (message_ || pack_id_ >= 0) payload.push_back(',');
  }
  if (pack_id_ >= 0) payload.append(std::to_string(pack_id_));
  if (message_) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> writer(sb);
    doc.Accept(writer);
    payload.append(sb.GetString(), sb.GetSize());
  }
  return has_binary;
}

bool packet::parse(const std::string& payload) {
  // All fields except frame and type are cleared first, so nothing of an earlier parse survives an
  // early return.
  message_.reset();
  pack_id_ = -1;
  buffers_.clear();
  pending_buffers_ = 0;
  nsp_.clear();
  if (payload.empty()) {
    frame_ = frame_noop;
    type_ = kMalformedType;
    return false;
  }
  frame_ = static_cast<frame_type>(payload[0] - '0');
  size_t pos = 1;
  bool is_binary = false;
  if (frame_ == frame_message) {
    // A lone "4" has no type digit and gets -1, which the range check rejects.
    int t = payload.size() > 1 ? payload[1] - '0' : kMalformedType;
    if (t < type_min || t > type_max) {
      type_ = kMalformedType;
      return false;
    }
    type_ = t;
    pos = 2;
    is_binary = t == type_binary_event || t == type_binary_ack;
    if (is_binary) {
      // The dash is searched in the whole text, but all characters before it must be digits, so
      // one inside the JSON is not mistaken for the separator. In "451-[...]" the dash is at 3,
      // the count is 1 and the rest starts at 4.
      size_t dash = payload.find('-');
      int count = 0;
      if (dash == std::string::npos || !parse_decimal(payload, 2, dash, &count)) {
        type_ = kMalformedType;
        return false;
      }
      pending_buffers_ = static_cast<unsigned>(count);
      pos = dash + 1;
    }
  }
  // Whichever of these characters comes first decides what follows the header. In 42["a/b"] the
  // bracket is found before the slash, so the slash stays part of the string.
  size_t start = payload.find_first_of("{[\"/", pos);
  if (start == std::string::npos) {
    nsp_ = "/";
    // With no JSON and no namespace, the rest of a message can only be an id: "437" is an ack with
    // id 7. Other frames may carry free text, such as "3probe".
    if (frame_ == frame_message && pos < payload.size() && !parse_decimal(payload, pos, payload.size(), &pack_id_)) {
      // Trailing text that is neither an id nor JSON.
      type_ = kMalformedType;
    }
    return false;
  }
  if (payload[start] == '/') {
    size_t comma = payload.find(',');
    if (comma == std::string::npos || comma < start) {
      nsp_ = payload.substr(start);
      return false;
    }
    // For "43/client,12[1]" the slash is at 2 and the comma at 9, so the id is searched from 10 up
    // to the bracket at 12 and becomes 12.
    nsp_ = payload.substr(start, comma - start);
    pos = comma + 1;
    start = payload.find_first_of("\"[{", pos);
    if (start == std::string::npos) {
      if (pos < payload.size() && !parse_decimal(payload, pos, payload.size(), &pack_id_)) type_ = kMalformedType;
      return false;
    }
  } else {
    nsp_ = "/";
  }
  // Text between the header and the JSON must be an id. When pos equals start there is none and
  // pack_id_ stays -1.
  if (pos < start && !parse_decimal(payload, pos, start, &pack_id_)) {
    if (frame_ == frame_message) {
      type_ = kMalformedType;
      return false;
    }
  }
  if (frame_ == frame_message && is_binary) {
    // The JSON text is parked as the first buffer until the attachments it refers to have arrived.
    buffers_.push_back(std::make_shared<const std::string>(payload.substr(start)));
    return true;
  }
  message_ = parse_json(payload.data() + start, payload.size() - start, buffer_list());
  return false;
}

bool packet::parse_buffer(const std::string& payload) {
  if (pending_buffers_ == 0) return false;
  // The first byte is the binary frame marker and not part of the data.
  buffers_.push_back(std::make_shared<const std::string>(payload.empty() ? std::string() : payload.substr(1)));
  --pending_buffers_;
  if (pending_buffers_ > 0) return true;
  std::shared_ptr<const std::string> json = buffers_.front();
  // Taking the JSON out moves the first attachment to index 0, which is what "num":0 refers to.
  buffers_.erase(buffers_.begin());
  message_ = parse_json(json->data(), json->size(), buffers_);
  buffers_.clear();
  return false;
}

packet_manager::packet_manager() = default;
packet_manager::~packet_manager() = default;

void packet_manager::encode(const packet& pack, const encode_callback_function& override_encode) const {
  std::string payload;
  buffer_list buffers;
  // A callback given for this call takes precedence over the stored one.
  const encode_callback_function& cb = override_encode ? override_encode : encode_callback_;
  bool has_binary = pack.accept(payload, buffers);
  if (!cb) return;
  cb(false, std::make_shared<const std::string>(std::move(payload)));
  if (has_binary) {
    // Attachments go out in the order of their placeholder numbers; the receiver has only this
    // order to match them by.
    for (const auto& b : buffers) cb(true, b);
  }
}

void packet_manager::put_payload(const std::string& payload) {
  if (packet::is_text_message(payload)) {
    std::unique_ptr<packet> p(new packet());
    if (p->parse(payload)) {
      // A new binary header replaces a packet still waiting, whose earlier attachments are lost
      // with it. A text packet without attachments leaves the waiting one alone.
      partial_packet_ = std::move(p);
      return;
    }
    if (decode_callback_) decode_callback_(*p);
    return;
  }
  if (packet::is_binary_message(payload)) {
    // An attachment that no packet is waiting for is dropped.
    if (!partial_packet_) return;
    if (!partial_packet_->parse_buffer(payload)) {
      // Moved out before the callback runs, so the callback may call reset() or put_payload()
      // without destroying the packet it is reading.
      std::unique_ptr<packet> done = std::move(partial_packet_);
      if (decode_callback_) decode_callback_(*done);
    }
    return;
  }
  packet p;
  p.parse(payload);
  if (decode_callback_) decode_callback_(p);
}

void packet_manager::reset() { partial_packet_.reset(); }

void accept_int_message(const message& msg, rapidjson::Value& val) { val.SetInt64(msg.get_int()); }

void accept_double_message(const message& msg, rapidjson::Value& val) { val.SetDouble(msg.get_double()); }

// Passes the length explicitly, which keeps embedded zero bytes, and copies into the document's
// allocator so the value does not depend on msg staying alive.
void accept_string_message(const message& msg, rapidjson::Value& val, rapidjson::Document& doc) {
  const std::string& s = msg.get_string();
  val.SetString(s.data(), static_cast<rapidjson::SizeType>(s.size()), doc.GetAllocator());
}

// Leaves {"_placeholder":true,"num":n} in the JSON and appends the bytes to buffers. The number is
// the list size before the append, so the first attachment gets 0 when the list starts empty, as
// it does in encode().
void accept_binary_message(const message& msg, rapidjson::Value& val, rapidjson::Document& doc,
                           buffer_list& buffers) {
  val.SetObject();
  rapidjson::Value num;
  num.SetInt(static_cast<int>(buffers.size()));
  val.AddMember("_placeholder", rapidjson::Value(true), doc.GetAllocator());
  val.AddMember("num", num, doc.GetAllocator());
  auto framed = std::make_shared<std::string>();
  // The marker byte is part of the stored buffer, so the frame is ready to send: "ab" becomes
  // three bytes, and a missing binary becomes the marker alone.
  framed->push_back(static_cast<char>(4));
  if (msg.get_binary()) framed->append(*msg.get_binary());
  buffers.push_back(framed);
}

void accept_array_message(const message& msg, rapidjson::Value& val, rapidjson::Document& doc,
                          buffer_list& buffers) {
  val.SetArray();
  for (const auto& m : msg.get_vector()) {
    rapidjson::Value child;
    if (m) {
      accept_message(*m, child, doc, buffers);
    } else {
      // An empty pointer is written as JSON null, so later elements keep their positions.
      child.SetNull();
    }
    val.PushBack(child, doc.GetAllocator());
  }
}

void accept_object_message(const message& msg, rapidjson::Value& val, rapidjson::Document& doc,
                           buffer_list& buffers) {
  val.SetObject();
  for (const auto& kv : msg.get_map()) {
    rapidjson::Value key;
    key.SetString(kv.first.data(), static_cast<rapidjson::SizeType>(kv.first.size()), doc.GetAllocator());
    rapidjson::Value child;
    if (kv.second) {
      accept_message(*kv.second, child, doc, buffers);
    } else {
      child.SetNull();
    }
    val.AddMember(key, child, doc.GetAllocator());
  }
}

void accept_bool_message(const message& msg, rapidjson::Value& val) { val.SetBool(msg.get_bool()); }

void accept_null_message(const message&, rapidjson::Value& val) { val.SetNull(); }

// Containers come back here for each child with the same buffers list, so attachments are numbered
// in the order the tree is walked.
void accept_message(const message& msg, rapidjson::Value& val, rapidjson::Document& doc, buffer_list& buffers) {
  switch (msg.get_flag()) {
    case message::flag_int:
      accept_int_message(msg, val);
      break;
    case message::flag_double:
      accept_double_message(msg, val);
      break;
    case message::flag_string:
      accept_string_message(msg, val, doc);
      break;
    case message::flag_binary:
      accept_binary_message(msg, val, doc, buffers);
      break;
    case message::flag_array:
      accept_array_message(msg, val, doc, buffers);
      break;
    case message::flag_object:
      accept_object_message(msg, val, doc, buffers);
      break;
    case message::flag_bool:
      accept_bool_message(msg, val);
      break;
    case message::flag_null:
      accept_null_message(msg, val);
      break;
  }
}

// The order of the number checks matters: 3 is taken as an integer, 1.5 as a double, and
// 18446744073709551615 matches neither and falls through to the empty pointer at the end.
message::ptr from_json(const rapidjson::Value& value, const buffer_list& buffers) {
  if (value.IsInt64()) return int_message::create(value.GetInt64());
  if (value.IsNumber() && !value.IsUint64()) return double_message::create(value.GetDouble());
  if (value.IsString()) return string_message::create(std::string(value.GetString(), value.GetStringLength()));
  if (value.IsArray()) {
    message::ptr arr = array_message::create();
    for (const auto& v : value.GetArray()) arr->get_vector().push_back(from_json(v, buffers));
    return arr;
  }
  if (value.IsObject()) {
    auto ph = value.FindMember("_placeholder");
    // Only a boolean true marks a placeholder; {"_placeholder":"yes"} stays an ordinary object.
    if (ph != value.MemberEnd() && ph->value.IsBool() && ph->value.GetBool()) {
      auto num = value.FindMember("num");
      if (num == value.MemberEnd() || !num->value.IsInt64()) return message::ptr();
      int64_t index = num->value.GetInt64();
      // The index comes from the peer. With one attachment, "num":3 gives an empty pointer in that
      // place while the rest of the message survives.
      if (index < 0 || index >= static_cast<int64_t>(buffers.size())) return message::ptr();
      return binary_message::create(buffers[static_cast<size_t>(index)]);
    }
    message::ptr obj = object_message::create();
    for (const auto& m : value.GetObject()) {
      // Assignment means that a repeated key keeps its last value.
      obj->get_map()[std::string(m.name.GetString(), m.name.GetStringLength())] = from_json(m.value, buffers);
    }
    return obj;
  }
  if (value.IsBool()) return bool_message::create(value.GetBool());
  if (value.IsNull()) return null_message::create();
  return message::ptr();
}

}  // namespace sio
