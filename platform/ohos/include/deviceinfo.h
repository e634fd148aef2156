/* Device information of the platform: brand, models, OS name and release, device type. Each function returns
 * a text owned by the platform (valid for the process), or null when the property is unknown. */
#ifndef PLATFORM_OHOS_DEVICEINFO_H
#define PLATFORM_OHOS_DEVICEINFO_H

#ifdef __cplusplus
extern "C" {
#endif

const char* OH_GetBrand(void);
const char* OH_GetProductModel(void);
const char* OH_GetHardwareModel(void);
const char* OH_GetOSFullName(void);
const char* OH_GetOsReleaseType(void);
const char* OH_GetDeviceType(void);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_OHOS_DEVICEINFO_H */
