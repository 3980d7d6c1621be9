// Loading Config.ini at its largest and past it: the 32,767-port file that still loads, and
// the files refused for their size (100 MB of unique keys, an 8 GiB sparse file), which
// must cost no more than a look at their size.
//
//   bench_settings_load
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "settings/settings.h"
#include "support/temp_folder.h"

namespace {

void Write(const TempFolder& folder, const std::string& text) {
  std::ofstream(folder.File("Config.ini"), std::ios::binary) << text;
}

void Load(benchmark::State& state, const TempFolder& folder, settings::LoadOutcome expected) {
  for (auto _ : state) {
    const settings::LoadResult loaded = settings::LoadSettings(folder.path());
    if (loaded.outcome != expected) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(loaded);
  }
}

void AllPortsLoad(benchmark::State& state) {
  TempFolder folder;
  std::string file =
      "[Configuracion]\r\nMaxConex=20\r\nMinBan=5\r\nNPermitidos=32767\r\nBloquearpuertos=1\r\n";
  for (int i = 1; i <= 32767; ++i)
    file += "Puerto" + std::to_string(i) + "=" + std::to_string(65535 - i % 30000) + "\r\n";
  Write(folder, file);
  state.counters["bytes"] = static_cast<double>(file.size());
  Load(state, folder, settings::LoadOutcome::Loaded);
}

void UniqueKeysRefused(benchmark::State& state) {
  TempFolder folder;
  std::string file = "[Configuracion]\n";
  for (int i = 0; file.size() < 100'000'000; ++i)
    file += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  Write(folder, file);
  state.counters["bytes"] = static_cast<double>(file.size());
  Load(state, folder, settings::LoadOutcome::TooLarge);
}

void SparseGiantRefused(benchmark::State& state) {
  TempFolder folder;
  Write(folder, "[Configuracion]\nMaxConex=20\n");
  std::filesystem::resize_file(folder.File("Config.ini"), std::uintmax_t{8} << 30);
  Load(state, folder, settings::LoadOutcome::TooLarge);
}

BENCHMARK(AllPortsLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(UniqueKeysRefused)->Unit(benchmark::kMicrosecond);
BENCHMARK(SparseGiantRefused)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
