// The save request and its result as both sides read and write them.
#include "platform/plugins/file_selector/file_selector_channel.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessivar::plugins::file_selector {
namespace {

using nlohmann::json;

// A request with one CSV group, an empty suggested name, and no folder or button text; it is
// reused as a round-trip case.
const SaveRequest kCsvExport{{{"CSV files", {"csv"}}}, "", std::nullopt, std::nullopt};

TEST(SaveRequestMessage, CsvExportIsOneGroupAnEmptyNameAndNoFolderOrConfirmText) {
  // Whole JSON values are compared, so key order in the literal does not matter, and absent
  // optionals must appear as explicit nulls.
  EXPECT_EQ(encodeSaveRequest(kCsvExport), json::parse(R"({"method":"getSavePath","arguments":{
                "acceptedTypeGroups":[{"label":"CSV files","extensions":["csv"]}],
                "suggestedName":"","initialDirectory":null,"confirmButtonText":null}})"));
}

struct RoundTripCase {
  const char* name;
  SaveRequest request;
};

// Lets gtest print the case by its name instead of its bytes.
void PrintTo(const RoundTripCase& each, std::ostream* out) {
  *out << each.name;
}

class SaveRequestRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Only the arguments member is decoded, as the native side does after reading the method.
TEST_P(SaveRequestRoundTrip, DecodesToWhatWasEncoded) {
  const json message = encodeSaveRequest(GetParam().request);
  EXPECT_EQ(decodeSaveRequest(message.at("arguments")), GetParam().request);
}

// The third argument names each instantiated test after its case, so each name must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, SaveRequestRoundTrip,
    ::testing::Values(RoundTripCase{"CsvExport", kCsvExport},
                      RoundTripCase{"NoGroups", {{}, "times", std::nullopt, std::nullopt}},
                      RoundTripCase{
                          "EverythingGiven",
                          {{{"CSV files", {"csv"}}, {"Text", {"txt", "log"}}, {"All", {}}},
                           "session 12",
                           std::string("C:\\Users\\op\\Documents"),
                           std::string("Export")}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& each) { return each.param.name; });

// Argument texts that are parsed and then decoded; each one lacks a key or has a wrong type, and
// every one must throw json::exception.
struct MalformedCase {
  const char* name;
  const char* arguments;
};

void PrintTo(const MalformedCase& each, std::ostream* out) {
  *out << each.name;
}

class MalformedSaveRequest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedSaveRequest, IsRefusedWithAJsonError) {
  EXPECT_THROW(decodeSaveRequest(json::parse(GetParam().arguments)), json::exception);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, MalformedSaveRequest,
    ::testing::Values(MalformedCase{"Empty", "{}"},
                      MalformedCase{"GroupWithoutLabel",
                                    R"({"acceptedTypeGroups":[{"extensions":[]}],"suggestedName":"",
                          "initialDirectory":null,"confirmButtonText":null})"},
                      MalformedCase{"ExtensionNotAText",
                                    R"({"acceptedTypeGroups":[{"label":"x","extensions":[1]}],
                          "suggestedName":"","initialDirectory":null,"confirmButtonText":null})"},
                      MalformedCase{
                          "FolderNotAText",
                          R"({"acceptedTypeGroups":[],"suggestedName":"","initialDirectory":3,
                          "confirmButtonText":null})"}),
    [](const ::testing::TestParamInfo<MalformedCase>& each) { return each.param.name; });

TEST(SaveResult, PathOrNoneBothWays) {
  // Covers no path and a path holding non-ASCII UTF-8 bytes, both of which must come back
  // unchanged.
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>("C:\\t\\s\xC3\xA9.csv")}) {
    EXPECT_EQ(decodeSaveResult(encodeSaveResult(path)), path);
  }
}

TEST(SaveResult, AnythingButATextOrNullIsRefused) {
  // Number, boolean, object and array replies; streaming the reply names the failing one in the
  // test output.
  for (const char* reply : {"1", "true", "{}", "[\"a\"]"}) {
    EXPECT_THROW(decodeSaveResult(json::parse(reply)), std::invalid_argument) << reply;
  }
}

}  // namespace
}  // namespace tessivar::plugins::file_selector
