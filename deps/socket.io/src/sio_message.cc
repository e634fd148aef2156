#include "sio_message.h"

namespace sio {
namespace {

// The const empties are never written. The mutable ones are per thread, so a caller writing into the
// result of a wrong-kind access races with nobody; they are emptied again at every such access.
const std::string kEmptyString;
const std::shared_ptr<const std::string> kNullBinary;
const std::vector<message::ptr> kEmptyVector;
const std::map<std::string, message::ptr> kEmptyMap;

}  // namespace

const std::string& message::get_string() const { return kEmptyString; }
const std::shared_ptr<const std::string>& message::get_binary() const { return kNullBinary; }
const std::vector<message::ptr>& message::get_vector() const { return kEmptyVector; }
const std::map<std::string, message::ptr>& message::get_map() const { return kEmptyMap; }

std::vector<message::ptr>& message::get_vector() {
  thread_local std::vector<message::ptr> scratch;
  scratch.clear();
  return scratch;
}

std::map<std::string, message::ptr>& message::get_map() {
  thread_local std::map<std::string, message::ptr> scratch;
  scratch.clear();
  return scratch;
}

message::ptr message::list::to_array_message(const std::string& name) const {
  message::ptr arr = array_message::create();
  arr->get_vector().reserve(values_.size() + 1);
  arr->get_vector().push_back(string_message::create(name));
  arr->get_vector().insert(arr->get_vector().end(), values_.begin(), values_.end());
  return arr;
}

message::ptr message::list::to_array_message() const {
  message::ptr arr = array_message::create();
  arr->get_vector() = values_;
  return arr;
}

const message::ptr& event::get_message() const {
  static const message::ptr kNull;
  return messages_.size() > 0 ? messages_[0] : kNull;
}

}  // namespace sio
