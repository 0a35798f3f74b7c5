// The native transport keeps at most kMaxResponseBodyBytes of an answer,
// counted after gzip: a small compressed answer that inflates past it fails
// the request instead of filling memory.
#include <zlib.h>

#include <gtest/gtest.h>

#include "platform/cloud/http_transport.h"
#include "platform/cloud/tests/canned_server.h"

namespace tessivar::cloud::testing {
namespace {

// Builds a gzip stream that inflates to exactly `size` zero bytes. Window bits of 15 + 16 make
// zlib write a gzip header and trailer rather than the zlib ones. It feeds the same mebibyte of
// zeros again and again, so memory stays small for any size.
std::string gzipOfZeros(std::size_t size) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  std::size_t left = size;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const std::size_t piece = std::min(left, zeros.size());
    left -= piece;
    // Only the last piece is deflated with Z_FINISH, and that ends the outer loop; for `size` 0
    // the first and only piece is empty and is finished at once.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(piece);
    // Output is drained 64 KiB at a time; a buffer filled to the end means deflate may hold more,
    // so it is called again until some room is left.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

TEST(AnswerSizeCap, FailsAGzipAnswerThatInflatesPastTheCapAndKeepsOneBelowIt) {
  struct Row {
    const char* name;
    std::size_t inflated;
    bool kept;
  };
  // The first row is expected to stay under kMaxResponseBodyBytes and arrive whole; the second is
  // one byte past it and must fail.
  const Row rows[] = {{"OneMebibyte", std::size_t{1} << 20, true},
                      {"OneBytePastTheCap", kMaxResponseBodyBytes + 1, false}};
  auto loop = runtime::makeEventLoop();
  auto transport = makeHttpTransport(*loop);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string body = gzipOfZeros(row.inflated);
    // Both bodies are checked to be small on the wire, so a failure of the second row can only
    // come from the inflated size.
    ASSERT_LT(body.size(), std::size_t{1} << 20) << "compressed, the answer is small";
    // Each row gets its own server, which answers any request with that row's gzip body whatever
    // the path.
    CannedServer server(*loop, [&](const std::string&) {
      return httpAnswer(200, body, {{"Content-Encoding", "gzip"}});
    });
    std::optional<HttpResult> result;
    HttpRequest request;
    request.url = server.url() + "/big";
    transport->send(request, [&](HttpResult r) { result = std::move(r); });
    // Runs the loop until the send callback has stored a result, allowing 60 seconds for inflating
    // the large body.
    ASSERT_TRUE(loop->runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
    if (row.kept) {
      ASSERT_TRUE(result->response) << result->transportError;
      EXPECT_EQ(result->response->body.size(), row.inflated);
    } else {
      EXPECT_FALSE(result->response);
      // Only the words "larger than" are looked for, not the whole message.
      EXPECT_NE(result->transportError.find("larger than"), std::string::npos)
          << result->transportError;
    }
  }
}

}  // namespace
}  // namespace tessivar::cloud::testing
