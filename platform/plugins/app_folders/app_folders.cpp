/*
 * Keeps one process-wide AppFoldersPlatform in a function-local static unique_ptr. setInstance
 * replaces it, destroying the previous one, and instance() returns it or null.
 * AppFoldersWindows::registerWith installs the Windows implementation.
 */
#include "platform/plugins/app_folders/app_folders.h"

#include <filesystem>

namespace tessivar::plugins {
namespace {

std::unique_ptr<AppFoldersPlatform>& installed() {
  static std::unique_ptr<AppFoldersPlatform> implementation;
  return implementation;
}

}  // namespace

AppFoldersPlatform* AppFoldersPlatform::instance() {
  return installed().get();
}

void AppFoldersPlatform::setInstance(std::unique_ptr<AppFoldersPlatform> implementation) {
  installed() = std::move(implementation);
}

void AppFoldersWindows::registerWith() {
  setInstance(std::make_unique<AppFoldersWindows>());
}

std::string AppFoldersWindows::temporaryFolder() const {
  // GetTempPathW on Windows; u8string keeps what the code page cannot hold.
  const std::u8string folder = std::filesystem::temp_directory_path().u8string();
  // The char8_t bytes are copied unchanged, so the std::string holds UTF-8.
  return std::string(folder.begin(), folder.end());
}

}  // namespace tessivar::plugins
