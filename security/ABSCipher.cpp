// Page encryption and the password check: key derivation, the chaining mode
// with its partial final block, the 24-byte triple DES, and the page-level
// steps of the page cache. The block ciphers and hashes are Crypto++'s.
#include "security/ABSCipher.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>

#include "security/ABSCRC.h"
#include "support/ABSException.h"

namespace tarvelon {

namespace {

using CryptoPP::BlockTransformation;
using CryptoPP::byte;

// Native error codes of this file.
constexpr int32_t kErrPageCRC = 30360;
constexpr int32_t kErrUnknownCipher = 30361;
constexpr int32_t kErrCheckBlockCipher = 30362;
constexpr int32_t kErrRandomSource = 30363;
constexpr int32_t kErrIncorrectPassword = 30445;

constexpr size_t kMaxBlock = 24;

inline void XorInto(byte* dst, const byte* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
}

// XorInto for n a multiple of 8, a word at a time.
inline void XorWordsInto(byte* dst, const byte* src, size_t n) {
  for (size_t i = 0; i < n; i += 8) {
    uint64_t d, s;
    std::memcpy(&d, dst + i, 8);
    std::memcpy(&s, src + i, 8);
    d ^= s;
    std::memcpy(dst + i, &d, 8);
  }
}

// The 24-byte triple DES. A block is three 8-byte sub-blocks, six 32-bit
// words w0..w5. Enciphering: DES with K1 (enciphering) on each sub-block,
// exchange w1 and w2, DES with K2 (deciphering) on each, exchange w1 and w2,
// DES with K3 (enciphering) on each. Deciphering runs the stages backwards:
// K3 deciphering, K2 enciphering, K1 deciphering, same exchanges between.
// Key: 24 bytes, K1 = bytes 0-7, K2 = 8-15, K3 = 16-23.
template <class Stage1, class Stage2, class Stage3, bool kForward>
class TripleDes24Transform final : public BlockTransformation {
 public:
  static constexpr unsigned BLOCKSIZE = 24;

  // Forward: stages run K1, K2, K3; backward: K3, K2, K1.
  TripleDes24Transform(const byte* key, size_t keyLength)
      : first_(key + (kForward ? 0 : 16), 8), second_(key + 8, 8), third_(key + (kForward ? 16 : 0), 8) {
    if (keyLength != 24) throw CryptoPP::InvalidKeyLength("DES_Triple", keyLength);
  }

  unsigned int BlockSize() const override { return BLOCKSIZE; }
  bool IsForwardTransformation() const override { return kForward; }

  void ProcessAndXorBlock(const byte* inBlock, const byte* xorBlock, byte* outBlock) const override {
    byte t[BLOCKSIZE];
    std::memcpy(t, inBlock, BLOCKSIZE);
    Stage(first_, t);
    ExchangeW1W2(t);
    Stage(second_, t);
    ExchangeW1W2(t);
    Stage(third_, t);
    if (xorBlock) XorInto(t, xorBlock, BLOCKSIZE);
    std::memcpy(outBlock, t, BLOCKSIZE);
    CryptoPP::SecureWipeBuffer(t, BLOCKSIZE);
  }

 private:
  template <class D>
  static void Stage(const D& des, byte* t) {
    des.ProcessBlock(t);
    des.ProcessBlock(t + 8);
    des.ProcessBlock(t + 16);
  }
  static void ExchangeW1W2(byte* t) {
    byte w[4];
    std::memcpy(w, t + 4, 4);
    std::memcpy(t + 4, t + 8, 4);
    std::memcpy(t + 8, w, 4);
  }

