#include "platform/cloud/channel_framing.h"

#include <gtest/gtest.h>

namespace tessivar::cloud {
namespace {

// Three chunks as a channel sends them: the session opening, a keep-alive
// and a payload of 22 UTF-16 units in 25 bytes (a two-byte letter and a
// character outside the BMP, which counts twice).
const std::string kHandshake = R"([[0,["c","sid-1","",8,12,30000]]])";
const std::string kNoop = R"([[1,["noop"]]])";
const std::string kNonAscii = "[[2,[{\"v\":\"Zo\xC3\xAB \xF0\x9F\x8F\x81\"}]]]";
const std::string kRecorded = "33\n" + kHandshake + "14\n" + kNoop + "22\n" + kNonAscii;
const std::vector<std::string> kPayloads = {kHandshake, kNoop, kNonAscii};

std::vector<std::string> feedInPieces(const std::string& stream, std::size_t pieceSize) {
  ChannelChunkReader reader;
  std::vector<std::string> payloads;
  for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
    for (auto& payload : reader.feed(std::string_view(stream).substr(at, pieceSize)))
      payloads.push_back(std::move(payload));
  }
  EXPECT_EQ(reader.pendingBytes(), 0u);
  return payloads;
}

TEST(ChannelChunkReader, RecordedStreamInOnePieceAndByteByByte) {
  EXPECT_EQ(feedInPieces(kRecorded, kRecorded.size()), kPayloads);
  EXPECT_EQ(feedInPieces(kRecorded, 1), kPayloads);
  EXPECT_EQ(feedInPieces(kRecorded, 7), kPayloads);
}

TEST(ChannelChunkReader, EverySplitIntoTwoPieces) {
  for (std::size_t split = 0; split <= kRecorded.size(); ++split) {
    ChannelChunkReader reader;
    auto payloads = reader.feed(std::string_view(kRecorded).substr(0, split));
    for (auto& payload : reader.feed(std::string_view(kRecorded).substr(split)))
      payloads.push_back(std::move(payload));
    EXPECT_EQ(payloads, kPayloads) << "split at byte " << split;
  }
}

TEST(ChannelChunkReader, IncompleteChunkWaitsForTheRest) {
  ChannelChunkReader reader;
  // Cut inside the four-byte character: the length is reached only with it.
  std::string head = kRecorded.substr(0, kRecorded.size() - 7);
  auto payloads = reader.feed(head);
  EXPECT_EQ(payloads.size(), 2u);
  EXPECT_GT(reader.pendingBytes(), 0u);
  EXPECT_EQ(reader.feed(kRecorded.substr(head.size())), std::vector<std::string>{kNonAscii});
}

TEST(ChannelChunkReader, LineFeedsAfterAPayloadAreSkipped) {
  ChannelChunkReader reader;
  EXPECT_EQ(reader.feed("3\n[1]\n3\r\n[2]\n\n"), (std::vector<std::string>{"[1]", "[2]"}));
}

// A handshake answer of 8 MiB in chunks of three bytes: a reader that moved
// its buffer up per chunk took minutes over it on the UI thread (269 s
// measured); read once from front to back it takes a fraction of a second.
// Fed whole, as a handshake's body comes, and in pieces that end mid-chunk.
TEST(ChannelChunkReader, ManyTinyChunksAreReadFrontToBackOnce) {
  std::string stream;
  for (int i = 0; i < (8 << 20) / 3; ++i)
    stream += i % 2 == 0 ? "1\n[" : "1\n]";
  for (std::size_t pieceSize : {stream.size(), std::size_t{4096 + 1}}) {
    auto payloads = feedInPieces(stream, pieceSize);
    ASSERT_EQ(payloads.size(), stream.size() / 3) << "pieces of " << pieceSize;
    EXPECT_EQ(payloads.front(), "[");
    EXPECT_EQ(payloads.back(), "]");
  }
}

TEST(ChannelChunkReader, LongChunkInTinyPiecesAfterManyLineFeeds) {
  // Neither the line feeds nor the part of the chunk already read are
  // scanned again with each piece.
  std::string payload = "[" + std::string(1 << 20, ' ') + "]";
  std::string stream = std::string(1 << 20, '\n') + std::to_string(payload.size()) + "\n" + payload;
  EXPECT_EQ(feedInPieces(stream, 3), std::vector<std::string>{payload});
}

TEST(ChannelChunkReader, MalformedFramesAreRefused) {
  struct Case {
    const char* name;
    std::string stream;
  };
  const Case cases[] = {
      {"length is not a number", "x1\n[]"},
      {"no digits before the line feed", "\r\n\r\n  \n[]"},
      {"length with too many digits, even before its line feed", "12345678901"},
      {"length past the limit", "9999999999\n"},
      {"byte no UTF-8 sequence starts with", "2\n[\xFF"},
      {"continuation byte missing", "2\n\xC3["},
      {"length ends between the halves of a surrogate pair", "1\n\xF0\x9F\x8F\x81"},
  };
  for (const auto& c : cases) {
    ChannelChunkReader reader;
    EXPECT_THROW(reader.feed(c.stream), ChannelFramingError) << c.name;
  }
}

TEST(ChannelArrays, PairsOfIdAndData) {
  auto arrays = parseChannelArrays(R"([[5,[{"targetChange":{}}]],[6,["noop"]]])");
  ASSERT_EQ(arrays.size(), 2u);
  EXPECT_EQ(arrays[0].id, 5);
  EXPECT_EQ(arrays[0].data, nlohmann::json::parse(R"([{"targetChange":{}}])"));
  EXPECT_EQ(arrays[1].id, 6);
  EXPECT_EQ(arrays[1].data, nlohmann::json::parse(R"(["noop"])"));
}

TEST(ChannelArrays, OtherShapesAreRefused) {
  for (const char* payload : {"", "{}", "[1]", "[[1]]", R"([["1",[]]])", "[[1,[],2]]", "[[1,[]"}) {
    EXPECT_THROW(parseChannelArrays(payload), ChannelFramingError) << payload;
  }
}

}  // namespace
}  // namespace tessivar::cloud
