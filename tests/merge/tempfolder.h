// A fresh folder under the system's temporary folder, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace korvessa::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvessa-merge-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the pattern must be
    // a writable buffer.
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

  // Writes a file and returns its full path.
  std::string Write(std::string_view name, std::string_view bytes) const {
    const auto file = path_ / std::filesystem::path(std::string(name));
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads every byte, including zero bytes and CR LF, unchanged.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace korvessa::testing
