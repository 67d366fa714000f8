// korvessa_generate_reports FOLDER FILES LINES [DISTINCT [SEED]]
// Writes a generated report set for trying the merge by hand or with other tools.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reportgenerator.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FOLDER FILES LINES [DISTINCT [SEED]]\n", argv[0]);
    return 2;
  }
  korvessa::bench::ReportSetShape shape;
  shape.files = std::strtoull(argv[2], nullptr, 10);
  shape.linesPerFile = std::strtoull(argv[3], nullptr, 10);
  if (argc > 4) shape.distinctKeywords = std::strtoull(argv[4], nullptr, 10);
  if (argc > 5) shape.seed = std::strtoull(argv[5], nullptr, 10);
  const std::size_t bytes = korvessa::bench::WriteReportSet(shape, argv[1]);
  std::printf("%zu files, %zu bytes\n", shape.files, bytes);
  return 0;
}
