// Text helpers of the client core: splitting, replacing, and comparing numbers and versions held as text.
#ifndef CLIENT_SIGNAL_STRING_UTILS_H_
#define CLIENT_SIGNAL_STRING_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zrtc {
namespace client {
namespace signal {

// Cuts at every character of `delimiters`, keeping empty parts.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiters);
// Appends the non-empty pieces; returns how many were appended.
int string_split_vector(std::vector<std::string>& parts, const std::string& text, const std::string& delimiters);
// The second dot-separated part of a stream id of at least four parts, else the empty text.
std::string splitPeerId(const std::string& streamId);
// Replaces the first occurrence of `from` until none is left. An empty `from`, or a `to` containing it,
// replaces nothing (it would never end).
std::string subreplace(const std::string& text, const std::string& from, const std::string& to);
// Every space, ".", ":" and "-" becomes "-".
std::string ReplaceString(std::string name);
// Both read as 32-bit decimal integers (0 when unreadable or out of range); -1, 0 or 1.
int compare_intvalue(const std::string& a, const std::string& b);
// Dotted versions, four components read like atoi; texts that differ only beyond them compare as 1.
int compare_version(const std::string& a, const std::string& b);
int64_t getCurrentTimeMS();
std::string getCurrentTime();

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_STRING_UTILS_H_
