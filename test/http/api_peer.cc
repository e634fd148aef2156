/*
 * Runs the other side of HTTP and TLS tests as child processes: a Node API server and openssl
 * s_server, with throwaway certificates made by the openssl command. The certificates come first,
 * since both servers take their key and certificate paths from them. The Node server and the test
 * talk through files in a temporary directory: options and routes go in, the port and a log of
 * requests come out. Each server object stops its child in its destructor.
 */
#include "test/http/api_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace zrtc {
namespace testing_util {

// Builds two separate authorities and three server certificates: one with loopback names, one with
// a foreign name, and one with loopback names signed by the second authority.
TestPki::TestPki() {
  const std::string d = shellQuote(dir_.path());
  auto ca = [](const std::string& n) {
    return "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + n + ".key -out " + n +
           ".crt -days 2 -subj '/CN=" + n +
           "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && ";
  };
  auto leaf = [](const std::string& n, const std::string& issuer, const std::string& ext) {
    return "openssl req -newkey rsa:2048 -nodes -keyout " + n + ".key -out " + n + ".csr -subj '/CN=" + n +
           "' && openssl x509 -req -in " + n + ".csr -CA " + issuer + ".crt -CAkey " + issuer +
           ".key -CAcreateserial -days 2 -extfile " + ext + " -out " + n + ".crt && ";
  };
  // Every step is joined with &&, so the first failure decides the exit status. The closing verify
  // looks at the chain only, so the certificate with the foreign name passes it.
  std::string script =
      "cd " + d + " && " + ca("ca") + ca("otherca") +
      "printf 'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\\nextendedKeyUsage=serverAuth\\n' "
      "> right.ext && "
      "printf 'subjectAltName=DNS:wrong.invalid\\nextendedKeyUsage=serverAuth\\n' > wrong.ext && " +
      leaf("leaf", "ca", "right.ext") + leaf("wrong", "ca", "wrong.ext") + leaf("other", "otherca", "right.ext") +
      "openssl verify -CAfile ca.crt leaf.crt wrong.crt && openssl verify -CAfile otherca.crt other.crt";
  int status = -1;
  runCommand("( " + script + " ) >/dev/null 2>&1", &status);
  ok_ = status == 0;
}

// Routes, the empty log and the options are written before the fork, so the server finds them all
// when it starts.
ApiPeer::ApiPeer(const TestPki& pki, const Options& options) {
  setRoutes(nlohmann::json::object());
  dir_.write("requests.log", "");
  nlohmann::json opts = {{"key", pki.keyFile(options.cert)},   {"cert", pki.certFile(options.cert)},
                         {"routes", dir_.file("routes.json")}, {"log", dir_.file("requests.log")},
                         {"portFile", dir_.file("port")},      {"signKey", options.sign_key}};
  if (!options.min_version.empty()) opts["minVersion"] = options.min_version;
  if (!options.max_version.empty()) opts["maxVersion"] = options.max_version;
  if (options.require_client_cert) opts["requireClientCert"] = true;
  dir_.write("options.json", opts.dump());
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/http/http_api_server.js";
  const std::string options_file = dir_.file("options.json");
  pid_ = fork();
  if (pid_ == 0) {
    execlp("node", "node", script.c_str(), options_file.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec failed; _exit keeps the child from running the test process's exit
    // handlers.
    _exit(127);
  }
  port_ = waitForPortFile(dir_, "port", &pid_);
}

ApiPeer::~ApiPeer() { stopChild(pid_); }

void ApiPeer::setRoutes(const nlohmann::json& routes) {
  dir_.write("routes.json.tmp", routes.dump());
  // Renaming replaces the file in one step, so the running server never reads half-written routes.
  rename(dir_.file("routes.json.tmp").c_str(), dir_.file("routes.json").c_str());
}

// Expects one JSON object per line, in the order they were logged.
std::vector<nlohmann::json> ApiPeer::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(dir_.read("requests.log"));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

void ApiPeer::clearRequests() { truncate(dir_.file("requests.log").c_str(), 0); }

OpenSslServer::OpenSslServer(const TestPki& pki, const std::string& version_flag) {
  const std::string cert = pki.certFile(TestPki::kRight), key = pki.keyFile(TestPki::kRight);
  const std::string out = dir_.file("server.log");
  const std::string flag = "-" + version_flag;
  pid_ = fork();
  if (pid_ == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      // Output and errors both go to the log, because the port is read from there.
      dup2(fd, 1);
      dup2(fd, 2);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // Port 0 lets the system choose a free port, which s_server then reports in its ACCEPT line.
    execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(), "-key", key.c_str(),
           "-www", flag.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && port_ == 0) {
    std::string text = dir_.exists("server.log") ? dir_.read("server.log") : std::string();
    size_t p = text.find("ACCEPT 127.0.0.1:");
    if (p != std::string::npos) {
      size_t start = p + 17, end = text.find_first_not_of("0123456789", start);
      // A character must follow the digits; otherwise the log may have been read in mid-write,
      // with "4431" standing for "44312".
      if (end != std::string::npos && end > start) port_ = std::stoi(text.substr(start, end - start));
    }
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // The child has ended and been reaped, so its pid must not reach stopChild later.
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

OpenSslServer::~OpenSslServer() { stopChild(pid_); }

// Binds to port 0 so the system picks a free port, reads the number back and closes the socket
// without ever listening. Connections to it are refused as long as no other process takes the
// port.
int closedLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace testing_util
}  // namespace zrtc
