// Page enciphering and the engine checksum against the library routines a
// user would otherwise call directly.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstdint>
#include <string>
#include <vector>

#include "security/ABSCRC.h"
#include "security/ABSCipher.h"

namespace {

constexpr size_t kPageSize = 4096;
constexpr size_t kDataSize = kPageSize - 40;
const std::string kPassword = "0123456789";

std::vector<uint8_t> Page() {
  std::vector<uint8_t> page(kPageSize);
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 131 + 7);
  return page;
}

// One page's data part enciphered and deciphered with cipher 0; the key is
// derived afresh for each buffer, as the page cache does.
void BM_PageCipher_ours(benchmark::State& state) {
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    if (!tarvelon::EncryptBuffer(0, page.data() + 40, kDataSize, kPassword) ||
        !tarvelon::DecryptBuffer(0, page.data() + 40, kDataSize, kPassword)) {
      state.SkipWithError("the cipher failed");
      break;
    }
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kDataSize);
}
BENCHMARK(BM_PageCipher_ours)->Name("PageCipher/ours");

// AES-128 in CFB mode over the same bytes, key set once.
void BM_PageCipher_ref(benchmark::State& state) {
  std::vector<uint8_t> page = Page();
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t iv[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption enc(key, sizeof key, iv);
  CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption dec(key, sizeof key, iv);
  for (auto _ : state) {
    enc.Resynchronize(iv);
    enc.ProcessData(page.data() + 40, page.data() + 40, kDataSize);
    dec.Resynchronize(iv);
    dec.ProcessData(page.data() + 40, page.data() + 40, kDataSize);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kDataSize);
}
BENCHMARK(BM_PageCipher_ref)->Name("PageCipher/ref");

void BM_Crc32_ours(benchmark::State& state) {
  std::vector<uint8_t> page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(tarvelon::CalcCRC32(0, page.data() + 40, kDataSize));
  state.SetBytesProcessed(int64_t(state.iterations()) * kDataSize);
}
BENCHMARK(BM_Crc32_ours)->Name("Crc32/ours");

void BM_Crc32_ref(benchmark::State& state) {
  std::vector<uint8_t> page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, page.data() + 40, kDataSize));
  state.SetBytesProcessed(int64_t(state.iterations()) * kDataSize);
}
BENCHMARK(BM_Crc32_ref)->Name("Crc32/ref");

}  // namespace
