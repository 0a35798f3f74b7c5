/*
 * Checks the JSON that the core, authentication and cloud database channels carry between the app
 * side and the native side, with no messenger or emulator involved. Options, users and document
 * changes each encode and then decode back to an equal value. Malformed input throws: nlohmann's
 * json exception for missing or mistyped keys, or cloud::DecodeError where the decoder's own
 * checks refuse a value. The shared kComparedOptions table also fixes which option fields
 * sameServices compares.
 */
#include <gtest/gtest.h>

#include "platform/plugins/tests/compared_options.h"

#include "platform/cloud/field_value_json.h"
#include "platform/plugins/cloud_firestore/firestore_channel.h"
#include "platform/plugins/firebase_auth/auth_channel.h"
#include "platform/plugins/firebase_core/core_channel.h"

namespace tessivar::plugins {
namespace {

CloudOptions sampleOptions() {
  // The eight texts fill CloudOptions in field order and are all different, so the round trip and
  // the size check of eight keys catch a field that is swapped or dropped.
  return {"key",          "1:2:web:3",          "42",     "demo-tessivar",
          "demo.example", "https://db.example", "bucket", "G-1"};
}

TEST(CoreChannel, OptionsRoundTripUnderTheirOwnNames) {
  nlohmann::json json = core_channel::encodeOptions(sampleOptions());
  EXPECT_EQ(json.at("apiKey"), "key");
  EXPECT_EQ(json.at("measurementId"), "G-1");
  EXPECT_EQ(json.size(), 8u);
  EXPECT_EQ(core_channel::decodeOptions(json), sampleOptions());
}

TEST(CoreChannel, OptionsWithAMissingOrNonTextOptionAreRefused) {
  nlohmann::json missing = core_channel::encodeOptions(sampleOptions());
  missing.erase("storageBucket");
  nlohmann::json notText = core_channel::encodeOptions(sampleOptions());
  // A number where text is required must be refused, not converted.
  notText["projectId"] = 12;
  EXPECT_THROW(core_channel::decodeOptions(missing), nlohmann::json::exception);
  EXPECT_THROW(core_channel::decodeOptions(notText), nlohmann::json::exception);
}

TEST(CloudOptions, OnlyKeyDatabaseAndBucketDecideWhetherTwoAppsAreTheSame) {
  for (const testing::ComparedOption& c : testing::kComparedOptions) {
    CloudOptions other = sampleOptions();
    // The pointer to member appends "-other" to exactly one field, so each pass changes a single
    // option.
    other.*c.field += "-other";
    EXPECT_EQ(sameServices(sampleOptions(), other), c.sameApp) << c.name;
  }
}

TEST(AuthChannel, UserRoundTripsAndNoUserIsNull) {
  AuthUser user{"uid-1", "op@example.com"};
  EXPECT_EQ(auth_channel::decodeUser(auth_channel::encodeUser(user)), user);
  // No user is encoded as JSON null and decodes back to nullopt. A user object with no email
  // throws.
  EXPECT_TRUE(auth_channel::encodeUser(std::nullopt).is_null());
  EXPECT_EQ(auth_channel::decodeUser(nullptr), std::nullopt);
  EXPECT_THROW(auth_channel::decodeUser({{"uid", "x"}}), nlohmann::json::exception);
}

TEST(FirestoreChannel, ChangesRoundTripWithTheKindsOfTheirValues) {
  for (DocumentChangeType type :
       {DocumentChangeType::added, DocumentChangeType::modified, DocumentChangeType::removed}) {
    DocumentChange change{type,
                          {"r1",
                           "timing_sessions/u/session_data_12/r1",
                           {{"bib", std::int64_t{12}}, {"real", 12.0}, {"text", "12"}}}};
    nlohmann::json json = firestore_channel::encodeChange(change);
    EXPECT_EQ(json.at("type"), firestore_channel::changeTypeName(type));
    // The integer travels in the Firestore REST form, as a string inside integerValue.
    EXPECT_EQ(json.at("document").at("data").at("bib"), nlohmann::json({{"integerValue", "12"}}));
    EXPECT_EQ(firestore_channel::decodeChange(json), change);
  }
}

TEST(FirestoreChannel, MalformedChangesAreRefused) {
  nlohmann::json good = firestore_channel::encodeChange(
      {DocumentChangeType::added, {"r1", "c/r1", {{"bib", std::int64_t{1}}}}});
  nlohmann::json unknownType = good;
  unknownType["type"] = "renamed";
  nlohmann::json noData = good;
  noData["document"].erase("data");
  nlohmann::json badValue = good;
  // "twelve" is not a decimal integer, so the value decoder refuses it with DecodeError; a missing
  // data key fails through json access instead.
  badValue["document"]["data"]["bib"] = {{"integerValue", "twelve"}};
  EXPECT_THROW(firestore_channel::decodeChange(unknownType), cloud::DecodeError);
  EXPECT_THROW(firestore_channel::decodeChange(noData), nlohmann::json::exception);
  EXPECT_THROW(firestore_channel::decodeChange(badValue), cloud::DecodeError);
}

}  // namespace
}  // namespace tessivar::plugins
