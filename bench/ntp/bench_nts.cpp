// NTS against a private chronyd on loopback: the key exchange (TCP, TLS 1.3,
// records, exporter), one authenticated query with cookies in hand, and a
// plain SNTP query to the same server for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "ntp/nts_client.h"
#include "ntp/nts_ke.h"
#include "ntp/sntp.h"
#include "support/nts_test_servers.h"
#include "support/trust_file.h"

namespace {

using namespace hr;
std::unique_ptr<ntptest::ChronyNtsServer> g_chrony;

void BM_key_exchange(benchmark::State& state) {
    const auto text = sntp::parse_nts_server(g_chrony->server_text());
    for (auto _ : state) {
        const nts::KeOutcome ke = nts::key_exchange(*text, nts::NTS_KE_TIMEOUT);
        if (!ke.ok()) {
            state.SkipWithError(ke.error.c_str());
            return;
        }
        benchmark::DoNotOptimize(ke.keys);
    }
}

void BM_nts_query(benchmark::State& state) {
    nts::NtsSessions sessions;
    const std::string server = g_chrony->server_text();
    // The key exchange happens here, outside the timed loop; the replies
    // keep the cookie supply full.
    if (!sessions.query(server, NTP_QUERY_TIMEOUT).ok()) {
        state.SkipWithError("no first NTS query");
        return;
    }
    double delay_sum = 0;
    for (auto _ : state) {
        const NtpResult r = sessions.query(server, NTP_QUERY_TIMEOUT);
        if (!r.ok()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        delay_sum += double(r.sample->delay_ns) / 1e6;
    }
    state.counters["delay_ms"] = benchmark::Counter(delay_sum, benchmark::Counter::kAvgIterations);
}

void BM_sntp_query(benchmark::State& state) {
    const std::string server = "127.0.0.1:" + std::to_string(g_chrony->ntp_port());
    double delay_sum = 0;
    for (auto _ : state) {
        const NtpResult r = query_server(server, NTP_QUERY_TIMEOUT);
        if (!r.ok()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        delay_sum += double(r.sample->delay_ns) / 1e6;
    }
    state.counters["delay_ms"] = benchmark::Counter(delay_sum, benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (ntptest::chronyd_path().empty()) {
        std::fprintf(stderr, "chronyd is not installed: NTS benchmarks skipped\n");
        return 0;
    }
    g_chrony = std::make_unique<ntptest::ChronyNtsServer>();
    if (!g_chrony->ready()) {
        std::fprintf(stderr, "chronyd did not start: %s\n", g_chrony->failure().c_str());
        return 1;
    }
    ntptest::TrustFile trust(g_chrony->cert_path());
    // Fixed, modest counts: chronyd limits clients that ask too often.
    benchmark::RegisterBenchmark("nts_key_exchange/localhost", BM_key_exchange)
        ->UseRealTime()->Iterations(50)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("nts_query/localhost", BM_nts_query)->UseRealTime()->Iterations(50)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sntp_query/127.0.0.1", BM_sntp_query)->UseRealTime()->Iterations(50)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_chrony.reset();
    return 0;
}
