// Typed, shared values carried as event and acknowledgement arguments.
#ifndef SIO_MESSAGE_H_
#define SIO_MESSAGE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sio {

// Base of the value kinds. Values are handled through shared pointers, so a message put into two
// containers is one object, and a change made through one is seen through the other.
class message {
 public:
  // Fixed at construction. Because wrong-kind reads return empty values instead of failing, the
  // flag is what tells a real 0 or empty string from a mismatch.
  enum flag { flag_int, flag_double, flag_string, flag_binary, flag_array, flag_object, flag_bool, flag_null };
  typedef std::shared_ptr<message> ptr;
  class list;

  virtual ~message() = default;
  flag get_flag() const { return flag_; }

  // A read through the accessor of another kind yields that kind's empty value.
  virtual bool get_bool() const { return false; }
  virtual int64_t get_int() const { return 0; }
  virtual double get_double() const { return 0.0; }
  virtual const std::string& get_string() const;
  virtual const std::shared_ptr<const std::string>& get_binary() const;
  virtual const std::vector<ptr>& get_vector() const;
  // Overload choice follows the constness of the object, not the use: a call through a plain ptr
  // lands here even for a read. On another kind, what is written to the result never becomes part
  // of the message.
  virtual std::vector<ptr>& get_vector();
  virtual const std::map<std::string, ptr>& get_map() const;
  virtual std::map<std::string, ptr>& get_map();

 protected:
  explicit message(flag f) : flag_(f) {}

 private:
  const flag flag_;
};

class int_message : public message {
 public:
  // The constructors of the concrete kinds are private, so create is the way in and a message
  // always starts out owned by a shared_ptr.
  static message::ptr create(int64_t v) { return ptr(new int_message(v)); }
  int64_t get_int() const override { return value_; }
  // The one cross-kind read that converts. It is exact up to 2^53; beyond that it rounds, so
  // 9007199254740993 reads as 9007199254740992.
  double get_double() const override { return static_cast<double>(value_); }

 private:
  explicit int_message(int64_t v) : message(flag_int), value_(v) {}
  int64_t value_;
};

// Converts in no direction: get_int on 1.5 gives the base's 0, not 1.
class double_message : public message {
 public:
  static message::ptr create(double v) { return ptr(new double_message(v)); }
  double get_double() const override { return value_; }

 private:
  explicit double_message(double v) : message(flag_double), value_(v) {}
  double value_;
};

class string_message : public message {
 public:
  static message::ptr create(const std::string& v) { return ptr(new string_message(v)); }
  // For a string the caller no longer needs: the text is moved through the constructor into the
  // message, where the const overload copies it once.
  static message::ptr create(std::string&& v) { return ptr(new string_message(std::move(v))); }
  const std::string& get_string() const override { return value_; }

 private:
  explicit string_message(std::string v) : message(flag_string), value_(std::move(v)) {}
  std::string value_;
};

// Shares the byte buffer with the creator instead of copying it. The pointer may be null, and then
// get_binary looks the same as on another kind; only the flag differs.
class binary_message : public message {
 public:
  static message::ptr create(const std::shared_ptr<const std::string>& v) { return ptr(new binary_message(v)); }
  const std::shared_ptr<const std::string>& get_binary() const override { return value_; }

 private:
  explicit binary_message(std::shared_ptr<const std::string> v) : message(flag_binary), value_(std::move(v)) {}
  std::shared_ptr<const std::string> value_;
};

// Created empty and filled through the mutable get_vector. Nothing here stops a null pointer from
// being stored, so readers test elements before use.
class array_message : public message {
 public:
  static message::ptr create() { return ptr(new array_message()); }
  const std::vector<ptr>& get_vector() const override { return values_; }
  std::vector<ptr>& get_vector() override { return values_; }

 private:
  array_message() : message(flag_array) {}
  std::vector<ptr> values_;
};

// Filled through the mutable get_map. Keys are unique and iterate in sorted order, not in the
// order they were added.
class object_message : public message {
 public:
  static message::ptr create() { return ptr(new object_message()); }
  const std::map<std::string, ptr>& get_map() const override { return values_; }
  std::map<std::string, ptr>& get_map() override { return values_; }

