#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "security/ABSCRC.h"
#include "security/ABSCipher.h"
#include "support/ABSException.h"
#include "tests/EngineErrors.h"

namespace tarvelon {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::CatchEngineError;

Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i);
  return b;
}

Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + seed * 7 + (i >> 8));
  return b;
}

// A cp1251 password ("Пароль" and digits).
const std::string kPassword = "\xCF\xE0\xF0\xEE\xEB\xFC" "2024";

// ---- An independent model of the chaining, built on Crypto++'s ECB mode ----

using BlockFn = std::function<void(uint8_t*)>;  // enciphers one block in place

template <class Cipher>
BlockFn Ecb(const Bytes& key) {
  auto e = std::make_shared<typename CryptoPP::ECB_Mode<Cipher>::Encryption>(key.data(), key.size());
  return [e](uint8_t* block) { e->ProcessData(block, block, Cipher::BLOCKSIZE); };
}

// The 24-byte triple DES, stage by stage with single DES.
BlockFn TripleDes(const Bytes& key24) {
  auto k1 = std::make_shared<CryptoPP::ECB_Mode<CryptoPP::DES>::Encryption>(key24.data(), 8);
  auto k2 = std::make_shared<CryptoPP::ECB_Mode<CryptoPP::DES>::Decryption>(key24.data() + 8, 8);
  auto k3 = std::make_shared<CryptoPP::ECB_Mode<CryptoPP::DES>::Encryption>(key24.data() + 16, 8);
  auto swap = [](uint8_t* b) {
    for (int i = 0; i < 4; ++i) std::swap(b[4 + i], b[8 + i]);
  };
  return [=](uint8_t* b) {
    k1->ProcessData(b, b, 24);
    swap(b);
    k2->ProcessData(b, b, 24);
    swap(b);
    k3->ProcessData(b, b, 24);
  };
}

