// What decoding a body costs on the heap, measured by counting every block
// this program allocates: form and JSON bodies built to swell (8 MiB of "=&"
// once took 470 MB) cost a small multiple of their size, or are refused.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "tools/cloud-emulator/api_error.h"
#include "tools/cloud-emulator/http_json.h"
#include "tools/cloud-emulator/webchannel_wire.h"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void count_allocation(void* block) {
  const std::size_t now = live_bytes += malloc_usable_size(block);
  std::size_t peak = peak_bytes;
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  count_allocation(block);
  return block;
}

void operator delete(void* block) noexcept {
  if (block != nullptr) {
    live_bytes -= malloc_usable_size(block);
    std::free(block);
  }
}

void operator delete(void* block, std::size_t) noexcept {
  operator delete(block);
}

namespace tessivar::emulator::testing {
namespace {

constexpr std::size_t kMebibyte = 1024 * 1024;

// The most the heap held beyond what it held before, while `work` ran.
std::size_t heap_peak_of(const std::function<void()>& work) {
  const std::size_t before = live_bytes;
  peak_bytes = before;
  work();
  return peak_bytes - before;
}

std::string repeated(const std::string& piece, std::size_t total) {
  std::string out;
  out.reserve(total + piece.size());
  while (out.size() < total) {
    out += piece;
  }
  return out;
}

std::string numbered_fields(std::size_t total) {
  std::string out;
  for (int i = 0; out.size() < total; ++i) {
    out += "f" + std::to_string(i) + "=&";
  }
  return out;
}

TEST(FormBodyDecoding, AMebibyteOfFormCostsAtMostFourTimesItsSize) {
  struct Case {
    const char* name;
    std::string body;
    bool readable;  // false: more fields than a form may name
  };
  const Case cases[] = {
      {"pairs without a name", repeated("=&", kMebibyte), true},
      {"pairs without a name or value", repeated("&", kMebibyte), true},
      {"one name again and again", repeated("a=&", kMebibyte), false},
      {"distinct names", numbered_fields(kMebibyte), false},
      {"one long escaped value", "x=" + repeated("%41", kMebibyte), true},
      {"a forward body", "count=1&ofs=0&req0___data__=" + repeated("%7B%7D", kMebibyte), true},
  };
  // 56 times its size before (a node per pair); the decoded text itself may
  // take twice the body (the pairs, then a copy).
  for (const auto& c : cases) {
    const std::size_t bound = 4 * c.body.size() + kMebibyte;
    bool pairs_read = false;
    EXPECT_LE(heap_peak_of([&] { pairs_read = parse_form_pairs(c.body).has_value(); }), bound)
        << c.name;
    EXPECT_EQ(pairs_read, c.readable) << c.name;

    bool form_read = false;
    EXPECT_LE(heap_peak_of([&] {
                try {
                  parse_form(c.body);
                  form_read = true;
                } catch (const ApiError& error) {
                  EXPECT_EQ(error.http_status(), 400) << c.name;
                }
              }),
              bound)
        << c.name;
    EXPECT_EQ(form_read, c.readable) << c.name;

    EXPECT_LE(heap_peak_of([&] { parse_forward_maps(c.body); }), bound) << c.name;
  }
}

std::string array_of(const std::string& element, std::size_t total) {
  return "[" + repeated(element + ",", total) + element + "]";
}

std::string json_array_of(const std::string& element, std::size_t total) {
  return "{\"a\":" + array_of(element, total) + "}";
}

std::string firestore_fields(const std::string& value, std::size_t total) {
  std::string out = "{\"fields\":{";
  for (int i = 0; out.size() < total; ++i) {
    out += "\"f" + std::to_string(i) + "\":" + value + ",";
  }
  return out + "\"last\":" + value + "}}";
}

TEST(JsonBodyDecoding, AMebibyteOfJsonTakesAtMostTwentyFourTimesItsSizeOrIsRefused) {
  struct Case {
    const char* name;
    std::string body;
    bool decoded;  // false: refused with 413 before its tree is built
  };
  const Case cases[] = {
      // Firestore's typed values, the densest of them.
      {"integer fields", firestore_fields(R"({"integerValue":"12"})", kMebibyte), true},
      {"empty map fields", firestore_fields(R"({"mapValue":{}})", kMebibyte), true},
      {"an array of empty maps",
       R"({"fields":{"a":{"arrayValue":{"values":)" + array_of(R"({"mapValue":{}})", kMebibyte) +
           "}}}}",
       true},
      {"empty objects seven bytes apart", json_array_of("{}    ", kMebibyte), true},
      // Text that would take 21 to 40 times its size as a tree.
      {"an array of numbers", json_array_of("0", kMebibyte), false},
      {"empty objects", json_array_of("{}", kMebibyte), false},
      {"empty strings", json_array_of("\"\"", kMebibyte), false},
      {"empty arrays", json_array_of("[]", kMebibyte), false},
      {"empty objects five bytes apart", json_array_of("{}  ", kMebibyte), false},
  };
  for (const auto& c : cases) {
    bool decoded = false;
    const std::size_t peak = heap_peak_of([&] {
      try {
        parse_json_object(c.body);
        decoded = true;
      } catch (const ApiError& error) {
        EXPECT_EQ(error.http_status(), 413) << c.name;
        EXPECT_NE(std::string(error.what()).find("more values than"), std::string::npos)
            << c.name << ": " << error.what();
      }
    });
    EXPECT_EQ(decoded, c.decoded) << c.name;
    EXPECT_LE(peak, kJsonTreeBytesPerTextByte * c.body.size() + kMebibyte) << c.name;
    if (!c.decoded) {
      // The parser keeps the text of punctuation it reads, nothing more.
      EXPECT_LE(peak, 2 * c.body.size()) << c.name << ": refused before its tree was built";
    }
  }
}

}  // namespace
}  // namespace tessivar::emulator::testing
