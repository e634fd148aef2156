// The two local diagnostics servers: a file listing and file server below one directory, and the statistics
// route. Off unless enabled in the settings; they listen on 127.0.0.1 only and never serve anything outside
// the chosen directory (no ".." segments, no links that lead out of it).
#include <dirent.h>
#include <httplib.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/http/http_manager.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace http {

namespace {

// Claimed with exchange(true) and not cleared again, so one call per process gets to start each
// server, even when calls race.
std::atomic<bool> g_file_server_started{false};
std::atomic<bool> g_api_server_started{false};
// 0 means no socket is bound yet; listenForever stores the real port once its bind succeeded,
// which matters when the configured port is 0.
std::atomic<int> g_file_server_port{0};
std::atomic<int> g_api_server_port{0};

const char kListingPrefix[] =
    "\n        <!DOCTYPE html>\n        <html>\n        <head>\n            <title>File List</title>\n"
    "        </head>\n        <body>\n            <h1>File List</h1>\n            <ul>";
const char kListingSuffix[] = "</ul>\n        </body>\n        </html>";

// Both quote kinds are replaced because the listing puts the text inside a single-quoted href as
// well as between tags. A name such as a'b&c becomes a&#39;b&amp;c. Bytes outside the five cases
// pass through, so UTF-8 names survive.
std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Decides by the text after the last dot, ignoring case: "/d/RUN.LOG" gives "log" and so
// text/plain. A path without a dot, or with an extension not listed, is sent as plain bytes.
std::string contentTypeFor(const std::string& path) {
  size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  // tolower is undefined for negative values other than EOF, and char may be signed, hence the
  // cast before the call.
  for (auto& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "txt" || ext == "log") return "text/plain";
  if (ext == "json") return "application/json";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

// Resolves links and dot segments to an absolute path. An empty result means resolution failed,
// which includes a path that does not exist.
std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::string();
  return buf;
}

// The file below `root` that `request_path` names, or empty when it is not one to serve.
std::string confinedFile(const std::string& root, const std::string& request_path) {
  std::string rel = request_path;
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  // A directory-style request falls back to its index page: "/" becomes "index.html" and "/docs/"
  // becomes "docs/index.html".
  if (rel.empty() || rel.back() == '/') rel += "index.html";
  std::istringstream segments(rel);
  std::string seg;
  while (std::getline(segments, seg, '/')) {
    // Compares whole segments, so a file called "a..b" is still served while "a/../b" is refused.
    if (seg == "..") return std::string();
  }
  // c_str() ends at the first NUL, so a name holding one would be resolved as a shorter path than
  // the one asked for.
  if (rel.find('\0') != std::string::npos) return std::string();
  const std::string real_root = realPath(root);
  const std::string real = realPath(root + "/" + rel);
  if (real_root.empty() || real.empty()) return std::string();
  // The trailing slash is part of the comparison. With root "/srv/data" the first 10 characters
  // must be "/srv/data/", so "/srv/data2/x" does not count as being inside.
  if (real.compare(0, real_root.size() + 1, real_root + "/") != 0) return std::string();
  struct stat st;
  // Only regular files pass; a directory has no bytes to send and opening a FIFO could block the
  // handler.
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  return real;
}

// Binds (port 0 picks one), records the port, then serves until the process ends.
void listenForever(httplib::Server* server, int port, std::atomic<int>* bound, const char* name) {
  int got = port;
  if (port == 0) {
    got = server->bind_to_any_port("127.0.0.1");
    if (got <= 0) {
      RTC_LOG(LS_ERROR) << name << " bind failed";
      return;
    }
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    RTC_LOG(LS_ERROR) << name << " bind failed, port:" << port;
    return;
  }
  // Stored before listen_after_bind, because that call blocks for as long as the server runs.
  bound->store(got);
  server->listen_after_bind();
}

}  // namespace