Bytes Digest(bool wide, const std::string& text) {
  Bytes d(wide ? 32 : 16);
  if (wide)
    CryptoPP::RIPEMD256().CalculateDigest(d.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  else
    CryptoPP::RIPEMD128().CalculateDigest(d.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return d;
}

struct ModelCipher {
  size_t block;
  BlockFn e;
};

ModelCipher Model(uint8_t cipher, const std::string& password) {
  Bytes d128 = Digest(false, password), d256 = Digest(true, password);
  switch (cipher) {
    case 0: return {16, Ecb<CryptoPP::AES>(d128)};
    case 1: return {16, Ecb<CryptoPP::AES>(d256)};
    case 2: return {8, Ecb<CryptoPP::DES>(Bytes(d128.begin(), d128.begin() + 8))};
    case 3: {
      Bytes k = d128;
      k.resize(24, 0);
      return {24, TripleDes(k)};
    }
    case 4: return {8, Ecb<CryptoPP::Blowfish>(d256)};
    case 5: return {16, Ecb<CryptoPP::Twofish>(d128)};
    case 6: return {16, Ecb<CryptoPP::Twofish>(d256)};
    default: return {16, Ecb<CryptoPP::Square>(d128)};
  }
}

Bytes ModelEncipher(uint8_t cipher, const std::string& password, Bytes p) {
  ModelCipher m = Model(cipher, password);
  Bytes f(m.block, 0xFF);
  size_t i = 0;
  for (; i + m.block <= p.size(); i += m.block) {
    for (size_t j = 0; j < m.block; ++j) p[i + j] ^= f[j];
    m.e(&p[i]);
    for (size_t j = 0; j < m.block; ++j) f[j] ^= p[i + j];
  }
  m.e(f.data());
  for (size_t j = 0; i + j < p.size(); ++j) p[i + j] ^= f[j];
  return p;
}

Bytes Enciphered(uint8_t cipher, const std::string& password, Bytes b) {
  EXPECT_TRUE(EncryptBuffer(cipher, b.data(), b.size(), password));
  return b;
}

Bytes Deciphered(uint8_t cipher, const std::string& password, Bytes b) {
  EXPECT_TRUE(DecryptBuffer(cipher, b.data(), b.size(), password));
  return b;
}

// ---- Buffers ----------------------------------------------------------------

TEST(CipherTable, NamesAndBlockSizes) {
  const struct {
    std::string_view name;
    uint32_t block;
  } table[] = {{"Rijndael_128", 16}, {"Rijndael_256", 16}, {"DES_Single", 8}, {"DES_Triple", 24},
               {"Blowfish", 8},      {"Twofish_128", 16},  {"Twofish_256", 16}, {"Square", 16}};
  for (uint8_t c = 0; c < kABSCipherCount; ++c) {
    EXPECT_EQ(CipherName(c), table[c].name);
    EXPECT_EQ(CipherBlockSize(c), table[c].block);
    EXPECT_EQ(CipherByName(table[c].name), c);
  }
  EXPECT_EQ(CipherName(8), "");
  EXPECT_EQ(CipherBlockSize(8), 0u);
  EXPECT_EQ(CipherByName("rijndael_128"), -1);
}

// Known answers computed outside Crypto++ (OpenSSL's AES, DES and Blowfish
// applied to the chaining by hand), key from RIPEMD-128("abc") = c14a1219...69144c77 and
// RIPEMD-256("abc") = afbd6e22...75459b65.
TEST(EncryptBuffer, KnownAnswers) {
  const struct {
    uint8_t cipher;
    Bytes plain;
    std::string_view cipherHex;
  } cases[] = {
      {0, Bytes(16, 0), "867c0e36bbbb8ed83e30096484543997"},
      {1, Bytes(16, 0), "69890f5f3cf805a73dd97f93d7d5fec2"},
      {2, Bytes(8, 0), "37938314f78d2e6b"},
      {3, Bytes(24, 0), "75fdc8f1b8430eac4d7256838d551326ebdec452c00451bd"},
      // two full blocks and an 8-byte partial block
      {0, Counting(40), "2cc4dee080804816bc00a6be79813d12bbc782f24bc6323855f26f872fe43ba1ce7a1e0401067d4c"},
      // two full 8-byte blocks and a 4-byte partial block; Blowfish keyed
      // with all 32 digest bytes
      {2, Counting(20), "41ca5a9c85b2ed4acfd10dc7e759d27e8fa18b7e"},
      {4, Counting(20), "ae683491615f873425834dd758772d3d6e95d34e"},
      // one 24-byte block and a 16-byte partial block, as at the end of the check block
      {3, Counting(40), "6c6f3ddb808fe042082850702063669ba17aaaa22bf36153ad30b57a21a9c291c42e2aea7e917901"},
  };
  for (const auto& c : cases) {
    Bytes expected = FromHex(c.cipherHex);
    EXPECT_EQ(Enciphered(c.cipher, "abc", c.plain), expected) << int(c.cipher);
    EXPECT_EQ(Deciphered(c.cipher, "abc", expected), c.plain) << int(c.cipher);
  }
}

// Every cipher against the model, at lengths around its block size and at a
// page's data part, and back.
TEST(EncryptBuffer, MatchesModelAndRoundTripsForEveryCipher) {
  for (uint8_t c = 0; c < kABSCipherCount; ++c) {
    const size_t b = CipherBlockSize(c);
    for (size_t length : {size_t(1), b - 1, b, b + 1, 2 * b + 3, size_t(256), size_t(4056), size_t(4097)}) {
      SCOPED_TRACE(::testing::Message() << CipherName(c) << " length " << length);
      const Bytes plain = Pattern(length, c);
      const Bytes enc = Enciphered(c, kPassword, plain);
      EXPECT_EQ(enc, ModelEncipher(c, kPassword, plain));
      EXPECT_NE(enc, plain);
      EXPECT_EQ(Deciphered(c, kPassword, enc), plain);
    }
  }
}

TEST(EncryptBuffer, EqualBuffersGiveEqualCipherTextAndPasswordsDiffer) {
  const Bytes plain = Pattern(4056);
  for (uint8_t c = 0; c < kABSCipherCount; ++c) {
    EXPECT_EQ(Enciphered(c, kPassword, plain), Enciphered(c, kPassword, plain)) << int(c);
    EXPECT_NE(Enciphered(c, kPassword, plain), Enciphered(c, kPassword + "x", plain)) << int(c);
    // A wrong password does not restore the data.
    EXPECT_NE(Deciphered(c, "wrong", Enciphered(c, kPassword, plain)), plain) << int(c);
  }
  // The two key widths of one cipher family give different keys.
  EXPECT_NE(Enciphered(0, kPassword, plain), Enciphered(1, kPassword, plain));
  EXPECT_NE(Enciphered(5, kPassword, plain), Enciphered(6, kPassword, plain));
}

TEST(EncryptBuffer, EdgeInputs) {
  Bytes plain = Pattern(100);
  // Cipher numbers above 7 leave the buffer alone and report success.
  for (uint8_t c : {8, 200, 255}) {
    Bytes b = plain;
    EXPECT_TRUE(EncryptBuffer(c, b.data(), b.size(), kPassword));
    EXPECT_TRUE(DecryptBuffer(c, b.data(), b.size(), kPassword));
    EXPECT_EQ(b, plain);
  }
  // Zero length and an empty password are fine; a missing buffer is refused.
  EXPECT_TRUE(EncryptBuffer(0, nullptr, 0, kPassword));
  EXPECT_FALSE(EncryptBuffer(0, nullptr, 16, kPassword));
  EXPECT_FALSE(DecryptBuffer(3, nullptr, 40, kPassword));
  EXPECT_EQ(Deciphered(3, "", Enciphered(3, "", plain)), plain);
  EXPECT_EQ(Enciphered(0, "", plain), ModelEncipher(0, "", plain));
}

// ---- Pages ------------------------------------------------------------------

constexpr uint32_t kPageSize = 4096;

Bytes MakePage() {
  Bytes page = Pattern(kPageSize, 9);
  std::memcpy(page.data(), "ABSP", 4);
  return page;
}

uint32_t StoredCRC(const Bytes& page) {
  return uint32_t(page[14]) | uint32_t(page[15]) << 8 | uint32_t(page[16]) << 16 | uint32_t(page[17]) << 24;
}

TEST(PageCipher, WriteStepsEncipherOnlyTheDataPartAndRestoreIt) {
  for (uint8_t c = 0; c < kABSCipherCount; ++c) {
    SCOPED_TRACE(CipherName(c));
    const TABSPassword password{kPassword, c};
    const Bytes plain = MakePage();
    Bytes page = plain;
    ASSERT_TRUE(EncipherPageForWrite(page.data(), kPageSize, password));
    EXPECT_EQ(page[20], c);
    EXPECT_EQ(StoredCRC(page), CalcCRC32(0, plain.data() + 40, kPageSize - 40));
    Bytes expectedHeader(plain.begin(), plain.begin() + 40);
    expectedHeader[20] = c;
    for (int i = 0; i < 4; ++i) expectedHeader[14 + i] = page[14 + i];
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 40), expectedHeader);
    EXPECT_EQ(Bytes(page.begin() + 40, page.end()),
              ModelEncipher(c, kPassword, Bytes(plain.begin() + 40, plain.end())));

    // The copying form gives the same file image and keeps the page plain.
    Bytes cached = plain, image(kPageSize);
    ASSERT_TRUE(MakeEncipheredPageImage(cached.data(), image.data(), kPageSize, password));
    EXPECT_EQ(image, page);
    EXPECT_EQ(Bytes(cached.begin() + 40, cached.end()), Bytes(plain.begin() + 40, plain.end()));

    ASSERT_TRUE(RestorePageAfterWrite(page.data(), kPageSize, password));
    EXPECT_EQ(page, cached);
  }
}

