// Cost of one save through the atomic JSON write, durable (file synced
// before the rename, folder after it) against the same write without the two
// syncs, for the sizes the service writes: a checkpoint or a cache record
// (about 4 KB), a long song's result (about 256 KB) and the library file of
// 5,000 songs (about 4 MB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/atomic_write.h"
#include "common/file_replace.h"

namespace {

// The folder the saves go to: KELVO_BENCH_DIR (to measure a given disk),
// else a fresh folder under the system's temporary folder.
const std::filesystem::path& bench_folder() {
  static const std::filesystem::path folder = [] {
    if (const char* chosen = std::getenv("KELVO_BENCH_DIR")) {
      std::filesystem::path path = std::filesystem::path(chosen) / "kelvo-bench-atomic-write";
      std::filesystem::create_directories(path);
      return path;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return folder;
}

std::string document_of(std::size_t bytes) {
  std::string text = "{\"text\":\"";
  text.append(bytes, 'x');
  return text + "\"}";
}

void BM_DurableSave(benchmark::State& state) {
  const std::string text = document_of(static_cast<std::size_t>(state.range(0)));
  const std::filesystem::path target = bench_folder() / "durable.json";
  for (auto _ : state) kelvo::write_cache_text(target, text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The write as it was before the syncs: the same temporary file and rename.
void BM_UnsyncedSave(benchmark::State& state) {
  const std::string text = document_of(static_cast<std::size_t>(state.range(0)));
  const std::filesystem::path target = bench_folder() / "unsynced.json";
  for (auto _ : state) {
    kelvo::TemporaryFile temporary = kelvo::create_private_temporary(bench_folder(), target.filename().string());
    kelvo::write_and_close(temporary, text, /*flush_to_disk=*/false);
    kelvo::replace_file(temporary, target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_DurableSave)->Arg(4 << 10)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnsyncedSave)->Arg(4 << 10)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_folder());
  return 0;
}
