// A value or the error that came instead, handed to a completion.
#pragma once

#include <utility>
#include <variant>

namespace tessivar::cloud {

struct Done {};

template <typename T, typename E>
class Result {
 public:
  Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : storage_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return storage_.index() == 0; }
  const T& value() const { return std::get<0>(storage_); }
  T& value() { return std::get<0>(storage_); }
  const E& error() const { return std::get<1>(storage_); }

 private:
  std::variant<T, E> storage_;
};

}  // namespace tessivar::cloud
