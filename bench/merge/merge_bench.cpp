// Merge speed on generated report sets, against a plain C++ hash-map merge and
// against mawk and gawk running the same group-by.
//
// Times and rates are wall-clock times (the merge can use a second thread).
// Sets are "FILESxLINES"; the default is 10x10000 and 30x20000. Set
// KORVESSA_BENCH_SETS (for example "30x20000,100x100000") for others; the
// 100x100000 set is about 650 MB and is written to the temporary folder
// (KORVESSA_BENCH_DIR, default /tmp) and removed at the end; with
// KORVESSA_BENCH_KEEP=1 the sets stay there and later runs use them again.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "merge/export.h"
#include "merge/merge.h"
#include "merge/reportsource.h"
#include "reportgenerator.h"
#include "system/files.h"

namespace {

using namespace korvessa;

struct ReportSet {
  std::string name;
  std::string folder;
  std::vector<std::string> files;
  std::size_t bytes = 0;
};

std::vector<ReportSet>& Sets() {
  static std::vector<ReportSet> sets;
  return sets;
}

// Report files as korvessa-merge reads them (a file that cannot be read
// stops the run) or as button ④ does (it adds nothing): through the report
// source, which reads them in pieces into buffers it reuses.
ReportSource SourceOf(const ReportSet* set, ReportErrors errors) {
  return ReportSource(TextList(set->files.begin(), set->files.end()), errors);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The read floor: every file read once into one buffer and nothing done with
// it, as `cat FILES > /dev/null` does. The merges are meant to stay within
// three times this.
void BM_ReadFloor(benchmark::State& state, const ReportSet* set) {
  std::vector<char> buffer(1 << 17);
  for (auto _ : state) {
    for (const auto& path : set->files) {
      std::FILE* file = std::fopen(path.c_str(), "rb");
      if (file == nullptr) {
        state.SkipWithError("cannot open a report file");
        return;
      }
      while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
      }
      std::fclose(file);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->bytes));
}

// The engine reading every file; with `secondThread` off, one thread reads,
// parses and adds.
void BM_Merge(benchmark::State& state, const ReportSet* set, bool secondThread) {
  MergeOptions options;
  options.secondThread = secondThread;
  for (auto _ : state) {
    KeywordTableModel table;
    MergeSink sink;
    ReportSource source = SourceOf(set, ReportErrors::kStop);
    MergeReportFiles(source, table, sink, options);
    benchmark::DoNotOptimize(table.RowCount());
    state.counters["rows"] = static_cast<double>(table.RowCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->bytes));
}

// Merge and export text, as buttons ④ and ⑤ do.
void BM_MergeAndExport(benchmark::State& state, const ReportSet* set) {
  for (auto _ : state) {
    KeywordTableModel table;
    MergeSink sink;
    ReportSource source = SourceOf(set, ReportErrors::kSkip);
    MergeReportFiles(source, table, sink);
    const Text text = RenderExportText(table);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->bytes));
}

// The straightforward way: whole file, string_view::find, strtod,
// unordered_map<std::string, ...>.
void BM_PlainHashMap(benchmark::State& state, const ReportSet* set) {
  struct Sums {
    double visitors = 0, buyers = 0, items = 0, amount = 0;
  };
  auto number = [](std::string_view field) {
    return std::strtod(std::string(field).c_str(), nullptr);
  };
  for (auto _ : state) {
    std::unordered_map<std::string, Sums> table;
    std::vector<std::string_view> fields;
    for (const auto& path : set->files) {
      const std::string data = ReadAll(path);
      const std::string_view text(data);
      std::size_t pos = 0;
      for (std::size_t line = 1; pos < text.size(); ++line) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view row = text.substr(pos, end - pos);
        pos = end + 2;
        if (line <= 5 || row.empty()) continue;
        fields.clear();
        for (std::size_t f = 0;;) {
          const std::size_t tab = row.find('\t', f);
          fields.push_back(
              row.substr(f, tab == std::string_view::npos ? std::string_view::npos : tab - f));
          if (tab == std::string_view::npos) break;
          f = tab + 1;
        }
        fields.resize(std::max<std::size_t>(fields.size(), 13));
        std::string_view key = fields[0];
        while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        Sums& sums = table[std::string(key)];
        sums.visitors += number(fields[6]);
        sums.buyers += number(fields[9]);
        sums.items += number(fields[10]);
        sums.amount += number(fields[11]);
      }
    }
    benchmark::DoNotOptimize(table.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->bytes));
}

