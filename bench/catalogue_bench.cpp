// The catalogue: reading and merging the real Counter-Strike 2 catalogue, and a whole
// GetServerList against a local service that delays each document.
#include <benchmark/benchmark.h>

#include "core/app.h"
#include "core/catalogue.h"
#include "support/catalogue_service.h"

namespace {

using namespace talverin;

const std::string& realCatalogue() {
    static const std::string text =
        test::readFile(std::string(TALVERIN_DATA_DIR) + "/sdr/cs2-rev1793736599.json");
    return text;
}

const std::string& realNames() {
    static const std::string text = [] {
        // What talverin-catalogue serves for the same catalogue.
        test::CatalogueService service;
        auto client = makeHttpClient({});
        return fetchURL(*client, service.url() + std::string(kLocalizedNamesPath)).value();
    }();
    return text;
}

void ReadAndMergeRealCatalogue(benchmark::State& state) {
    const std::string& catalogue = realCatalogue();
    const std::string& names = realNames();
    for (auto _ : state) {
        auto servers = buildServerList(catalogue, names);
        benchmark::DoNotOptimize(servers);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (catalogue.size() + names.size())));
}
BENCHMARK(ReadAndMergeRealCatalogue)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

// Each document is delayed by the same amount; overlapping fetches keep the whole
// download close to one delay.
void GetServerListWithDelayedDocuments(benchmark::State& state) {
    const auto delayMs = state.range(0);
    test::CatalogueService service({"--delay-ms", std::to_string(delayMs)});
    AppConfig config;
    config.catalogueUrl = service.url();
    App app(config, makePlatform());
    for (auto _ : state) {
        auto servers = app.GetServerList();
        if (!servers) state.SkipWithError(servers.error().message.c_str());
    }
    state.counters["delay_ms"] = static_cast<double>(delayMs);
}
BENCHMARK(GetServerListWithDelayedDocuments)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)
    ->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
