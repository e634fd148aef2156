// Invariant checks. RTC_CHECK is always on; RTC_DCHECK only in debug builds. A failed check logs the
// condition with its location and aborts the process: it marks a programming error, never bad input.
#ifndef RTC_BASE_CHECKS_H_
#define RTC_BASE_CHECKS_H_

#include <sstream>
#include <string>

namespace rtc {
namespace webrtc_checks_impl {

// Used as a temporary that lives until the end of the full statement, so text streamed by the
// caller is complete before the destructor prints it and aborts.
class FatalMessage {
 public:
  FatalMessage(const char* file, int line, const char* condition);
  [[noreturn]] ~FatalMessage();
  std::ostream& stream() { return stream_; }

 private:
  std::ostringstream stream_;
};

// Turns the stream into void so both branches of the conditional have the same type. `&` binds
// more loosely than `<<` but more tightly than `?:`, so it applies after all streaming.
class FatalVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace webrtc_checks_impl
}  // namespace rtc

// Being an expression, it cannot capture a following else. Streamed operands are evaluated only on
// failure.
#define RTC_CHECK(condition)                                                                         \
  (condition) ? (void)0                                                                              \
              : ::rtc::webrtc_checks_impl::FatalVoidify() &                                          \
                    ::rtc::webrtc_checks_impl::FatalMessage(__FILE__, __LINE__, #condition).stream()

// On failure `a` and `b` are evaluated a second time for printing, so they must be free of side
// effects and streamable. Comparing 2 with 3 adds "(2 vs. 3) ".
#define RTC_CHECK_OP(name, op, a, b)                                                                 \
  ((a)op(b)) ? (void)0                                                                               \
             : ::rtc::webrtc_checks_impl::FatalVoidify() &                                           \
                   ::rtc::webrtc_checks_impl::FatalMessage(__FILE__, __LINE__, #a " " #op " " #b)    \
                           .stream()                                                                 \
                       << "(" << (a) << " vs. " << (b) << ") "

#define RTC_CHECK_EQ(a, b) RTC_CHECK_OP(EQ, ==, a, b)
#define RTC_CHECK_NE(a, b) RTC_CHECK_OP(NE, !=, a, b)
#define RTC_CHECK_LE(a, b) RTC_CHECK_OP(LE, <=, a, b)
#define RTC_CHECK_LT(a, b) RTC_CHECK_OP(LT, <, a, b)
#define RTC_CHECK_GE(a, b) RTC_CHECK_OP(GE, >=, a, b)
#define RTC_CHECK_GT(a, b) RTC_CHECK_OP(GT, >, a, b)

#if defined(NDEBUG) && !defined(RTC_DCHECK_ALWAYS_ON)
#define RTC_DCHECK_IS_ON 0
// The condition is still compiled, but neither it nor streamed text is ever evaluated, so required
// work must not be placed inside.
#define RTC_DCHECK(condition) while (false) RTC_CHECK(condition)
#define RTC_DCHECK_OP(op, a, b) while (false) RTC_CHECK((a)op(b))
#else
#define RTC_DCHECK_IS_ON 1
#define RTC_DCHECK(condition) RTC_CHECK(condition)
#define RTC_DCHECK_OP(op, a, b) RTC_CHECK_OP(, op, a, b)
#endif

#define RTC_DCHECK_EQ(a, b) RTC_DCHECK_OP(==, a, b)
#define RTC_DCHECK_NE(a, b) RTC_DCHECK_OP(!=, a, b)
#define RTC_DCHECK_LE(a, b) RTC_DCHECK_OP(<=, a, b)
#define RTC_DCHECK_LT(a, b) RTC_DCHECK_OP(<, a, b)
#define RTC_DCHECK_GE(a, b) RTC_DCHECK_OP(>=, a, b)
#define RTC_DCHECK_GT(a, b) RTC_DCHECK_OP(>, a, b)

#define RTC_FATAL() ::rtc::webrtc_checks_impl::FatalMessage(__FILE__, __LINE__, "FATAL()").stream()
// With debug checks off, execution continues past this, so the code after it must still be valid.
#define RTC_NOTREACHED() RTC_DCHECK(false) << "unreachable code"

#endif  // RTC_BASE_CHECKS_H_
