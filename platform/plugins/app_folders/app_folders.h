// The application-folders facility: where the app may keep its files. The
// plugin registrant installs its Windows implementation; the app calls
// nothing of it.
#pragma once

#include <memory>
#include <string>

namespace tessivar::plugins {

class AppFoldersPlatform {
 public:
  virtual ~AppFoldersPlatform() = default;
  // The folder for temporary files, UTF-8.
  virtual std::string temporaryFolder() const = 0;

  // The installed implementation, or null before one is installed.
  static AppFoldersPlatform* instance();
  static void setInstance(std::unique_ptr<AppFoldersPlatform> implementation);
};

class AppFoldersWindows final : public AppFoldersPlatform {
 public:
  static void registerWith();
  std::string temporaryFolder() const override;
};

}  // namespace tessivar::plugins
