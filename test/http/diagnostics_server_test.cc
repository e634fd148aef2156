// The local diagnostics servers, checked with curl. They start once per process, so this is a suite of its
// own: off until enabled, then one start of each, listening on 127.0.0.1 only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "client/http/http_manager.h"
#include "test/http/api_peer.h"

namespace {

using zrtc::client::http::HttpManager;
using zrtc::testing_util::runCommand;
using zrtc::testing_util::shellQuote;
using zrtc::testing_util::TempDir;
namespace http = zrtc::client::http;

struct Reply {
  int status = 0;
  std::string body;
};

// curl with a short time-out; --path-as-is keeps ".." segments as written.
Reply curl(const std::string& url, const std::string& extra = "") {
  int rc = -1;
  std::string out = runCommand("curl -s --path-as-is -m 5 " + extra + " -w '\\n%{http_code}' " + shellQuote(url), &rc);
  Reply r;
  size_t nl = out.rfind('\n');
  if (nl == std::string::npos) return r;
  r.status = atoi(out.c_str() + nl + 1);
  r.body = out.substr(0, nl);
  return r;
}

bool waitForPort(int (*port)()) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (port() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return port() != 0;
}

TEST(DiagnosticsServers, ListingFilesAndConfinement) {
  TempDir outside;
  outside.write("secret.txt", "outside the tree");
  TempDir root;
  root.write("x.txt", "hello x");
  ASSERT_EQ(mkdir(root.file("sub").c_str(), 0700), 0);
  root.write("sub/y.txt", "hello y");
  root.write("<b>&'.txt", "odd name");
  ASSERT_EQ(symlink(outside.file("secret.txt").c_str(), root.file("out.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), root.file("outdir").c_str()), 0);
  ASSERT_EQ(symlink(root.file("x.txt").c_str(), root.file("in.txt").c_str()), 0);

  // Off unless enabled: nothing listens, and a later enabled start still works.
  http::setDiagnosticsPorts(0, 0);
  HttpManager::startFileServer(root.path());
  HttpManager::startAPIServer();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(HttpManager::fileServerPort(), 0);
  EXPECT_EQ(HttpManager::apiServerPort(), 0);

  http::setDiagnosticsServersEnabled(true);
  HttpManager::startFileServer(root.path());
  HttpManager::startAPIServer();
  ASSERT_TRUE(waitForPort(&HttpManager::fileServerPort));
  ASSERT_TRUE(waitForPort(&HttpManager::apiServerPort));
  const std::string files = "http://127.0.0.1:" + std::to_string(HttpManager::fileServerPort());
  const std::string api = "http://127.0.0.1:" + std::to_string(HttpManager::apiServerPort());

  // A second start with another directory changes nothing.
  TempDir other;
  other.write("z.txt", "z");
  HttpManager::startFileServer(other.path());

  Reply listing = curl(files + "/files");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body, HttpManager::generate_html(HttpManager::generate_file_list(root.path())));
  EXPECT_NE(listing.body.find("<li><a href='x.txt'>x.txt</a></li>"), std::string::npos);
  EXPECT_NE(listing.body.find("<li><a href='sub/y.txt'>sub/y.txt</a></li>"), std::string::npos);
  EXPECT_NE(listing.body.find("&lt;b&gt;&amp;&#39;.txt"), std::string::npos);
  EXPECT_EQ(listing.body.find("<b>"), std::string::npos);
  EXPECT_EQ(listing.body.find("z.txt"), std::string::npos);
  // Links are listed, never walked.
  EXPECT_NE(listing.body.find("'outdir'"), std::string::npos);
  EXPECT_EQ(listing.body.find("secret.txt"), std::string::npos);

  Reply x = curl(files + "/x.txt");
  EXPECT_EQ(x.status, 200);
  EXPECT_EQ(x.body, "hello x");
  EXPECT_EQ(curl(files + "/sub/y.txt").body, "hello y");
  EXPECT_EQ(curl(files + "/in.txt").body, "hello x");

  // Nothing outside the tree: ".." in any spelling, links that lead out, absolute paths.
  const std::string up = "/../" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret.txt";
  for (const std::string& path :
       {std::string("/sub/../../") + outside.path().substr(outside.path().rfind('/') + 1) + "/secret.txt", up,
        std::string("/%2e%2e/%2e%2e/etc/hostname"), std::string("/out.txt"), std::string("/outdir/secret.txt"),
        std::string("//etc/hostname"), std::string("/sub")}) {
    SCOPED_TRACE(path);
    Reply r = curl(files + path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body.find("outside the tree"), std::string::npos);
  }

  Reply stats = curl(api + "/getSDKStats");
  EXPECT_EQ(stats.status, 200);
  EXPECT_EQ(stats.body, "");
  EXPECT_EQ(curl(api + "/getSDKStats", "-d ''").status, 404);
  EXPECT_EQ(curl(api + "/other").status, 404);

  // Bound to 127.0.0.1 only: another loopback address finds nobody.
  EXPECT_EQ(curl("http://127.0.0.2:" + std::to_string(HttpManager::fileServerPort()) + "/files").status, 0);
}

}  // namespace