 private:
  object_message() : message(flag_object) {}
  std::map<std::string, ptr> values_;
};

class bool_message : public message {
 public:
  static message::ptr create(bool v) { return ptr(new bool_message(v)); }
  bool get_bool() const override { return value_; }

 private:
  explicit bool_message(bool v) : message(flag_bool), value_(v) {}
  bool value_;
};

// An explicit null value. It is not the same as a null ptr: a list drops the pointer but keeps
// this message as an element.
class null_message : public message {
 public:
  static message::ptr create() { return ptr(new null_message()); }

 private:
  null_message() : message(flag_null) {}
};

// Ordered arguments of an event or acknowledgement. Copying a list copies the pointers, so both
// copies refer to the same messages.
class message::list {
 public:
  list() = default;
  list(const list&) = default;
  list& operator=(const list&) = default;
  list(const message::ptr& m) {  // NOLINT: a single message reads as a one-element list
    if (m) values_.push_back(m);
  }
  // Takes the vector as it is; null pointers, which push and the single-message constructor drop,
  // stay in.
  list(const std::vector<message::ptr>& v) : values_(v) {}  // NOLINT

  void push(const message::ptr& m) {
    if (m) values_.push_back(m);
  }
  size_t size() const { return values_.size(); }
  // Not bounds-checked: i must be less than size().
  const message::ptr& operator[](size_t i) const { return values_[i]; }
  // Puts the name in front of the arguments: a list holding 7 with the name "x" becomes ["x", 7].
  // The elements are shared with the list.
  message::ptr to_array_message(const std::string& name) const;
  message::ptr to_array_message() const;

 private:
  std::vector<message::ptr> values_;
};

// One received event on its way through a listener. Only the acknowledgement can change; the const
// members also make an event copyable but not assignable.
class event {
 public:
  event(const std::string& nsp, const std::string& name, const message::list& messages, bool need_ack)
      : nsp_(nsp), name_(name), messages_(messages), need_ack_(need_ack) {}

  const std::string& get_nsp() const { return nsp_; }
  const std::string& get_name() const { return name_; }
  const message::list& get_messages() const { return messages_; }
  bool need_ack() const { return need_ack_; }
  // The first argument, or a null pointer when the event has none, so callers test it before use.
  const message::ptr& get_message() const;
  // Replaces the whole answer, and does nothing when the sender asked for no acknowledgement.
  void put_ack_message(const message::list& l) {
    if (need_ack_) ack_message_ = l;
  }
  const message::list& get_ack_message() const { return ack_message_; }
  // Direct access to the answer, without the need_ack_ test that put_ack_message makes.
  message::list& get_ack_message_impl() { return ack_message_; }

 private:
  const std::string nsp_;
  const std::string name_;
  const message::list messages_;
  const bool need_ack_;
  message::list ack_message_;
};

class event_adapter {
 public:
  typedef std::function<void(const std::string& name, const message::ptr& data, bool need_ack,
                             message::list& ack_response)>
      event_listener_aux;
  typedef std::function<void(event&)> event_listener;

  static event create_event(const std::string& nsp, const std::string& name, const message::list& list,
                            bool need_ack) {
    return event(nsp, name, list, need_ack);
  }
  // Unpacks the event for a listener with separate parameters. It passes only the first argument,
  // so of ["a", "b"] the listener gets "a". Its acknowledgement parameter is the event's own list,
  // so a push there becomes the answer.
  static void adapt_func(const event_listener_aux& func, event& e) {
    if (func) func(e.get_name(), e.get_message(), e.need_ack(), e.get_ack_message_impl());
  }
  // The returned listener holds its own copy of func, so the caller's function object need not
  // outlive it.
  static event_listener do_adapt(const event_listener_aux& func) {
    return [func](event& e) { adapt_func(func, e); };
  }
};

}  // namespace sio

#endif  // SIO_MESSAGE_H_
