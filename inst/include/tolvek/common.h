// Pieces every part of the core uses: errors, infinities, scratch storage.
#ifndef TOLVEK_COMMON_H
#define TOLVEK_COMMON_H

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tolvek {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// NaN and infinities as R writes them; finite values with all the digits
// needed to tell two doubles apart.
inline std::string describe(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

// The core reports bad arguments as std::invalid_argument; the message names
// the argument and the value.
[[noreturn]] inline void fail(const std::string& message) {
  throw std::invalid_argument(message);
}

// True when [a, a + na) and [b, b + nb) overlap, as when one vector is
// passed for two arguments.
template <class T>
bool sharesStorage(const T* a, std::size_t na, const T* b, std::size_t nb) {
  if (na == 0 || nb == 0) return false;
  const std::less<const T*> before;
  return before(a, b + nb) && before(b, a + na);
}

// Uninitialised storage for count elements (at least one, so that an empty
// cloud needs no special case).
template <class T>
std::unique_ptr<T[]> scratch(std::size_t count) {
  return std::unique_ptr<T[]>(new T[count > 0 ? count : 1]);
}

}  // namespace tolvek

#endif
