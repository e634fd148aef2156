/*
 * Gives the H.265 tests two ways to the same kind of hash: one over a picture held in memory, one
 * from running ffmpeg on a file. The ffmpeg path builds a shell command, reads its whole output
 * and passes the listing to the parser that tests also use on listings they had ffmpeg write.
 * Hashes are lower-case hex on both sides, so they compare as plain strings.
 */
#include "test/h265/h265_peer_support.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace brisvel_test {

std::string H265FixturePath(const std::string& name) { return std::string(BRISVEL_VIDEO_FIXTURE_DIR) + "/" + name; }

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadH265Fixture(const std::string& name) {
  std::ifstream in(H265FixturePath(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FrameMd5(const webrtc::I420BufferInterface& picture) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr);
  // Feeds the plane row by row, because the stride may exceed the width and padding would change
  // the hash.
  auto plane = [&](const uint8_t* data, int stride, int width, int height) {
    for (int row = 0; row < height; ++row) EVP_DigestUpdate(md.get(), data + static_cast<size_t>(row) * stride, width);
  };
  plane(picture.DataY(), picture.StrideY(), picture.width(), picture.height());
  plane(picture.DataU(), picture.StrideU(), picture.ChromaWidth(), picture.ChromaHeight());
  plane(picture.DataV(), picture.StrideV(), picture.ChromaWidth(), picture.ChromaHeight());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(md.get(), digest, &length);
  std::string hex;
  // Two hex digits and the terminating zero.
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(byte, sizeof(byte), "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

std::vector<std::string> ParseFrameMd5(const std::string& listing) {
  std::vector<std::string> hashes;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated column: "0, 0, 0, 1, 25800, ab12" yields "ab12".
    const size_t comma = line.find_last_of(',');
    if (comma == std::string::npos) continue;
    const size_t start = line.find_first_not_of(' ', comma + 1);
    if (start != std::string::npos) hashes.push_back(line.substr(start));
  }
  return hashes;
}

std::vector<std::string> FfmpegFrameMd5s(const std::string& file, const std::string& pix_fmt) {
  const std::string conversion = pix_fmt.empty() ? "" : " -pix_fmt " + pix_fmt;
  const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -i '" + file + "'" + conversion +
                              " -fps_mode passthrough -f framemd5 - 2>/dev/null";
  // pclose runs on every return path and also reaps the child.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string listing;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0) listing.append(buffer, n);
  return ParseFrameMd5(listing);
}

}  // namespace brisvel_test