// Walks depth first and returns one flat run of list items. `root` must be the leading part of
// `dir`, since links are cut relative to it. A directory that cannot be opened contributes nothing
// and does not stop the walk.
std::string HttpManager::generate_file_list2(const std::string& root, const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return std::string();
  std::string items;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = dir + "/" + name;
    // Drops the root and its slash: root "/srv/data" and full "/srv/data/logs/a.txt" give
    // "logs/a.txt", the form confinedFile expects back.
    std::string rel = full.size() > root.size() + 1 ? full.substr(root.size() + 1) : name;
    // Only real directories are walked; a link is listed as an item and never followed.
    if (e->d_type == DT_DIR) {
      items += generate_file_list2(root, full);
    } else {
      std::string text = htmlEscape(rel);
      items += "<li><a href='" + text + "'>" + text + "</a></li>";
    }
  }
  closedir(d);
  return items;
}

std::string HttpManager::generate_file_list(const std::string& dir) { return generate_file_list2(dir, dir); }

// `items` is inserted as it is, so names must have been escaped before they get here.
std::string HttpManager::generate_html(const std::string& items) {
  return std::string(kListingPrefix) + items + kListingSuffix;
}

int HttpManager::fileServerPort() { return g_file_server_port.load(); }
int HttpManager::apiServerPort() { return g_api_server_port.load(); }

void HttpManager::startFileServer(const std::string& path) {
  // Checked before the started flag is taken, so a call made while the setting is off does not use
  // up the one start.
  if (!getDiagnosticsServersEnabled()) {
    RTC_LOG(LS_INFO) << "startFileServer: diagnostics servers are not enabled";
    return;
  }
  if (g_file_server_started.exchange(true)) return;
  const int port = getDiagnosticsFilePort();
  std::string dir = path;
  try {
    // The thread outlives this call, so it captures its own copies of the directory and port.
    std::thread([dir, port]() {
      // An exception that left the thread function would terminate the process, so it is caught
      // and logged inside the thread.
      try {
        RTC_LOG(LS_INFO) << "startFileServer path:" << dir;
        // Lives for the rest of the process, like its thread.
        auto* server = new httplib::Server();
        // Registered ahead of the catch-all because httplib tries handlers in registration order;
        // the other way round ".*" would swallow "/files". The listing is built anew for each
        // request.
        server->Get("/files", [dir](const httplib::Request&, httplib::Response& res) {
          res.set_content(generate_html(generate_file_list2(dir, dir)), "text/html");
        });
        server->Get(".*", [dir](const httplib::Request& req, httplib::Response& res) {
          std::string file = confinedFile(dir, req.path);
          std::string bytes;
          std::ifstream in(file, std::ios::binary);
          // A refused path and an unreadable file get the same 404, so the reply does not tell
          // which it was.
          if (file.empty() || !in.is_open()) {
            res.status = 404;
            return;
          }
          // The whole file is held in memory before it is sent, so its size sets the cost of a
          // request.
          std::ostringstream ss;
          ss << in.rdbuf();
          res.set_content(ss.str(), contentTypeFor(file).c_str());
        });
        listenForever(server, port, &g_file_server_port, "startFileServer");
      } catch (const std::exception& e) {
        RTC_LOG(LS_ERROR) << "startFileServer exception:" << e.what();
      }
    }).detach();
  } catch (const std::exception& e) {
    // Starting a std::thread throws when the system cannot create one; the caller then carries on
    // without the server.
    RTC_LOG(LS_ERROR) << "startFileServer thread not started:" << e.what();
  }
}

void HttpManager::startAPIServer() {
  if (!getDiagnosticsServersEnabled()) {
    RTC_LOG(LS_INFO) << "startAPIServer: diagnostics servers are not enabled";
    return;
  }
  // Has its own flag and port, so either server can run without the other.
  if (g_api_server_started.exchange(true)) return;
  const int port = getDiagnosticsApiPort();
  try {
    std::thread([port]() {
      try {
        RTC_LOG(LS_INFO) << "startAPIServer";
        auto* server = new httplib::Server();
        server->Get("/getSDKStats", [](const httplib::Request&, httplib::Response&) {});
        listenForever(server, port, &g_api_server_port, "startAPIServer");
      } catch (const std::exception& e) {
        RTC_LOG(LS_ERROR) << "startAPIServer exception:" << e.what();
      }
    }).detach();
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "startAPIServer thread not started:" << e.what();
  }
}

}  // namespace http
}  // namespace client
}  // namespace zrtc
