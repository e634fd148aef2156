// Process-wide SDK settings of the server-access code (environment, credentials, hosts learnt from dispatch,
// the application's configuration text and path, user-device information, the base-information provider)
// and the choice of every service endpoint for the current environment.
//
// Every built-in endpoint is a placeholder under the reserved ".invalid" domain, so nothing resolves it;
// deployments and tests set their own hosts (setHttpHost, configuration items) or use environment 6 ("local"),
// whose URL is the setting setLocalServerUrl.
#ifndef CLIENT_SIGNAL_SDK_SETTINGS_H_
#define CLIENT_SIGNAL_SDK_SETTINGS_H_

#include <functional>
#include <string>

namespace zrtc {
namespace client {
namespace signal {

// 0 "dev", 1 "gray", 2 "normal" (the initial value), 3 "vpc", 6 "local"; any other value reads "normal".
// Changing the environment clears the dispatch host.
void setEnv(int env);
int getEnv();
std::string getEnvString();

// Credentials sent with every HTTP API request; empty until set (none is built in).
void setAppId(const std::string& appid);
std::string getAppId();
void setToken(const std::string& token);
std::string getToken();
void setDeviceId(const std::string& deviceId);
std::string getDeviceId();
// Header names of the application id and the token.
std::string getAppIdKey();
std::string getTokenKey();

// Key of the gateway signature (32 lower-case hexadecimal characters); a setting with a built-in default.
void setColorSecretKey(const std::string& key);
std::string getColorSecretKey();

// Hosts learnt from dispatch. The getters fill an empty value from the dispatch cache.
// setDispatchHost stores protocol + "://" + domain; getDispatchHost is always empty in environment 3.
void setDispatchHost(const std::string& protocol, const std::string& domain);
std::string getDispatchHost();
void setCityCode(const std::string& cityCode);
std::string getCityCode();
void setExtranetIp(const std::string& ip);
std::string getExtranetIp();

// Override of the HTTP API host (host, host:port or a URL with scheme).
void setHttpHost(const std::string& host);

void setAppName(const std::string& name);
std::string getAppName();
void setSDKConfigPath(const std::string& path);
std::string getSDKConfigPath();
// Logs the text's length only, never the text.
void setSDKConfigString(const std::string& text);
std::string getSDKConfigString();
void setOverseasHost(const std::string& host);
std::string getOverseasHost();

void setUserDeviceInfo(const std::string& key, const std::string& value);
// The empty text for a key never set.
std::string getUserDeviceInfo(const std::string& key);

// The provider answers every key while installed (it passes keys it does not know on to the configuration
// manager's base information itself); without one the configuration manager answers. An empty function
// uninstalls it. The provider is called without any settings lock held.
using SDKBaseInfoCallback = std::function<std::string(const std::string& key)>;
void setGetSDKBaseInfoCallback(SDKBaseInfoCallback callback);
std::string getSDKBaseInfoByKey(const std::string& key);

// URL of the local test service used in environment 6: an IPv4 address and a port over https
// ("https://127.0.0.1:3000" until set; the calls refuse plain http, which would carry tokens in the clear).
void setLocalServerUrl(const std::string& url);
std::string getLocalServerUrl();

// Endpoints.
// Signalling base URL: environments 1 and 3 their built-in gray servers; otherwise the configuration item
// "rtc_signal_server_host", then (with an HTTP host set) "rtc_signal_server_host_default", else (no HTTP
// host) the environment's built-in URL.
std::string getSocketHost();
// Message service base URL: production in 2, the local service in 6, the gray server otherwise.
std::string getSocketMsgHost();
// HTTP API host: environment 1 the gray proxy + "/zrtc_interiorapi"; otherwise the override when set, else
// production (2, host only), the local URL (6, with its scheme) or the gray client-API host (host only).
std::string getHttpHost();
// Configuration service host: the override when set, else the production API host. Never empty.
std::string getConfigHttpHost();
// "https://" + report host + "/v1/peer/sdk".
std::string getReportHttpHost();
// "https://" + test proxy host + ":8443".
std::string getGMHttpHost();
// The item "rtc_quic_server_host" when set, else "https://" + proxy host + "/zrtc_internal" (the production
// proxy in environment 2, the test proxy otherwise); remembered as the QUIC host.
std::string getQuicHost();

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_SDK_SETTINGS_H_
