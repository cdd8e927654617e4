// The page cache's hot path: a GetPage/ReleasePage pair on a page that is
// already cached (the target is 100 ns or less), for a small and a full
// shared list, and with the session's own dirty page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "storage/ABSDiskPageManager.h"
#include "support/ABSMemoryManager.h"

namespace {

using namespace tarvelon;

std::string BenchFile() { return "/tmp/tarvelon-storage-bench-" + std::to_string(::getpid()) + ".abs"; }

void CachedGetRelease(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const std::string path = BenchFile();
  {
    TABSDiskPageManager pm;
    pm.CreateDatabase(path, {}, 4096, 8);
    std::vector<int32_t> numbers;
    for (int i = 0; i < pages; ++i) {
      TABSPageHold page = pm.HoldNewPage(0, ptTableRecord);
      numbers.push_back(page->PageNo);
      page.Release();
    }
    pm.Commit(0);
    for (int32_t n : numbers) pm.HoldPage(0, n).Release();
    const uint64_t allocations = MemoryManager().AllocationCount();
    size_t i = 0;
    for (auto _ : state) {
      TABSPageHold page = pm.HoldPage(0, numbers[i], true, ptTableRecord);
      benchmark::DoNotOptimize(page->Data());
      page.Release();
      i = (i + 7) % numbers.size();
    }
    state.counters["allocations"] = static_cast<double>(MemoryManager().AllocationCount() - allocations);
    pm.CloseDatabase();
  }
  std::remove(path.c_str());
}
BENCHMARK(CachedGetRelease)->Name("PageCacheGetRelease/ours")->Arg(16)->Arg(4096);

void DirtyGetRelease(benchmark::State& state) {
  const std::string path = BenchFile();
  {
    TABSDiskPageManager pm;
    pm.CreateDatabase(path, {}, 4096, 8);
    TABSPageHold page = pm.HoldNewPage(0, ptTableRecord);
    const int32_t n = page->PageNo;
    page.Release();
    for (auto _ : state) {
      TABSPageHold p = pm.HoldPage(0, n);
      p->IsDirty = true;
      p.Release();
    }
    pm.Rollback(0);
    pm.CloseDatabase();
  }
  std::remove(path.c_str());
}
BENCHMARK(DirtyGetRelease)->Name("PageCacheDirtyGetRelease/ours");

}  // namespace
