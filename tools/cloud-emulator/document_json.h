#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/cloud-emulator/document_store.h"
#include "tools/cloud-emulator/field_values.h"

namespace tessivar::emulator {

// A stored document as Firestore answers it: name, fields (those of `mask`
// when given; none when empty), createTime and updateTime.
nlohmann::json document_json(const std::string& project, const StoredDocument& document,
                             const FieldMask& mask = std::nullopt);

}  // namespace tessivar::emulator
