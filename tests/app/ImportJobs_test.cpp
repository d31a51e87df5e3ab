// The import queue on its own: progress lines, one job at a time in queue order with each result
// applied on the polling thread, runs holding starts and results back, a failing work, and
// cancelling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/ImportJobs.h"
#include "app/ShellState.h"
#include "support/ImportJobPolling.h"

namespace clankrow {
namespace {

TEST(ImportJobs, ProgressLines) {
  struct Row {
    const char* name;
    ImportStage stage;
    int64_t listed;
    int64_t read;
    uint64_t unpacked;
    uint64_t total;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"starting", ImportStage::Starting, 0, 0, 0, 0, "Importing Ace Megapack..."},
      {"unpacking", ImportStage::Unpacking, 0, 0, 13 * kMiB / 2, 402 * kMiB, "Unpacking Ace Megapack: 6.5 / 402.0 MB..."},
      {"unpacking past the listing shows the listing", ImportStage::Unpacking, 0, 0, 500 * kMiB, 402 * kMiB,
       "Unpacking Ace Megapack: 402.0 / 402.0 MB..."},
      {"listing", ImportStage::Listing, 3120, 0, 0, 0, "Looking for charts in Ace Megapack: 3,120 found..."},
      {"reading", ImportStage::Reading, 5000, 1204, 0, 0, "Importing 1,204 / 5,000 files..."},
      {"reading a million", ImportStage::Reading, 1'234'567, 999, 0, 0, "Importing 999 / 1,234,567 files..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImportProgress progress;
    progress.stage = static_cast<int32_t>(row.stage);
    progress.scan.filesListed = row.listed;
    progress.scan.filesRead = row.read;
    progress.unpackedBytes = row.unpacked;
    progress.unpackTotalBytes = row.total;
    EXPECT_EQ(ImportProgressText("Ace Megapack", progress), row.text);
  }
  EXPECT_EQ(GroupedDigits(0), "0");
  EXPECT_EQ(GroupedDigits(100), "100");
  EXPECT_EQ(GroupedDigits(1000), "1,000");
  EXPECT_EQ(GroupedDigits(18'446'744'073'709'551'615u), "18,446,744,073,709,551,615");
}

class ImportJobQueue : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    state_ = std::make_unique<ShellState>();
    state_->scene = AppScene::MainMenu;
    state_->statusText.clear();
  }
  // A job that counts how many works run at once and records its name when applied, checking that
  // the apply runs on the thread that polls.
  ImportJob Job(const std::string& name) {
    return {name, name, [this, name](ImportProgress&) -> ImportApply {
              const int now = ++running_;
              int seen = most_.load();
              while (now > seen && !most_.compare_exchange_weak(seen, now)) {
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              --running_;
              return [this, name](ShellState&) {
                EXPECT_EQ(std::this_thread::get_id(), poller_);
                applied_.push_back(name);
              };
            }};
  }
  std::unique_ptr<ShellState> state_;
  std::atomic<int> running_{0};
  std::atomic<int> most_{0};
  std::vector<std::string> applied_;
  std::thread::id poller_ = std::this_thread::get_id();
};

TEST_F(ImportJobQueue, OneAtATimeInOrder) {
  for (const char* name : {"a", "b", "c"}) state_->importJobs.Enqueue(Job(name));
  EXPECT_TRUE(state_->importJobs.HasPack("b"));
  EXPECT_FALSE(state_->importJobs.HasPack("d"));
  ASSERT_TRUE(test::FinishImports(*state_));
  EXPECT_EQ(applied_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(most_, 1);
  EXPECT_FALSE(state_->importJobs.HasPack("b"));
}

TEST_F(ImportJobQueue, RunsHoldStartsAndResultsBack) {
  state_->importJobs.Enqueue(Job("a"));
  state_->scene = AppScene::Playing;
  for (int i = 0; i < 20; ++i) state_->importJobs.Poll(*state_);
  EXPECT_EQ(most_, 0);  // never started
  state_->scene = AppScene::Results;
  state_->importJobs.Poll(*state_);  // starts it
  state_->scene = AppScene::Paused;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!state_->importJobs.ResultWaiting() && std::chrono::steady_clock::now() < deadline) {
    state_->importJobs.Poll(*state_);
  }
  ASSERT_TRUE(state_->importJobs.ResultWaiting());
  state_->importJobs.Poll(*state_);
  EXPECT_TRUE(applied_.empty());  // done, not applied during the run
  state_->scene = AppScene::SongSelect;
  state_->importJobs.Poll(*state_);
  EXPECT_EQ(applied_, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(state_->importJobs.Idle());
}

TEST_F(ImportJobQueue, AFailingWorkSaysSoAndTheNextRuns) {
  state_->importJobs.Enqueue({"bad", {}, [](ImportProgress&) -> ImportApply { throw std::runtime_error("disk on fire"); }});
  ASSERT_TRUE(test::FinishImports(*state_));
  EXPECT_EQ(state_->statusText, "Import failed: disk on fire");
  state_->importJobs.Enqueue(Job("next"));
  ASSERT_TRUE(test::FinishImports(*state_));
  EXPECT_EQ(applied_, (std::vector<std::string>{"next"}));
}

TEST_F(ImportJobQueue, CancellingStopsTheWorkAndAppliesNothing) {
  std::atomic<bool> sawCancel{false};
  state_->importJobs.Enqueue({"long", {}, [&sawCancel](ImportProgress& progress) -> ImportApply {
                                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                                while (!progress.scan.cancel && std::chrono::steady_clock::now() < deadline) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                }
                                sawCancel = progress.scan.cancel.load();
                                return [](ShellState& state) { state.statusText = "applied"; };
                              }});
  state_->importJobs.Enqueue(Job("next"));
  state_->importJobs.Poll(*state_);  // starts it
  state_->importJobs.Poll(*state_);  // shows it
  state_->importJobs.CancelAll();
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(state_->importJobs.Idle());
  for (int i = 0; i < 5; ++i) state_->importJobs.Poll(*state_);
  EXPECT_EQ(state_->statusText, "Importing long...");
  EXPECT_EQ(most_, 0);  // the waiting job never ran
  EXPECT_TRUE(applied_.empty());
}

}  // namespace
}  // namespace clankrow
