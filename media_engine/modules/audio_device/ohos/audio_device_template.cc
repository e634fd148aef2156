/*
 * Asks the platform's routing manager for its preferred voice-communication devices and appends a
 * plain copy of each to the caller's list. The descriptor array belongs to the platform and must
 * go back through the same manager, so names and ids are copied out before it is released.
 */
#include "modules/audio_device/ohos/audio_device_template.h"

#include <string>

namespace webrtc {

int32_t AppendPreferredDevices(OH_AudioRoutingManager* routing_manager, bool output,
                               std::vector<AudioDeviceNameInfo>* devices) {
  // A missing manager or list gives 0, the same result as a failed query.
  if (routing_manager == nullptr || devices == nullptr)
    return 0;
  OH_AudioDeviceDescriptorArray* array = nullptr;
  OH_AudioCommon_Result r =
      output ? OH_AudioRoutingManager_GetPreferredOutputDevice(routing_manager, AUDIOSTREAM_USAGE_VOICE_COMMUNICATION,
                                                              &array)
             : OH_AudioRoutingManager_GetPreferredInputDevice(
                   routing_manager, AUDIOSTREAM_SOURCE_TYPE_VOICE_COMMUNICATION, &array);
  if (r != AUDIOCOMMON_RESULT_SUCCESS || array == nullptr) {
    RTC_LOG(LS_ERROR) << (output ? "OH_AudioRoutingManager_GetPreferredOutputDevice failed:"
                                 : "OH_AudioRoutingManager_GetPreferredInputDevice failed:")
                      << r;
    return 0;
  }
  for (uint32_t i = 0; i < array->size; ++i) {
    OH_AudioDeviceDescriptor* d = array->descriptors[i];
    char* name = nullptr;
    uint32_t id = 0;
    OH_AudioDevice_Type type = AUDIO_DEVICE_TYPE_INVALID;
    if ((r = OH_AudioDeviceDescriptor_GetDeviceName(d, &name)) != AUDIOCOMMON_RESULT_SUCCESS) {
      RTC_LOG(LS_ERROR) << "OH_AudioDeviceDescriptor_GetDeviceName failed:" << r;
      // Skips just this device; leaving the function here would bypass the release after the loop.
      continue;
    }
    if ((r = OH_AudioDeviceDescriptor_GetDeviceId(d, &id)) != AUDIOCOMMON_RESULT_SUCCESS) {
      RTC_LOG(LS_ERROR) << "OH_AudioDeviceDescriptor_GetDeviceId failed:" << r;
      continue;
    }
    if ((r = OH_AudioDeviceDescriptor_GetDeviceType(d, &type)) != AUDIOCOMMON_RESULT_SUCCESS) {
      RTC_LOG(LS_ERROR) << "OH_AudioDeviceDescriptor_GetDeviceType failed:" << r;
      continue;
    }
    AudioDeviceNameInfo info;
    info.device_type = static_cast<int32_t>(type);
    // The std::string takes its own copy, and a null name becomes an empty one because building a
    // string from null is undefined.
    info.device_name = name ? name : "";
    info.device_id = std::to_string(id);
    devices->push_back(std::move(info));
  }
  r = OH_AudioRoutingManager_ReleaseDevices(routing_manager, array);
  if (r != AUDIOCOMMON_RESULT_SUCCESS)
    RTC_LOG(LS_ERROR) << "OH_AudioRoutingManager_ReleaseDevices failed:" << r;
  // Means that a list was obtained, even if it was empty, its devices were skipped or the release
  // failed.
  return 1;
}

}  // namespace webrtc