// Runs an awk over the set, output discarded; the time of the whole process.
void BM_Awk(benchmark::State& state, const ReportSet* set, const char* awk) {
  static const char* kProgram =
      "FNR > 5 && $0 != \"\" { k = $1; sub(/^ +/, \"\", k); sub(/ +$/, \"\", k);"
      " v[k] += $7; b[k] += $10; n[k] += $11; a[k] += $12 }"
      " END { for (k in v) printf \"%s\\t%s\\t%s\\t%s\\t%s\\n\", k, v[k], b[k], n[k], a[k] }";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
      setenv("LC_ALL", "C", 1);
      std::vector<std::string> args = {awk, "-F\t", kProgram};
      args.insert(args.end(), set->files.begin(), set->files.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(awk, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("awk is missing or failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->bytes));
}

bool HaveProgram(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* setsVariable = std::getenv("KORVESSA_BENCH_SETS");
  const std::string setsText = setsVariable ? setsVariable : "10x10000,30x20000";
  const char* dirVariable = std::getenv("KORVESSA_BENCH_DIR");
  const char* keepVariable = std::getenv("KORVESSA_BENCH_KEEP");
  const bool keep = keepVariable != nullptr && std::string_view(keepVariable) == "1";
  const std::filesystem::path base = std::filesystem::path(dirVariable ? dirVariable : "/tmp") /
                                     (keep ? std::string("korvessa-merge-bench")
                                           : "korvessa-merge-bench-" + std::to_string(getpid()));
  std::stringstream list(setsText);
  std::string item;
  while (std::getline(list, item, ',')) {
    const std::size_t x = item.find('x');
    if (x == std::string::npos) continue;
    bench::ReportSetShape shape;
    shape.files = std::stoul(item.substr(0, x));
    shape.linesPerFile = std::stoul(item.substr(x + 1));
    shape.distinctKeywords = std::max<std::size_t>(1000, shape.linesPerFile * 2);
    ReportSet set;
    set.name = item;
    set.folder = (base / item).string();
    for (std::size_t i = 0; i < shape.files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/report%04zu.txt", i);
      set.files.push_back(set.folder + name);
    }
    // A kept set is complete when its marker file exists; the generator
    // gives the same files for the same shape.
    const std::string complete = set.folder + "/complete";
    if (keep && std::filesystem::exists(complete)) {
      for (const auto& file : set.files) set.bytes += std::filesystem::file_size(file);
    } else {
      std::filesystem::create_directories(set.folder);
      set.bytes = bench::WriteReportSet(shape, set.folder);
      std::ofstream{complete};
    }
    std::fprintf(stderr, "set %s: %zu files, %.1f MB in %s\n", item.c_str(), shape.files,
                 static_cast<double>(set.bytes) / 1e6, set.folder.c_str());
    Sets().push_back(std::move(set));
  }
  // Sets are registered after they exist, so that their addresses are stable.
  const bool haveMawk = HaveProgram("mawk");
  const bool haveGawk = HaveProgram("gawk");
  for (const ReportSet& set : Sets()) {
    benchmark::RegisterBenchmark(("ReadFloor/" + set.name).c_str(), BM_ReadFloor, &set)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Merge/" + set.name).c_str(), BM_Merge, &set, true)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("MergeOneThread/" + set.name).c_str(), BM_Merge, &set, false)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("MergeAndExport/" + set.name).c_str(), BM_MergeAndExport, &set)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("PlainHashMap/" + set.name).c_str(), BM_PlainHashMap, &set)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2)
        ->UseRealTime();
    if (haveMawk) {
      benchmark::RegisterBenchmark(("mawk/" + set.name).c_str(), BM_Awk, &set, "mawk")
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(2);
    }
    if (haveGawk) {
      benchmark::RegisterBenchmark(("gawk/" + set.name).c_str(), BM_Awk, &set, "gawk")
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(2);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  if (!keep) std::filesystem::remove_all(base, ignored);
  return 0;
}
