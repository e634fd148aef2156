// Process-wide SDK settings: the application's configuration text and path, user-device information, the
// server environment, the HTTP host override, the gateway signing key and the base-information provider.
#ifndef CLIENT_SIGNAL_SDK_SETTINGS_H_
#define CLIENT_SIGNAL_SDK_SETTINGS_H_

#include <functional>
#include <string>

namespace zrtc {
namespace client {
namespace signal {

void setSDKConfigString(const std::string& text);
std::string getSDKConfigString();
void setSDKConfigPath(const std::string& path);
std::string getSDKConfigPath();

void setUserDeviceInfo(const std::string& key, const std::string& value);
// Records an empty value for a key never stored.
std::string getUserDeviceInfo(const std::string& key);

// 0 "dev", 1 "gray", 3 "vpc", 6 "local", anything else "normal"; 2 until changed.
void setEnv(int env);
int getEnv();
std::string getEnvString();

// The HTTP API host override; getConfigHttpHost() prefers it and otherwise answers the built-in host.
void setHttpHost(const std::string& host);
std::string getConfigHttpHost();

// Key of the gateway signature (32 lower-case hexadecimal characters); a setting with a built-in default.
void setColorSecretKey(const std::string& key);
std::string getColorSecretKey();

void setAppId(const std::string& appid);
std::string getAppId();

// The provider answers base-information keys it knows; every other key (and every key while none is
// installed) is answered by the configuration manager's base information.
using SDKBaseInfoCallback = std::function<std::string(const std::string& key, bool* known)>;
void setGetSDKBaseInfoCallback(SDKBaseInfoCallback callback);
std::string getSDKBaseInfoByKey(const std::string& key);

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_SDK_SETTINGS_H_
