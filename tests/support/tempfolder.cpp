/*
 * Creates a uniquely named folder with mkdtemp and deletes it recursively on destruction; Write,
 * File and Folder place entries under it by relative path.
 */
#include "tests/support/tempfolder.h"

#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace korvessa::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvessa-XXXXXX").string();
  // mkdtemp fills in the X's in place, so it needs the writable buffer of pattern.
  const char* made = mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  native_ = made;
  path_ = native_;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a folder only after this chmod, so read-only folders become readable and
    // deletable. Errors are ignored, so the destructor never throws.
    chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(path_, ignored);
}

Text TempFolder::Gbk() const { return GbkPathFromNative(native_); }

std::string TempFolder::Write(std::string_view relative, std::string_view bytes) const {
  const std::string file = Native(std::string(relative));
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

void TempFolder::Folder(const std::string& relative) const {
  std::filesystem::create_directories(Native(relative));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace korvessa::testing
