// Settings of the HTTP client that are not configuration keys: trust anchors, credentials that must not be
// built in, the upload endpoint, the local diagnostics servers and a few test seams. All are process-wide,
// guarded by one mutex, and returned by copy.
#ifndef CLIENT_HTTP_HTTP_SETTINGS_H_
#define CLIENT_HTTP_HTTP_SETTINGS_H_

#include <cstddef>
#include <string>

namespace zrtc {
namespace client {
namespace http {

// Extra trusted CA bundle (PEM file) beside the system store; empty trusts the system store only.
void setHttpCaCertFile(const std::string& path);
std::string getHttpCaCertFile();

// The "x-brisvel-pin" credential of the speech-recognition task start. Empty until the integrator sets it.
void setAsrPinCredential(const std::string& pin);
std::string getAsrPinCredential();

// The upload endpoint; its path is "/zrtc-upload/mgmt/upload".
void setUploadUrl(const std::string& url);
std::string getUploadUrl();

// Whether the second attempt of the access SDP request (the fallback endpoint) carries the token and
// application id headers. Off unless a deployment trusts that endpoint with them.
void setAccessSdpFallbackSendsCredentials(bool enabled);
bool getAccessSdpFallbackSendsCredentials();

// The local diagnostics servers run only when enabled; they listen on 127.0.0.1. Port 0 picks a free one
// (tests), see HttpManager::fileServerPort()/apiServerPort().
void setDiagnosticsServersEnabled(bool enabled);
bool getDiagnosticsServersEnabled();
void setDiagnosticsPorts(int file_port, int api_port);
int getDiagnosticsFilePort();
int getDiagnosticsApiPort();

// Largest reply body kept for API calls and for downloads; a longer reply ends the request as "Canceled".
void setMaxReplyBytes(size_t api_bytes, size_t download_bytes);
size_t getMaxApiReplyBytes();
size_t getMaxDownloadBytes();

// Tests: replaces the connect/read/write time-outs of every client variant (milliseconds); 0 restores the
// variants' own values.
void setTimeoutsForTesting(int connect_ms, int read_ms, int write_ms);
bool getTimeoutsForTesting(int* connect_ms, int* read_ms, int* write_ms);

}  // namespace http
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_HTTP_HTTP_SETTINGS_H_
