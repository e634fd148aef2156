// Shared pixel buffers of the device's graphics stack. On Linux the build supplies a stand-in whose buffers
// are plain memory.
#ifndef NATIVE_BUFFER_NATIVE_BUFFER_H
#define NATIVE_BUFFER_NATIVE_BUFFER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OH_NativeBuffer OH_NativeBuffer;

typedef enum {
  NATIVEBUFFER_PIXEL_FMT_RGBA_8888 = 12,
  NATIVEBUFFER_PIXEL_FMT_YCBCR_420_SP = 24,
  NATIVEBUFFER_PIXEL_FMT_YCRCB_420_SP = 25,
} OH_NativeBuffer_Format;

typedef enum {
  NATIVEBUFFER_USAGE_CPU_READ = 1ULL << 0,
  NATIVEBUFFER_USAGE_CPU_WRITE = 1ULL << 1,
  NATIVEBUFFER_USAGE_MEM_DMA = 1ULL << 3,
} OH_NativeBuffer_Usage;

typedef struct {
  int32_t width;
  int32_t height;
  int32_t format;
  int32_t usage;
  int32_t stride;  // bytes per row, filled in by the allocator
} OH_NativeBuffer_Config;

// A new buffer with one reference; null for a size or format the allocator refuses.
OH_NativeBuffer* OH_NativeBuffer_Alloc(const OH_NativeBuffer_Config* config);
int32_t OH_NativeBuffer_Reference(OH_NativeBuffer* buffer);
int32_t OH_NativeBuffer_Unreference(OH_NativeBuffer* buffer);
void OH_NativeBuffer_GetConfig(OH_NativeBuffer* buffer, OH_NativeBuffer_Config* config);
int32_t OH_NativeBuffer_Map(OH_NativeBuffer* buffer, void** virAddr);
int32_t OH_NativeBuffer_Unmap(OH_NativeBuffer* buffer);
uint32_t OH_NativeBuffer_GetSeqNum(OH_NativeBuffer* buffer);

#ifdef __cplusplus
}
#endif

#endif  // NATIVE_BUFFER_NATIVE_BUFFER_H