TEST(PageCipher, ReadUsesThePagesOwnCipherAndChecksTheCRC) {
  const Bytes plain = MakePage();
  // Written with cipher 6 while the database now says 0: the page names its
  // own cipher, so reading needs only the password.
  Bytes written = plain;
  ASSERT_TRUE(EncipherPageForWrite(written.data(), kPageSize, TABSPassword{kPassword, 6}));
  Bytes stamped = plain;
  ASSERT_TRUE(MakeEncipheredPageImage(stamped.data(), Bytes(kPageSize).data(), kPageSize, {kPassword, 6}));

  Bytes page = written;
  EXPECT_NO_THROW(DecipherPageAfterRead(page.data(), kPageSize, 3, kPassword, true));
  EXPECT_EQ(page, stamped);

  auto expectCRCFailure = [&](Bytes bad, const std::string& password) {
    EABSException e = CatchEngineError([&] { DecipherPageAfterRead(bad.data(), kPageSize, 17, password, true); });
    EXPECT_EQ(e.NativeError(), 30360);
    EXPECT_STREQ(e.what(), "Decrypt page error. Check CRC failed. PageNo: 17 - Native error: 30360");
  };
  Bytes damaged = written;
  damaged[1000] ^= 0x01;
  expectCRCFailure(damaged, kPassword);
  expectCRCFailure(written, "another password");
  Bytes badCRC = written;
  badCRC[15] ^= 0x80;
  expectCRCFailure(badCRC, kPassword);

  // With the checks off the page is deciphered and not judged.
  Bytes unchecked = damaged;
  EXPECT_NO_THROW(DecipherPageAfterRead(unchecked.data(), kPageSize, 17, kPassword, false));
}

TEST(PageCipher, IdenticalPagesGiveIdenticalFileImages) {
  Bytes a = MakePage(), b = MakePage();
  b[4] = 0x55;  // another WriteCounter: the header is not part of the cipher text
  ASSERT_TRUE(EncipherPageForWrite(a.data(), kPageSize, {kPassword, 0}));
  ASSERT_TRUE(EncipherPageForWrite(b.data(), kPageSize, {kPassword, 0}));
  EXPECT_EQ(Bytes(a.begin() + 40, a.end()), Bytes(b.begin() + 40, b.end()));
}

