// Packet cipher throughput against memcpy of the same buffer, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cipher/packet_cipher.h"
#include "ratio_reporter.h"
#include "tests/engine/pattern_bytes.h"

namespace {

using engine::testing::patternBytes;

// A typical game packet and a large download-sized buffer.
constexpr int kPacketBytes = 1500;
// 1 << 20 is 1048576, the figure main spells out in its ratio names, so a change to either size
// must be made there too.
constexpr int kLargeBytes = 1 << 20;

void BM_Memcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::vector<unsigned char> source = patternBytes<std::vector<unsigned char>>(size);
    std::vector<unsigned char> target(size);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), size);
        // Makes the compiler assume memory is read here, so the copy into a target that nothing
        // else reads is not dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_Memcpy)->Arg(kPacketBytes)->Arg(kLargeBytes);

void BM_PacketEncrypt(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::vector<unsigned char> source = patternBytes<std::vector<unsigned char>>(size);
    std::vector<unsigned char> target(size);
    // One key lives across the whole loop and is passed by address, so whatever a call leaves in
    // it is what the next call starts from.
    uint32_t key = 0x12345678u;
    for (auto _ : state) {
        PacketEncrypter::encrypt(target.data(), source.data(), size, &key);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(key);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_PacketEncrypt)->Arg(kPacketBytes)->Arg(kLargeBytes);

void BM_PacketDecrypt(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::vector<unsigned char> source = patternBytes<std::vector<unsigned char>>(size);
    std::vector<unsigned char> target(size);
    uint32_t key = 0x12345678u;
    for (auto _ : state) {
        // The input is the plain pattern, not output of BM_PacketEncrypt, and the result is not
        // compared with anything: this measures speed, not correctness.
        PacketEncrypter::decrypt(target.data(), source.data(), size, &key);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(key);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_PacketDecrypt)->Arg(kPacketBytes)->Arg(kLargeBytes);

}  // namespace

// Each pair sets a cipher run against the memcpy of the same size. The library forms a name from
// the function and its argument, as in BM_Memcpy/1500.
int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv,
                                {{"BM_PacketEncrypt/1500", "BM_Memcpy/1500"},
                                 {"BM_PacketDecrypt/1500", "BM_Memcpy/1500"},
                                 {"BM_PacketEncrypt/1048576", "BM_Memcpy/1048576"},
                                 {"BM_PacketDecrypt/1048576", "BM_Memcpy/1048576"}});
}
