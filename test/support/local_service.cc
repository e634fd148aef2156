/*
 * Runs the Node test service as a child process and turns its event stream into blocking calls.
 * The constructor waits for the "listening" event to learn the port and CA file. After that each
 * command carries a number that its "done" event repeats, which is how Command finds its own reply
 * among the other events.
 */
#include "test/support/local_service.h"

namespace brisvel_test {

using nlohmann::json;

namespace {

const char kScript[] = BRISVEL_SOURCE_DIR "/test/service/service.js";

std::string TextMember(const json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

LocalService::LocalService(const std::vector<std::string>& args)
    : process_(new NodeJsonLinesProcess(kScript, args, "BRISVEL_SERVICE_LOG")) {
  const json listening = process_->TakeEvent("listening", 30000);
  // Without the event the port stays 0, which is what started() tests.
  if (!listening.is_object()) return;
  auto port = listening.find("port");
  if (port != listening.end() && port->is_number_integer()) port_ = port->get<int>();
  ca_file_ = TextMember(listening, "caFile");
}

LocalService::~LocalService() {
  process_->Send({{"cmd", "quit"}});
  process_->Stop();
}

json LocalService::Command(json command, int ms) {
  // A fresh tag per call keeps the late reply to a command that timed out from being taken for the
  // answer to the next one.
  const int tag = next_tag_++;
  command["tag"] = tag;
  process_->Send(command);
  return process_->events.Take(
      [tag](const json& e) {
        auto t = e.find("tag");
        return IsEvent(e, "done") && t != e.end() && t->is_number_integer() && t->get<int>() == tag;
      },
      ms);
}

std::vector<json> LocalService::Requests(const std::string& name) {
  json command = {{"cmd", "requests"}};
  if (!name.empty()) command["name"] = name;
  const json done = Command(command);
  std::vector<json> list;
  auto requests = done.is_object() ? done.find("requests") : done.end();
  if (done.is_object() && requests != done.end() && requests->is_array()) {
    for (const json& r : *requests) list.push_back(r);
  }
  return list;
}

json LocalService::WaitEvent(const JsonEventQueue::Predicate& pred, int ms) { return process_->events.Take(pred, ms); }

json LocalService::WaitEvent(const std::string& ev, int ms) { return process_->TakeEvent(ev, ms); }

// The history keeps events that WaitEvent or Command has already taken out.
std::vector<json> LocalService::Events() const { return process_->events.History(); }

}  // namespace brisvel_test
