/*
 * Writes a zip archive into a growable memory buffer with libzip, then reads the finished bytes
 * back out.
 */
#include "tests/support/xlsxpackage.h"

#include <zip.h>

#include <stdexcept>

namespace korvessa::testing {

std::string ZipOf(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* archiveSource = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (archiveSource == nullptr) throw std::runtime_error("zip_source_buffer_create");
  // Kept so the buffer survives zip_close, which would otherwise free it along with the archive.
  zip_source_keep(archiveSource);
  zip_t* archive = zip_open_from_source(archiveSource, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
  for (const ZipEntry& entry : entries) {
    // The buffer is not copied, so each entry's data must stay alive until zip_close; the entries
    // are held for the whole call.
    zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    const zip_int64_t index =
        data == nullptr ? -1 : zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add " + entry.name);
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, at, entry.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (entry.password != nullptr &&
        zip_file_set_encryption(archive, at, ZIP_EM_TRAD_PKWARE, entry.password) != 0) {
      throw std::runtime_error("zip_file_set_encryption");
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");

  std::string bytes;
  // After zip_close the source holds the written archive. It is read in 16 KiB chunks until a read
  // returns 0 or less.
  if (zip_source_open(archiveSource) != 0) throw std::runtime_error("zip_source_open");
  char buffer[16384];
  for (zip_int64_t got; (got = zip_source_read(archiveSource, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  zip_source_close(archiveSource);
  // Drops the reference taken by zip_source_keep.
  zip_source_free(archiveSource);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace korvessa::testing
