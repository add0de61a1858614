// One SNTP exchange against a private chronyd on loopback, timed beside
// `chronyd -Q` (chrony's own one-shot client) and, when built, the program's
// --check-ntp. The offsets each one measured are reported as counters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ntp/packet.h"
#include "ntp/sntp.h"
#include "support/ntp_test_support.h"

namespace {

using namespace hr;
// Created in main only when chronyd is installed and started; every loopback benchmark
// dereferences it, so they are registered only after that check.
std::unique_ptr<ntptest::ChronyServer> g_chrony;

std::string server_v4() { return "127.0.0.1:" + std::to_string(g_chrony->port()); }

// With v6 the server text takes the bracketed form, e.g. "[::1]:" followed by the port, on the
// same chronyd as the IPv4 case.
void BM_query_server(benchmark::State& state, bool v6) {
    const std::string server = v6 ? "[::1]:" + std::to_string(g_chrony->port()) : server_v4();
    double offset_sum = 0, delay_sum = 0;
    for (auto _ : state) {
        const NtpResult r = query_server(server, NTP_QUERY_TIMEOUT);
        // The first failed query ends the whole run with its error text; there are no retries.
        if (!r.ok()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        // Sums are kept in milliseconds, and kAvgIterations divides by the iteration count: 50
        // iterations summing 10 ms report 0.2 ms.
        offset_sum += double(r.sample->offset_ns) / 1e6;
        delay_sum += double(r.sample->delay_ns) / 1e6;
    }
    state.counters["offset_ms"] = benchmark::Counter(offset_sum, benchmark::Counter::kAvgIterations);
    state.counters["delay_ms"] = benchmark::Counter(delay_sum, benchmark::Counter::kAvgIterations);
}

void BM_chronyd_Q(benchmark::State& state) {
    double offset_sum = 0;
    for (auto _ : state) {
        const auto offset = ntptest::chronyd_reference_offset_ms("127.0.0.1", g_chrony->port());
        if (!offset) {
            state.SkipWithError("chronyd -Q measured nothing");
            return;
        }
        offset_sum += *offset;
    }
    state.counters["offset_ms"] = benchmark::Counter(offset_sum, benchmark::Counter::kAvgIterations);
}

#ifdef HR_PROGRAM
void BM_check_ntp_program(benchmark::State& state) {
    // A fresh temporary directory per run holds a settings file with only the loopback server and
    // no clocks, which the program is pointed at through HALVORAN_RACK_CONFIG.
    const auto dir = std::filesystem::temp_directory_path() / ("hr-ntp-bench-" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "settings.json") << R"({"server": "127.0.0.1", "backup": null, "next_id": 1, "clocks": []})";
    const std::vector<std::string> env{"HALVORAN_RACK_CONFIG=" + (dir / "settings.json").string()};
    for (auto _ : state) {
        const auto r = ntptest::run_process({HR_PROGRAM, "--check-ntp", server_v4()}, env, 20000);
        if (r.exit_code != 0) {
            state.SkipWithError(r.err.c_str());
            // Break rather than return, so the directory below is still removed.
            break;
        }
    }
    // The error_code overload keeps a failed cleanup from throwing.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
#endif

// The reply check alone, for scale.
void BM_evaluate_reply(benchmark::State& state) {
    const std::int64_t t1 = 1'767'225'600'123'456'789;
    sntp::Exchange ex{t1, sntp::unix_ns_to_ntp(t1), 80'000, 0};
    std::uint8_t buf[sntp::RECEIVE_SIZE] = {0x24, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 127, 1, 1};
    // T1's NTP form is written most significant byte first (i = 0 takes bits 56 to 63) into the
    // three 8-byte fields at 24, 32 and 40, so the reply's origin matches the exchange.
    for (int i = 0; i < 8; ++i) buf[24 + i] = buf[32 + i] = buf[40 + i] = std::uint8_t(ex.t1_ntp >> (56 - 8 * i));
    for (auto _ : state) benchmark::DoNotOptimize(sntp::evaluate_reply(buf, 48, ex));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Registered before the chronyd check, since it needs no server and runs either way.
    benchmark::RegisterBenchmark("evaluate_reply", BM_evaluate_reply);
    if (ntptest::chronyd_path().empty()) {
        std::fprintf(stderr, "chronyd is not installed: loopback benchmarks skipped\n");
    } else {
        g_chrony = std::make_unique<ntptest::ChronyServer>();
        if (!g_chrony->ready()) {
            std::fprintf(stderr, "chronyd did not start: %s\n", g_chrony->failure().c_str());
            // A missing chronyd only skips the loopback cases, but one that fails to start ends
            // the program with status 1.
            return 1;
        }
        // chronyd's rate limiting drops packets from fast repeat clients; keep
        // the iteration counts modest and fixed.
        benchmark::RegisterBenchmark("query_server/127.0.0.1", BM_query_server, false)->UseRealTime()->Iterations(50);
        benchmark::RegisterBenchmark("query_server/[::1]", BM_query_server, true)->UseRealTime()->Iterations(50);
        benchmark::RegisterBenchmark("chronyd_-Q/127.0.0.1", BM_chronyd_Q)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#ifdef HR_PROGRAM
        benchmark::RegisterBenchmark("halvoran-rack_--check-ntp/127.0.0.1", BM_check_ntp_program)
            ->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
#endif
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Destroys the server object once all runs are done, before main returns.
    g_chrony.reset();
    return 0;
}
