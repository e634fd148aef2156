/*
 * Checks the parts of the client engine that need no network: the static URL and query helpers,
 * the reconnect delay limits and the lookup of namespace sockets. No test calls connect().
 */
#include "internal/sio_client_impl.h"

#include <gtest/gtest.h>

namespace sio {
namespace {

// The time is passed in as 77, which keeps the t= value predictable. A query in the given URL is
// dropped, and the separate suffix goes last.
TEST(SioClientImpl, ConnectionUrl) {
  struct Case {
    const char* url;
    const char* query;
    const char* want;
  } cases[] = {
      {"https://h.example.invalid:8443/signal", "", "wss://h.example.invalid:8443/signal/socket.io/?EIO=4&transport=websocket&t=77"},
      {"https://h.example.invalid/", "", "wss://h.example.invalid:443/socket.io/?EIO=4&transport=websocket&t=77"},
      {"https://h.example.invalid", "&k=a%20b", "wss://h.example.invalid:443/socket.io/?EIO=4&transport=websocket&t=77&k=a%20b"},
      {"ws://h.example.invalid", "", "wss://h.example.invalid:80/socket.io/?EIO=4&transport=websocket&t=77"},
      {"wss://[::1]:9000/p?x=1", "", "wss://[::1]:9000/p/socket.io/?EIO=4&transport=websocket&t=77"},
      {"not a url", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, client_impl::build_url(c.url, c.query, 77)) << c.url;
}

TEST(SioClientImpl, QueryEncoding) {
  EXPECT_EQ("a%2Bb%2Fc", client_impl::encode_query_string("a+b/c"));
  // A code below 16 still gets two hex digits.
  EXPECT_EQ("%09", client_impl::encode_query_string("\t"));
  EXPECT_EQ("Az09%20%FF", client_impl::encode_query_string("Az09 \xff"));
}

TEST(SioClientImpl, ReconnectDelays) {
  client_impl c;
  EXPECT_EQ(5000u, c.next_delay());
  c.set_reconnect_delay(30000);
  EXPECT_EQ(30000u, c.next_delay());  // the maximum was raised with it
  // A fresh client is needed because the first one has raised limits. Here the maximum of 1000
  // cuts the initial delay of 5000.
  client_impl d;
  d.set_reconnect_delay_max(1000);
  EXPECT_EQ(1000u, d.next_delay());
}

TEST(SioClientImpl, SocketsAndNamespaces) {
  client_impl c;
  auto a = c.socket("client");
  EXPECT_EQ("/client", a->get_namespace());
  // Names with and without the leading slash must reach the same socket.
  EXPECT_EQ(a, c.socket("/client"));
  EXPECT_EQ("/", c.socket("")->get_namespace());
  EXPECT_FALSE(a->is_connected());
  EXPECT_FALSE(c.opened());
}

}  // namespace
}  // namespace sio
