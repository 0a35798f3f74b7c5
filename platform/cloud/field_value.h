// A Firestore field value with its kind kept: an integer, a real number and a
// text are different things, so 12, 12.0 and "12" stay apart all the way from
// the wire to the code that reads a document.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessivar::cloud {

class FieldValue;
using FieldMap = std::map<std::string, FieldValue>;
using FieldArray = std::vector<FieldValue>;

struct Timestamp {
  std::string rfc3339;
  bool operator==(const Timestamp&) const = default;
};
struct Bytes {
  std::string base64;
  bool operator==(const Bytes&) const = default;
};
struct Reference {
  std::string documentName;
  bool operator==(const Reference&) const = default;
};
struct GeoPoint {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const GeoPoint&) const = default;
};

class FieldValue {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Timestamp,
                               Bytes, Reference, GeoPoint, FieldArray, FieldMap>;

  FieldValue() : storage_(nullptr) {}
  FieldValue(std::nullptr_t) : storage_(nullptr) {}
  FieldValue(bool value) : storage_(value) {}
  FieldValue(std::int64_t value) : storage_(value) {}
  FieldValue(int value) : storage_(std::int64_t{value}) {}
  FieldValue(double value) : storage_(value) {}
  FieldValue(std::string value) : storage_(std::move(value)) {}
  FieldValue(const char* value) : storage_(std::string(value)) {}
  FieldValue(Timestamp value) : storage_(std::move(value)) {}
  FieldValue(Bytes value) : storage_(std::move(value)) {}
  FieldValue(Reference value) : storage_(std::move(value)) {}
  FieldValue(GeoPoint value) : storage_(value) {}
  FieldValue(FieldArray value) : storage_(std::move(value)) {}
  FieldValue(FieldMap value) : storage_(std::move(value)) {}

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(storage_);
  }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }
  const Storage& storage() const { return storage_; }

  // The kind's name as Firestore spells its tag ("integerValue", ...), for
  // error texts.
  std::string_view kindName() const;

  bool operator==(const FieldValue&) const = default;

 private:
  Storage storage_;
};

}  // namespace tessivar::cloud
