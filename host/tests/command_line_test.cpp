/*
 * Tests WideToUtf8 over a table of inputs and on nullptr, comparing hexadecimal renderings of the
 * bytes, and tests CollectCommandLineArguments from outside the process. Each argument case starts
 * print_arguments.exe with a given command line, reads the lines it prints through a pipe, and
 * compares them with the expected arguments in hexadecimal bytes. The parameter names become the
 * test names through the naming lambdas.
 */
#include "host/command_line.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/tests/hex_bytes.h"

namespace tessivar::host {
namespace {

using test_support::hexBytes;

struct Utf8Case {
  const char* name;
  std::wstring input;
  std::string expected;
};

class WideToUtf8Table : public testing::TestWithParam<Utf8Case> {};

TEST_P(WideToUtf8Table, Converts) {
  EXPECT_EQ(hexBytes(WideToUtf8(GetParam().input.c_str())), hexBytes(GetParam().expected));
}

// The unpaired-surrogate case expects the whole text to become empty, not just the bad unit, since
// the conversion fails as a whole.
INSTANTIATE_TEST_SUITE_P(
    Table, WideToUtf8Table,
    testing::Values(Utf8Case{"ascii", L"abc", "abc"}, Utf8Case{"empty", L"", ""},
                    Utf8Case{"e_acute", L"\u00e9", "\xc3\xa9"},
                    Utf8Case{"astral_pair", L"\xd83d\xde00", "\xf0\x9f\x98\x80"},
                    Utf8Case{"unpaired_surrogate", std::wstring(L"a") + wchar_t(0xd800) + L"b",
                             ""}),
    [](const testing::TestParamInfo<Utf8Case>& p) { return p.param.name; });

TEST(WideToUtf8, NoneGivesAnEmptyText) {
  EXPECT_EQ(WideToUtf8(nullptr), "");
}

// Starts print_arguments.exe with `arguments` after its name and returns the
// hexadecimal lines it prints.
std::vector<std::string> argumentsSeenByChild(const std::wstring& arguments) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring program(self);
  // The child is looked for in the same folder as the test executable, found by cutting the own
  // path after its last separator.
  program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"print_arguments.exe";

  // An inheritable pipe, so the child can write into it.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    return {"pipe failed"};
  }
  // Only the write end is passed on; the read end stays with this process alone.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &process);
  // The parent's copy of the write end is closed at once, so ReadFile ends once the child exits;
  // with it open the loop below would block.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return {"start failed"};
  }
  std::string output;
  char buffer[256];
  DWORD got = 0;
  // Reads until ReadFile fails or returns no bytes, which happens when the child's end is closed.
  while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    output.append(buffer, got);
  }
  // The wait is bounded at 10 seconds and its result is not checked.
  WaitForSingleObject(process.hProcess, 10'000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(readEnd);

  std::vector<std::string> lines;
  std::string line;
  // Splits on newlines and drops carriage returns; text after the final newline is not kept.
  for (char ch : output) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (ch != '\r') {
      line += ch;
    }
  }
  return lines;
}

struct ArgumentsCase {
  const char* name;
  std::wstring arguments;             // after the program's name
  std::vector<std::string> expected;  // each in hexadecimal bytes
};

class CollectCommandLineArgumentsTable : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(CollectCommandLineArgumentsTable, SkipsTheProgramNameAndConvertsEachArgument) {
  EXPECT_EQ(argumentsSeenByChild(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CollectCommandLineArgumentsTable,
    testing::Values(ArgumentsCase{"QuotedAndEmptyArgumentsKeepTheirPlaces",
                                  L"a \"b c\" \"\"",
                                  {hexBytes("a"), hexBytes("b c"), ""}},
                    ArgumentsCase{"NoArgumentsGiveAnEmptyList", L"", {}},
                    ArgumentsCase{"NonAsciiArrivesAsUtf8Bytes", L"caf\u00e9", {"636166c3a9"}},
                    ArgumentsCase{"AnUnpairedSurrogateBecomesEmptyAndOthersKeepTheirPlaces",
                                  std::wstring(L"x ") + wchar_t(0xdc00) + L" y",
                                  {hexBytes("x"), "", hexBytes("y")}}),
    [](const testing::TestParamInfo<ArgumentsCase>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace tessivar::host