  Stage1 first_;
  Stage2 second_;
  Stage3 third_;
};

struct TripleDes24 {
  static constexpr unsigned BLOCKSIZE = 24;
  using Encryption = TripleDes24Transform<CryptoPP::DES::Encryption, CryptoPP::DES::Decryption,
                                          CryptoPP::DES::Encryption, true>;
  using Decryption = TripleDes24Transform<CryptoPP::DES::Decryption, CryptoPP::DES::Encryption,
                                          CryptoPP::DES::Decryption, false>;
};

// Full blocks P: C := E(P xor F); F := F xor C. A final n < B bytes:
// C := first n bytes of (P xor E(F)). F starts as one block of FF.
// Each block depends on the one before, so the blocks go one at a time;
// the cipher takes the input XOR itself (BT_XorInput), and F is kept in
// 64-bit words (every block size here is a multiple of 8).
void EncipherChain(const BlockTransformation& e, byte* buffer, size_t length) {
  const size_t b = e.BlockSize();
  byte f[kMaxBlock];
  std::memset(f, 0xFF, b);
  const size_t full = length - length % b;
  for (size_t i = 0; i < full; i += b) {
    byte* block = buffer + i;
    e.AdvancedProcessBlocks(block, f, block, b, BlockTransformation::BT_XorInput);
    XorWordsInto(f, block, b);
  }
  if (full < length) {
    e.ProcessBlock(f);
    XorInto(buffer + full, f, length - full);
  }
  CryptoPP::SecureWipeBuffer(f, sizeof f);
}

// Full blocks C: P := D(C) xor F; F := F xor C. The chaining values depend
// only on the cipher text, so they are computed ahead for a run of blocks
// and the blocks deciphered together (in parallel where the cipher can).
// A final n < B bytes: P := first n bytes of (C xor E(F)); e is needed only
// then.
void DecipherChain(const BlockTransformation& d, const BlockTransformation* e, byte* buffer, size_t length) {
  const size_t b = d.BlockSize();
  constexpr size_t kRun = 1536;  // a multiple of 8, 16 and 24
  byte f[kMaxBlock];
  byte chain[kRun];
  std::memset(f, 0xFF, b);
  const size_t full = length - length % b;
  for (size_t start = 0; start < full; start += kRun) {
    const size_t n = std::min(kRun, full - start);
    byte* run = buffer + start;
    for (size_t j = 0; j < n; j += b) {
      std::memcpy(chain + j, f, b);
      XorInto(f, run + j, b);
    }
    d.AdvancedProcessBlocks(run, chain, run, n, BlockTransformation::BT_AllowParallel);
  }
  if (full < length) {
    e->ProcessBlock(f);
    XorInto(buffer + full, f, length - full);
  }
  CryptoPP::SecureWipeBuffer(chain, sizeof chain);
  CryptoPP::SecureWipeBuffer(f, sizeof f);
}

template <class Cipher>
void RunCipher(bool encipher, const byte* key, size_t keyLength, byte* buffer, size_t length) {
  if (encipher) {
    typename Cipher::Encryption e(key, keyLength);
    EncipherChain(e, buffer, length);
    return;
  }
  typename Cipher::Decryption d(key, keyLength);
  std::optional<typename Cipher::Encryption> e;
  if (length % Cipher::BLOCKSIZE != 0) e.emplace(key, keyLength);
  DecipherChain(d, e ? &*e : nullptr, buffer, length);
}

struct CipherInfo {
  std::string_view name;
  uint32_t blockSize;
  bool wideHash;       // RIPEMD-256, else RIPEMD-128
  uint32_t keyLength;  // bytes handed to the cipher (zero-extended past the digest)
};

constexpr std::array<CipherInfo, kABSCipherCount> kCiphers{{
    {"Rijndael_128", 16, false, 16},
    {"Rijndael_256", 16, true, 32},
    {"DES_Single", 8, false, 8},
    {"DES_Triple", 24, false, 24},
    {"Blowfish", 8, true, 32},
    {"Twofish_128", 16, false, 16},
    {"Twofish_256", 16, true, 32},
    {"Square", 16, false, 16},
}};

bool Transform(bool encipher, uint8_t cipherNumber, void* buffer, size_t length, std::string_view password) {
  if (cipherNumber >= kABSCipherCount) return true;
  if (length == 0) return true;
  if (buffer == nullptr) return false;
  const CipherInfo& info = kCiphers[cipherNumber];
  // Key: the first min(digest length, key length) bytes of the password's
  // digest, the rest zero.
  byte digest[32];
  byte key[32] = {};
  bool ok = true;
  try {
    static const byte kNothing = 0;
    const byte* text = password.empty() ? &kNothing : reinterpret_cast<const byte*>(password.data());
    size_t digestLength;
    if (info.wideHash) {
      CryptoPP::RIPEMD256().CalculateDigest(digest, text, password.size());
      digestLength = CryptoPP::RIPEMD256::DIGESTSIZE;
    } else {
      CryptoPP::RIPEMD128().CalculateDigest(digest, text, password.size());
      digestLength = CryptoPP::RIPEMD128::DIGESTSIZE;
    }
    std::memcpy(key, digest, std::min<size_t>(digestLength, info.keyLength));
    byte* data = static_cast<byte*>(buffer);
    switch (cipherNumber) {
      case ABS_CIPHER_RIJNDAEL_128:
      case ABS_CIPHER_RIJNDAEL_256:
        RunCipher<CryptoPP::Rijndael>(encipher, key, info.keyLength, data, length);
        break;
      case ABS_CIPHER_DES_SINGLE:
        RunCipher<CryptoPP::DES>(encipher, key, info.keyLength, data, length);
        break;
      case ABS_CIPHER_DES_TRIPLE:
        RunCipher<TripleDes24>(encipher, key, info.keyLength, data, length);
        break;
      case ABS_CIPHER_BLOWFISH:
        RunCipher<CryptoPP::Blowfish>(encipher, key, info.keyLength, data, length);
        break;
      case ABS_CIPHER_TWOFISH_128:
      case ABS_CIPHER_TWOFISH_256:
        RunCipher<CryptoPP::Twofish>(encipher, key, info.keyLength, data, length);
        break;
      case ABS_CIPHER_SQUARE:
        RunCipher<CryptoPP::Square>(encipher, key, info.keyLength, data, length);
        break;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  CryptoPP::SecureWipeBuffer(digest, sizeof digest);
  CryptoPP::SecureWipeBuffer(key, sizeof key);
  return ok;
}

uint32_t GetUInt32LE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutUInt32LE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Stores the cipher and the checksum of the plain data in the page header.
void StampPage(uint8_t* page, uint32_t pageSize, uint8_t cipherNumber) {
  using L = TABSPageCipherLayout;
  page[L::kPageCryptoAlgorithmOffset] = cipherNumber;
  PutUInt32LE(page + L::kDataCRCOffset, CalcCRC32(0, page + L::kHeaderSize, pageSize - L::kHeaderSize));
}

}  // namespace

void TABSPassword::Clear() noexcept {
  // Within capacity resize neither allocates nor throws; it makes the bytes
  // past the text (left by a shorter assignment or a move) wipeable too.
  Password.resize(Password.capacity());
  CryptoPP::SecureWipeBuffer(Password.data(), Password.size());
  Password.clear();
}

TABSPassword::TABSPassword(TABSPassword&& other) noexcept
    : Password(std::move(other.Password)), CryptoAlgorithm(other.CryptoAlgorithm) {
  other.Clear();
}

TABSPassword& TABSPassword::operator=(TABSPassword&& other) noexcept {
  if (this != &other) {
    Clear();
    Password = std::move(other.Password);
    CryptoAlgorithm = other.CryptoAlgorithm;
    other.Clear();
  }
  return *this;
}

std::string_view CipherName(uint8_t cipherNumber) {
  return cipherNumber < kABSCipherCount ? kCiphers[cipherNumber].name : std::string_view();
}

int CipherByName(std::string_view name) {
  for (size_t i = 0; i < kCiphers.size(); ++i)
    if (kCiphers[i].name == name) return static_cast<int>(i);
  return -1;
}

uint32_t CipherBlockSize(uint8_t cipherNumber) {
  return cipherNumber < kABSCipherCount ? kCiphers[cipherNumber].blockSize : 0;
}

bool EncryptBuffer(uint8_t cipherNumber, void* buffer, size_t length, std::string_view password) {
  return Transform(true, cipherNumber, buffer, length, password);
}

bool DecryptBuffer(uint8_t cipherNumber, void* buffer, size_t length, std::string_view password) {
  return Transform(false, cipherNumber, buffer, length, password);
}

bool IsEncipheredPageType(int16_t pageType) {
  return pageType != 2 && pageType != 3 && pageType != 5 && pageType != 7;
}

bool EncipherPageForWrite(uint8_t* page, uint32_t pageSize, const TABSPassword& password) {
  using L = TABSPageCipherLayout;
  if (pageSize < L::kHeaderSize) return false;
  StampPage(page, pageSize, password.CryptoAlgorithm);
  return EncryptBuffer(password.CryptoAlgorithm, page + L::kHeaderSize, pageSize - L::kHeaderSize,
                       password.Password);
}

bool RestorePageAfterWrite(uint8_t* page, uint32_t pageSize, const TABSPassword& password) {
  using L = TABSPageCipherLayout;
  if (pageSize < L::kHeaderSize) return false;
  return DecryptBuffer(page[L::kPageCryptoAlgorithmOffset], page + L::kHeaderSize, pageSize - L::kHeaderSize,
                       password.Password);
}

bool MakeEncipheredPageImage(uint8_t* page, uint8_t* fileImage, uint32_t pageSize,
                             const TABSPassword& password) {
  using L = TABSPageCipherLayout;
  if (pageSize < L::kHeaderSize) return false;
  StampPage(page, pageSize, password.CryptoAlgorithm);
  std::memcpy(fileImage, page, pageSize);
  return EncryptBuffer(password.CryptoAlgorithm, fileImage + L::kHeaderSize, pageSize - L::kHeaderSize,
                       password.Password);
}

void DecipherPageAfterRead(uint8_t* page, uint32_t pageSize, int32_t pageNo, std::string_view password,
                           bool checkCRC) {
  using L = TABSPageCipherLayout;
  bool ok = pageSize >= L::kHeaderSize;
  if (ok) {
    uint8_t* data = page + L::kHeaderSize;
    const size_t length = pageSize - L::kHeaderSize;
    ok = DecryptBuffer(page[L::kPageCryptoAlgorithmOffset], data, length, password);
    if (checkCRC && ok) ok = CalcCRC32(0, data, length) == GetUInt32LE(page + L::kDataCRCOffset);
  }
  if (checkCRC && !ok)
    throw EABSException::CreateFmt(kErrPageCRC, "Decrypt page error. Check CRC failed. PageNo: %d", {pageNo});
}

uint32_t MakePasswordCheckBlock(const TABSPassword& password, uint8_t* block) {
  if (password.CryptoAlgorithm >= kABSCipherCount)
    throw EABSException::CreateFmt(kErrUnknownCipher, "Unknown encryption algorithm: %d",
                                   {int(password.CryptoAlgorithm)});
  // Random bytes 0 to 254: draw from the system's source and drop every FF.
  size_t filled = 0;
  byte pool[2 * kPasswordCheckBlockSize];
  try {
    while (filled < kPasswordCheckBlockSize) {
      CryptoPP::OS_GenerateRandomBlock(false, pool, sizeof pool);
      for (size_t i = 0; i < sizeof pool && filled < kPasswordCheckBlockSize; ++i)
        if (pool[i] != 0xFF) block[filled++] = pool[i];
    }
  } catch (const std::exception& e) {
    CryptoPP::SecureWipeBuffer(pool, sizeof pool);
    throw EABSException::CreateFmt(kErrRandomSource, "Cannot create password check block: %s", {e.what()});
  }
  CryptoPP::SecureWipeBuffer(pool, sizeof pool);
  const uint32_t crc = CalcCRC32(0, block, kPasswordCheckBlockSize);
  if (!EncryptBuffer(password.CryptoAlgorithm, block, kPasswordCheckBlockSize, password.Password))
    throw EABSException(kErrCheckBlockCipher, "Cannot encrypt password check block");
  return crc;
}

bool IsPasswordCorrect(uint8_t cipherNumber, std::string_view password, const uint8_t* block,
                       uint32_t checkCRC) {
  uint8_t plain[kPasswordCheckBlockSize];
  std::memcpy(plain, block, sizeof plain);
  const bool ok = DecryptBuffer(cipherNumber, plain, sizeof plain, password) &&
                  CalcCRC32(0, plain, sizeof plain) == checkCRC;
  CryptoPP::SecureWipeBuffer(plain, sizeof plain);
  return ok;
}

void CheckPassword(TABSPassword& password, uint8_t cryptoAlgorithm, const uint8_t* block, uint32_t checkCRC) {
  password.CryptoAlgorithm = cryptoAlgorithm;
  if (!IsPasswordCorrect(cryptoAlgorithm, password.Password, block, checkCRC))
    throw EABSException(kErrIncorrectPassword, "Cannot open database - incorrect password");
}

}  // namespace tarvelon
