// The executable's resources as Windows reads them: icon 101, the version
// block and the manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads one string from this executable's version block. It returns "<no version block>" or
// "<missing>" instead of failing, so EXPECT_EQ shows what went wrong.
std::wstring versionString(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  DWORD size = GetFileVersionInfoSizeW(self, nullptr);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoW(self, 0, size, block.data())) {
    return L"<no version block>";
  }
  // Only the 040904b0 string table is searched; a value kept under any other table reads as
  // "<missing>".
  std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) {
    return L"<missing>";
  }
  // The returned length counts the terminating null, so one character is dropped; a zero length
  // gives an empty string.
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(Resources, IconGroup101IsThere) {
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)), nullptr);
}

TEST(Resources, VersionBlockNamesTheProductAndItsVersion) {
  EXPECT_EQ(versionString(L"FileVersion"), L"2.1.0+14");
  EXPECT_EQ(versionString(L"ProductVersion"), L"2.1.0+14");
  EXPECT_EQ(versionString(L"FileDescription"), L"tessivar");
  EXPECT_EQ(versionString(L"InternalName"), L"tessivar");
  EXPECT_EQ(versionString(L"ProductName"), L"tessivar");
}

TEST(Resources, ManifestAsksForPerMonitorDpiV2AndCommonControls6) {
  // Reads resource 1 of type 24 as raw bytes sized by SizeofResource, then searches the text for
  // the three settings.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  std::string manifest(text, SizeofResource(nullptr, found));
  EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("asInvoker"), std::string::npos);
}

}  // namespace
