/*
 * Starts a child process with pipes on its stdin and stdout and exchanges JSON lines with it. A
 * reader thread parses the child's output into a JsonEventQueue, where callers wait for the event
 * they want; Send writes from the caller's thread. Stop closes the child's stdin, gives it time to
 * exit and kills it if it does not.
 */
#include "test/support/node_json_lines.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace brisvel_test {

using nlohmann::json;

void JsonEventQueue::Push(const json& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(event);
  history_.push_back(event);
  // Waiters may look for different events, so waking just one could miss the one this event is
  // for.
  cv_.notify_all();
}

json JsonEventQueue::Take(const Predicate& pred, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  json found;
  // The queue is searched before any waiting, so even `ms` 0 finds an event that is already there.
  // The oldest match is taken and the others stay for later calls; on timeout the result is null.
  // `pred` runs under the lock and must not call back into the queue.
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (pred(*it)) {
        found = *it;
        pending_.erase(it);
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<json> JsonEventQueue::History() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return history_;
}

namespace {

std::vector<std::string> NodeArgv(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"node", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

NodeJsonLinesProcess::NodeJsonLinesProcess(const std::string& script, const std::vector<std::string>& args,
                                           const char* log_env)
    : JsonLinesProcess(NodeArgv(script, args), log_env) {}

JsonLinesProcess::JsonLinesProcess(const std::vector<std::string>& argv_in, const char* log_env) {
  int in[2], out[2];
  // Close-on-exec drops the original descriptors in the child, while the dup2 copies survive. A
  // child that kept the write end of its own stdin would never see it end.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  std::vector<std::string> argv_text = argv_in;
  if (argv_text.empty()) return;
  std::vector<char*> argv;
  // These pointers lead into `argv_text`, which must stay unchanged until the exec.
  for (std::string& a : argv_text) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const bool show_log = log_env && std::getenv(log_env);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (!show_log) {
      const int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) dup2(null_fd, 2);
    }
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // The parent lets go of the child's ends; with out[1] still open here, the reader would never
  // reach end of file.
  close(in[0]);
  close(out[1]);
  if (pid_ < 0) {
    close(in[1]);
    close(out[0]);
    return;
  }
  to_ = in[1];
  from_ = out[0];
  reader_ = std::thread([this] {
    // Lives across reads, so a line split between two chunks is put together again. Output that is
    // not a JSON object is dropped.
    std::string line;
    char buf[4096];
    ssize_t n;
    while ((n = read(from_, buf, sizeof(buf))) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line.push_back(buf[i]);
          continue;
        }
        json e = json::parse(line, nullptr, false);
        if (e.is_object()) events.Push(e);
        line.clear();
      }
    }
  });
}

JsonLinesProcess::~JsonLinesProcess() {
  // The order matters: the child's exit closes its end of the pipe, which ends the reader's loop
  // so that join returns, and only then is the descriptor closed.
  Stop();
  if (reader_.joinable()) reader_.join();
  if (from_ >= 0) close(from_);
}

void JsonLinesProcess::Send(const json& line) {
  if (to_ < 0) return;
  const std::string text = line.dump() + "\n";
  size_t done = 0;
  // A pipe may accept only part of the text, so writing goes on from where it stopped.
  while (done < text.size()) {
    const ssize_t n = write(to_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void JsonLinesProcess::Stop(int ms) {
  if (to_ >= 0) {
    close(to_);
    to_ = -1;
  }
  if (pid_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // 0 means the child is still running. It is checked about every 10 ms, and after the deadline it
  // is killed and waited for, so that no zombie remains.
  while (waitpid(pid_, &status_, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      break;
    }
    usleep(10000);
  }
  // Makes a repeated Stop return early, as when the destructor follows an explicit call.
  pid_ = -1;
}

bool IsEvent(const json& event, const std::string& ev) {
  auto it = event.find("ev");
  return it != event.end() && it->is_string() && it->get<std::string>() == ev;
}

json JsonLinesProcess::TakeEvent(const std::string& ev, int ms) {
  return events.Take([&](const json& e) { return IsEvent(e, ev); }, ms);
}

}  // namespace brisvel_test