TEST(PageCipher, MapAndDirectAccessPagesStayPlain) {
  const struct {
    int16_t type;
    bool enciphered;
  } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {4, true}, {5, false}, {6, true},
               {7, false}, {8, true}, {9, true}, {10, true}, {11, true}, {12, true}};
  for (const auto& c : cases) EXPECT_EQ(IsEncipheredPageType(c.type), c.enciphered) << c.type;
}

// ---- Password check block ---------------------------------------------------

TEST(PasswordCheck, RightWrongAndEmptyPasswordsForEveryCipher) {
  for (uint8_t c = 0; c < kABSCipherCount; ++c) {
    SCOPED_TRACE(CipherName(c));
    uint8_t block[kPasswordCheckBlockSize];
    const uint32_t crc = MakePasswordCheckBlock({kPassword, c}, block);

    Bytes plain(block, block + sizeof block);
    ASSERT_TRUE(DecryptBuffer(c, plain.data(), plain.size(), kPassword));
    EXPECT_EQ(CalcCRC32(0, plain.data(), plain.size()), crc);
    for (uint8_t v : plain) ASSERT_LE(v, 254);

    const Bytes stored(block, block + sizeof block);
    EXPECT_TRUE(IsPasswordCorrect(c, kPassword, block, crc));
    EXPECT_FALSE(IsPasswordCorrect(c, kPassword + " ", block, crc));
    EXPECT_FALSE(IsPasswordCorrect(c, "", block, crc));
    EXPECT_FALSE(IsPasswordCorrect(uint8_t((c + 1) % kABSCipherCount), kPassword, block, crc));
    EXPECT_EQ(Bytes(block, block + sizeof block), stored);  // the check does not alter the block

    // The stored cipher replaces the caller's.
    TABSPassword right{kPassword, uint8_t((c + 3) % kABSCipherCount)};
    EXPECT_NO_THROW(CheckPassword(right, c, block, crc));
    EXPECT_EQ(right.CryptoAlgorithm, c);
    TABSPassword wrong{"wrong", 0};
    EABSException e = CatchEngineError([&] { CheckPassword(wrong, c, block, crc); });
    EXPECT_EQ(e.NativeError(), 30445);
    EXPECT_STREQ(e.what(), "Cannot open database - incorrect password - Native error: 30445");
  }
}

TEST(PasswordCheck, BlocksAreRandomAndUnknownCiphersAreRefused) {
  uint8_t a[kPasswordCheckBlockSize], b[kPasswordCheckBlockSize];
  const uint32_t crcA = MakePasswordCheckBlock({kPassword, 0}, a);
  const uint32_t crcB = MakePasswordCheckBlock({kPassword, 0}, b);
  EXPECT_NE(Bytes(a, a + sizeof a), Bytes(b, b + sizeof b));
  EXPECT_NE(crcA, crcB);
  // A block "enciphered" with an unknown cipher would open with any password.
  EXPECT_EQ(CatchEngineError([&] { (void)MakePasswordCheckBlock({kPassword, 8}, a); }).NativeError(), 30361);
}

TEST(Password, ClearEmptiesTheText) {
  TABSPassword p{kPassword, 2};
  p.Clear();
  EXPECT_TRUE(p.Password.empty());
}

// A password is never copied implicitly (by value, into a container, from a
// getter, by assignment); moves take the text and leave the source empty.
static_assert(!std::is_convertible_v<const TABSPassword&, TABSPassword>);
static_assert(!std::is_copy_assignable_v<TABSPassword>);
static_assert(std::is_nothrow_move_constructible_v<TABSPassword>);
static_assert(std::is_nothrow_move_assignable_v<TABSPassword>);

TEST(Password, MovesLeaveTheSourceEmptyAndCopiesAreWhole) {
  for (const std::string& text : {std::string("short"), kPassword + std::string(100, 'x')}) {
    TABSPassword a{text, 3};
    TABSPassword b(std::move(a));
    EXPECT_EQ(b.Password, text);
    EXPECT_EQ(b.CryptoAlgorithm, 3);
    EXPECT_TRUE(a.Password.empty());  // NOLINT(bugprone-use-after-move): the contract under test
    TABSPassword c{"a much longer text than the one it gets", 1};
    c = std::move(b);
    EXPECT_EQ(c.Password, text);
    EXPECT_TRUE(b.Password.empty());  // NOLINT(bugprone-use-after-move)
    TABSPassword d(c);
    d = TABSPassword(c);  // a copy assigned is spelt out
    EXPECT_EQ(d.Password, text);
    EXPECT_EQ(d.CryptoAlgorithm, 3);
    EXPECT_EQ(c.Password, text);
  }
}

}  // namespace
}  // namespace tarvelon
