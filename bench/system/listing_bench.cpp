// How long listing the working folder takes for 100, 1,000 and 10,000 report
// files (with a tenth as many workbooks beside them that the listing skips).
// The whole ③ action must stay well under a second at 10,000 files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "system/controls.h"
#include "system/files.h"
#include "system/nativepath.h"
#include "tests/support/nullsurface.h"
#include "workflow/actions.h"
#include "workflow/folder_texts.h"
#include "workflow/reportfilelist.h"
#include "workflow/workingfolder.h"

namespace korvessa {
namespace {

// A run directory whose working folder holds `count` reports; made once per
// size and removed at exit.
class RunFolder {
 public:
  explicit RunFolder(int count) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvessa-bench-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    std::string folder = root_ + "/宝贝转换关键词存放";
    std::filesystem::create_directory(folder);
    for (int i = 0; i < count; ++i) {
      std::ofstream(folder + "/关键词报告" + std::to_string(i) + ".txt") << "x";
      if (i % 10 == 0) std::ofstream(folder + "/关键词报告" + std::to_string(i) + ".xls") << "x";
    }
  }
  ~RunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Text Gbk() const { return GbkPathFromNative(root_); }

 private:
  std::string root_;
};

const RunFolder& FolderOf(int count) {
  static std::map<int, std::unique_ptr<RunFolder>> folders;
  auto& folder = folders[count];
  if (!folder) folder = std::make_unique<RunFolder>(count);
  return *folder;
}

// Keeps the box like a window would and does nothing on a pump.
class BoxOnly : public testing::NullSurface {
 public:
  Text box;
  void SetControlText(TextView, TextView text) override { box = text; }
  void EditAppend(TextView, TextView text) override { box += text; }
};

void BM_NextFileName(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Text pattern = ConcatText(FolderOf(count).Gbk(), folder_texts::kWorkingFolderSuffix, "\\*.txt");
  for (auto _ : state) {
    int found = 0;
    FileSearch search = NoFileSearch();
    for (Text name = NextFileName(pattern, search); !name.empty();
         name = NextFileName({}, search)) {
      ++found;
    }
    if (found != count) state.SkipWithError("wrong number of files");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_NextFileName)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RefreshReportFileList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  SetRunDirectory(FolderOf(count).Gbk());
  auto surface = std::make_shared<BoxOnly>();
  InstallControlSurface(surface);
  for (auto _ : state) {
    RefreshReportFileList();
    if (static_cast<int>(ReportFileListSnapshot().size()) != count) {
      state.SkipWithError("wrong number of files");
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(surface->box.size()));
  InstallControlSurface(nullptr);
  ReleaseReportFileList();
}
BENCHMARK(BM_RefreshReportFileList)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvessa
