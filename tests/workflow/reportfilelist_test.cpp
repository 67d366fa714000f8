#include "workflow/reportfilelist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace korvessa {
namespace {

TEST(ReportFileList, ClearAppendSnapshotRelease) {
  ReportFileListClear();
  ReportFileListAppend("a");
  ReportFileListAppend("b");
  TextList snapshot = ReportFileListSnapshot();
  ReportFileListAppend("c");
  EXPECT_EQ(snapshot, (TextList{"a", "b"}));
  EXPECT_EQ(ReportFileListSnapshot(), (TextList{"a", "b", "c"}));
  ReleaseReportFileList();
  EXPECT_TRUE(ReportFileListSnapshot().empty());
}

// A reader (the merge) takes snapshots while the window thread rebuilds the
// list: every snapshot is a whole prefix of one listing.
TEST(ReportFileList, SnapshotsWhileRebuilding) {
  const TextList listing = {"p1", "p2", "p3", "p4", "p5"};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      TextList seen = ReportFileListSnapshot();
      ASSERT_LE(seen.size(), listing.size());
      for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], listing[i]);
    }
  });
  for (int round = 0; round < 2000; ++round) {
    ReportFileListClear();
    for (const Text& path : listing) ReportFileListAppend(path);
  }
  done = true;
  reader.join();
  EXPECT_EQ(ReportFileListSnapshot(), listing);
  ReportFileListClear();
}

}  // namespace
}  // namespace korvessa
