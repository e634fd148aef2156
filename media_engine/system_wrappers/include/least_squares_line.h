// The least-squares line through a set of points, shared by the clock mapping and the AV sync trend.
#ifndef SYSTEM_WRAPPERS_INCLUDE_LEAST_SQUARES_LINE_H_
#define SYSTEM_WRAPPERS_INCLUDE_LEAST_SQUARES_LINE_H_

#include <optional>

namespace webrtc {

struct LeastSquaresLine {
  double slope;
  double intercept;
};

// Points come as (x, y) from `for_each_point`, which calls its argument once per point. None when the x
// values do not spread (fewer than two distinct ones).
template <typename ForEachPoint>
std::optional<LeastSquaresLine> FitLeastSquaresLine(ForEachPoint for_each_point) {
  double n = 0, sum_x = 0, sum_y = 0, sum_xy = 0, sum_xx = 0;
  for_each_point([&](double x, double y) {
    n += 1;
    sum_x += x;
    sum_y += y;
    sum_xy += x * y;
    sum_xx += x * x;
  });
  const double denominator = n * sum_xx - sum_x * sum_x;
  if (denominator == 0) return std::nullopt;
  const double slope = (n * sum_xy - sum_x * sum_y) / denominator;
  return LeastSquaresLine{slope, (sum_y - slope * sum_x) / n};
}

}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_LEAST_SQUARES_LINE_H_
