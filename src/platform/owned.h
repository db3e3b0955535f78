// Handles of the operating system (a file descriptor, a kernel handle, a
// registry key) owned by one value at a time.
#pragma once

#include <utility>

namespace twk {

// Owns one handle of the kind `Traits` describes:
//
//   using Value = …;                      // the handle's type
//   using Error = …;                      // what a failed close reports; 0 is success
//   static constexpr Value none = …;      // the value that owns nothing
//   static bool valid(Value);             // whether a value names a handle
//   static Error close(Value);            // closes it: 0, or the error
//
// The destructor closes the handle quietly; `close` is the way to learn
// whether closing failed (on some file systems the last write error shows
// only there). Any value that names no handle is held as `none`.
template <class Traits>
class Owned {
 public:
  using Value = typename Traits::Value;
  using Error = typename Traits::Error;

  Owned() = default;
  explicit Owned(Value value) : value_(Traits::valid(value) ? value : Traits::none) {}
  Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, Traits::none)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, Traits::none);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  Value get() const { return value_; }
  explicit operator bool() const { return value_ != Traits::none; }

  // Closes the handle; 0, or the error of a failed close. Owning nothing
  // counts as success.
  Error close() {
    if (!*this) return Error{};
    return Traits::close(std::exchange(value_, Traits::none));
  }
  // Closes the handle, if any, without a word.
  void reset() {
    if (*this) (void)Traits::close(std::exchange(value_, Traits::none));
  }

 private:
  Value value_ = Traits::none;
};

}  // namespace twk
