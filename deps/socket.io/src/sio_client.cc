/*
 * Forwards each public client call to a single owned client_impl and keeps no other state, so
 * locking, threading and the moment a listener runs are all decided there.
 */
#include "sio_client.h"

#include "internal/sio_client_impl.h"

namespace sio {

// m_impl is set here and never reset afterwards, which is why the forwarding methods use it
// without a null check.
client::client() : m_impl(new client_impl()) {}
// Defaulted here and not in the header because unique_ptr needs the complete client_impl type to
// delete it.
client::~client() = default;

void client::set_open_listener(const con_listener& l) { m_impl->set_open_listener(l); }
void client::set_fail_listener(const con_listener& l) { m_impl->set_fail_listener(l); }
void client::set_reconnecting_listener(const con_listener& l) { m_impl->set_reconnecting_listener(l); }
void client::set_reconnect_listener(const reconnect_listener& l) { m_impl->set_reconnect_listener(l); }
void client::set_close_listener(const close_listener& l) { m_impl->set_close_listener(l); }
void client::set_socket_open_listener(const socket_listener& l) { m_impl->set_socket_open_listener(l); }
void client::set_socket_close_listener(const socket_listener& l) { m_impl->set_socket_close_listener(l); }
void client::set_session_listener(const session_listener& l) { m_impl->set_session_listener(l); }
// The target has a different name here: the listener is installed as the log handler of
// client_impl.
void client::set_logger_listener(const log_listener& l) { m_impl->set_log_handler(l); }
void client::clear_con_listeners() { m_impl->clear_con_listeners(); }
void client::clear_socket_listeners() { m_impl->clear_socket_listeners(); }

// The shorter overloads fill the missing maps with empty ones, so all three end in the same
// client_impl::connect call.
void client::connect(const std::string& uri) { m_impl->connect(uri, {}, {}); }
void client::connect(const std::string& uri, const std::map<std::string, std::string>& query) {
  m_impl->connect(uri, query, {});
}
void client::connect(const std::string& uri, const std::map<std::string, std::string>& query,
                     const std::map<std::string, std::string>& http_extra_headers) {
  m_impl->connect(uri, query, http_extra_headers);
}

sio::socket::ptr client::socket(const std::string& nsp) { return m_impl->socket(nsp); }
void client::close() { m_impl->close(); }
void client::sync_close() { m_impl->sync_close(); }
void client::close_at_once() { m_impl->close_at_once(); }
bool client::opened() const { return m_impl->opened(); }
std::string client::get_sessionid() const { return m_impl->get_sessionid(); }
void client::set_bind_ip(const std::string& ip) { m_impl->set_bind_ip(ip); }
std::string client::get_bind_ip() const { return m_impl->get_bind_ip(); }
void client::set_reconnect_attempts(int attempts) { m_impl->set_reconnect_attempts(attempts); }
void client::set_reconnect_delay(unsigned millis) { m_impl->set_reconnect_delay(millis); }
void client::set_reconnect_delay_max(unsigned millis) { m_impl->set_reconnect_delay_max(millis); }
void client::set_ca_file(const std::string& path) { m_impl->set_ca_file(path); }

}  // namespace sio
