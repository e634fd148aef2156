/*
 * Checks the message kinds, lists and events through their public calls alone. The cases fix what
 * callers lean on: wrong-kind reads give empty values, null pointers vanish from lists, array
 * elements are shared, and an acknowledgement is kept only when one was asked for. The last two
 * cover the scratch containers behind mutable wrong-kind access, first on one thread and then on
 * four.
 */
#include "sio_message.h"

#include <thread>

#include <gtest/gtest.h>

namespace sio {
namespace {

TEST(SioMessage, AccessorsOfOwnAndOtherKinds) {
  message::ptr i = int_message::create(3);
  EXPECT_EQ(3, i->get_int());
  EXPECT_DOUBLE_EQ(3.0, i->get_double());
  message::ptr d = double_message::create(1.5);
  // An int can be read as a double, but 1.5 read as an int gives 0, not a truncated 1.
  EXPECT_EQ(0, d->get_int());
  EXPECT_FALSE(d->get_bool());
  EXPECT_TRUE(d->get_string().empty());
  EXPECT_EQ(nullptr, d->get_binary());
  EXPECT_TRUE(d->get_vector().empty());
  EXPECT_EQ(message::flag_null, null_message::create()->get_flag());
}

TEST(SioMessage, ListsAndArrays) {
  message::list empty_from_null(message::ptr{});
  EXPECT_EQ(0u, empty_from_null.size());
  message::list l;
  l.push(message::ptr());
  EXPECT_EQ(0u, l.size());
  // An empty list still yields one element, the name; without a name the array is empty.
  message::ptr join = l.to_array_message("Join");
  ASSERT_EQ(1u, join->get_vector().size());
  EXPECT_EQ("Join", join->get_vector()[0]->get_string());
  EXPECT_TRUE(l.to_array_message()->get_vector().empty());
  l.push(int_message::create(7));
  message::ptr arr = l.to_array_message("x");
  ASSERT_EQ(2u, arr->get_vector().size());
  EXPECT_EQ(l[0], arr->get_vector()[1]);  // shared, not copied
}

TEST(SioMessage, EventAndAdapter) {
  event e = event_adapter::create_event("/client", "n", message::list(), false);
  EXPECT_EQ(nullptr, e.get_message());
  // Dropped, because the event was created with need_ack false.
  e.put_ack_message(message::list(int_message::create(1)));
  EXPECT_EQ(0u, e.get_ack_message().size());

  event e2 = event_adapter::create_event("/client", "Notice", message::list(string_message::create("a")), true);
  std::string seen;
  auto listener = event_adapter::do_adapt(
      [&](const std::string& name, const message::ptr& data, bool need_ack, message::list& ack) {
        seen = name + ":" + data->get_string() + (need_ack ? ":ack" : "");
        ack.push(int_message::create(5));
      });
  listener(e2);
  EXPECT_EQ("Notice:a:ack", seen);
  ASSERT_EQ(1u, e2.get_ack_message().size());
  EXPECT_EQ(5, e2.get_ack_message()[0]->get_int());
}

TEST(SioMessage, WrongKindMapIsEmptiedAgain) {
  message::ptr arr = array_message::create();
  // The write lands in the thread's scratch map, and the next get_map call clears that map before
  // returning it.
  arr->get_map()["k"] = int_message::create(1);
  EXPECT_TRUE(arr->get_map().empty());
}

// Wrong-kind reads from many threads at once share no writable state.
TEST(SioMessage, WrongKindAccessFromThreads) {
  message::ptr arr = array_message::create();
  message::ptr obj = object_message::create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread fills scratch containers of its own, although all four use the same two
    // messages.
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        arr->get_map()["x"] = int_message::create(i);
        obj->get_vector().push_back(int_message::create(i));
        // The cast selects the const overload, which returns the shared empty map and not the
        // scratch one just written to.
        EXPECT_TRUE(static_cast<const message&>(*arr).get_map().empty());
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace sio
