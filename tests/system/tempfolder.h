// A fresh folder under the system's temporary folder, removed with everything
// in it at the end of the test. Paths here are native (UTF-8); Gbk() gives the
// program's form.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "system/nativepath.h"

namespace korvessa::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvessa-XXXXXX").string();
    if (char* made = mkdtemp(tmpl.data())) path_ = made;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    // Undo read-only marks so everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& Native() const { return path_; }
  std::string Native(const std::string& relative) const { return path_ + "/" + relative; }
  Text Gbk() const { return GbkPathFromNative(path_); }

  void File(const std::string& relative, const std::string& content = {}) const {
    std::ofstream(Native(relative), std::ios::binary) << content;
  }
  void Folder(const std::string& relative) const {
    std::filesystem::create_directories(Native(relative));
  }

 private:
  std::string path_;
};

inline std::string Contents(const std::string& nativePath) {
  std::ifstream in(nativePath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace korvessa::testing
