#pragma once

// The woofer's low-pass: a second-order Butterworth (Q = 1/sqrt 2) at the
// Gaelco boards' 32,227 Hz. A cut-off of 0, or one at or above half the rate,
// passes everything through.

#include <cmath>

namespace vesk {

struct WooferFilter {
  static constexpr double kRate = 32227.0;

  double cutoff = 0;  // Hz; 0 off
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // the last two inputs and outputs

  // New coefficients for `hz`; the state starts again from silence.
  void design(double hz) {
    cutoff = hz;
    x1 = x2 = y1 = y2 = 0;
    if (hz <= 0 || 2 * hz >= kRate) {
      b0 = 1;
      b1 = b2 = a1 = a2 = 0;
      return;
    }
    const double w = 2 * M_PI * hz / kRate;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1 + alpha;
    b0 = b2 = (1 - std::cos(w)) / (2 * a0);
    b1 = (1 - std::cos(w)) / a0;
    a1 = -2 * std::cos(w) / a0;
    a2 = (1 - alpha) / a0;
  }
};

}  // namespace vesk
