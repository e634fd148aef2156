// Marks the functions a packet passes through on its way in or out. The compiler keeps them together (a
// section of their own), so the hot path spans few code pages: on kernels that flush the TLB on every
// system call, each page a packet's path touches costs a page walk per packet.
#ifndef RTC_BASE_HOT_PATH_H_
#define RTC_BASE_HOT_PATH_H_

#if defined(__GNUC__) || defined(__clang__)
#define RTC_HOT_PATH __attribute__((hot))
#else
#define RTC_HOT_PATH
#endif

#endif  // RTC_BASE_HOT_PATH_H_
