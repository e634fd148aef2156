/*
 * Tests RTCError's accessors and streaming, the names of the error types, and the value, error and
 * unset forms of RTCErrorOr.
 */
#include "api/rtc_error.h"

#include <memory>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(RTCErrorTest, OkAndErrorForms) {
  EXPECT_TRUE(RTCError::OK().ok());
  EXPECT_STREQ("", RTCError::OK().message());
  RTCError e(RTCErrorType::INVALID_RANGE, "max below min");
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(RTCErrorType::INVALID_RANGE, e.type());
  EXPECT_STREQ("max below min", e.message());
  std::ostringstream os;
  os << e;
  EXPECT_EQ("INVALID_RANGE: max below min", os.str());
}

TEST(RTCErrorTest, EveryTypeHasAName) {
  // The loop relies on the enumerators being contiguous from 0 and on this one being last; a type
  // appended after it needs a new bound.
  for (int t = 0; t <= static_cast<int>(RTCErrorType::OPERATION_ERROR_WITH_DATA); ++t)
    EXPECT_STRNE("", ToString(static_cast<RTCErrorType>(t))) << t;
  EXPECT_STREQ("INVALID_MODIFICATION", ToString(RTCErrorType::INVALID_MODIFICATION));
}

TEST(RTCErrorOrTest, HoldsValueOrError) {
  RTCErrorOr<std::unique_ptr<int>> value(std::make_unique<int>(7));
  ASSERT_TRUE(value.ok());
  // MoveValue hands over the unique_ptr as a temporary, which lives until this statement ends.
  EXPECT_EQ(7, *value.MoveValue());

  RTCErrorOr<std::string> error(RTCError(RTCErrorType::SYNTAX_ERROR, "bad line"));
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(RTCErrorType::SYNTAX_ERROR, error.error().type());

  // Default construction stores INTERNAL_ERROR, so an unassigned result reads as failed.
  RTCErrorOr<std::string> unset;
  EXPECT_FALSE(unset.ok());
}

}  // namespace
}  // namespace webrtc
