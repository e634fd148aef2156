// Helpers for the dump tests: a scratch directory, file reading, the dump cipher and the command-line peers.
#ifndef RTC_BASE_DUMP_TEST_UTIL_H_
#define RTC_BASE_DUMP_TEST_UTIL_H_

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "rtc_base/aes128.h"

namespace dump_test {

// A fresh directory under the test temp dir, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = ::testing::TempDir() + "dumptest.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~ScratchDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs in a scratch directory that has the engine's dump directory (its path is relative to the working
// directory); the old working directory comes back with the object.
class InDumpDirectory {
 public:
  InDumpDirectory() {
    ok_ = getcwd(saved_, sizeof(saved_)) != nullptr && !dir_.path().empty() && chdir(dir_.path().c_str()) == 0 &&
          std::system("mkdir -p data/storage/el2/base/files/dump_data") == 0;
  }
  ~InDumpDirectory() {
    if (chdir(saved_) != 0) ADD_FAILURE() << "the working directory did not come back";
  }
  bool ok() const { return ok_; }
  const ScratchDir& scratch() const { return dir_; }
  // The dump directory's files whose names contain `part`, as full paths.
  std::vector<std::string> Files(const std::string& part) const {
    std::vector<std::string> out;
    const std::string dump_dir = dir_.File("data/storage/el2/base/files/dump_data");
    if (DIR* d = opendir(dump_dir.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::string(e->d_name).find(part) != std::string::npos) out.push_back(dump_dir + "/" + e->d_name);
      }
      closedir(d);
    }
    return out;
  }

 private:
  ScratchDir dir_;
  char saved_[4096] = {0};
  bool ok_ = false;
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) {
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s)));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return out;
}

// Deciphers a whole dump file as one CBC stream from the dump IV.
inline std::vector<uint8_t> Decipher(std::vector<uint8_t> data) {
  rtc::DumpCipherKey key = rtc::GetDumpCipherKey();
  rtc::Aes128Context ctx;
  ctx.Init(key.key, key.iv);
  ctx.CbcDecrypt(data.data(), data.size());
  return data;
}

inline std::string HexOf(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

inline bool HaveBinary(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// `openssl enc -d -aes-128-cbc -nopad` with the dump key and IV, from `in` to `out`.
inline bool OpensslDecipher(const std::string& in, const std::string& out) {
  rtc::DumpCipherKey key = rtc::GetDumpCipherKey();
  std::string cmd = "openssl enc -d -aes-128-cbc -nopad -K " + HexOf(key.key, 16) + " -iv " + HexOf(key.iv, 16) +
                    " -in '" + in + "' -out '" + out + "'";
  return std::system(cmd.c_str()) == 0;
}

// The samples sox reads from raw 16-bit little-endian mono PCM (its text "dat" output, scaled back).
inline std::vector<int> SoxSamples(const std::string& raw, const std::string& dat) {
  std::string cmd = "sox -t raw -r 8000 -e signed-integer -b 16 -c 1 -L '" + raw + "' -t dat '" + dat + "'";
  std::vector<int> samples;
  if (std::system(cmd.c_str()) != 0) return samples;
  std::ifstream in(dat);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    std::istringstream fields(line);
    double time = 0, value = 0;
    if (fields >> time >> value) samples.push_back(static_cast<int>(value * 32768 + (value < 0 ? -0.5 : 0.5)));
  }
  return samples;
}

// What ffprobe counts in the H.264 elementary stream `bytes` (written into `scratch`): its video stream's
// "codec,width,height,frames"; empty when ffprobe fails.
inline std::string ProbeH264(const ScratchDir& scratch, const std::vector<uint8_t>& bytes) {
  const std::string plain = scratch.File("probed.h264");
  const std::string out = scratch.File("probe.txt");
  std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string cmd = "ffprobe -v error -count_frames -select_streams v -show_entries "
                          "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                          plain + "' > '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return std::string();
  std::ifstream probe(out);
  std::string line;
  std::getline(probe, line);
  return line;
}

}  // namespace dump_test

#endif  // RTC_BASE_DUMP_TEST_UTIL_H_
