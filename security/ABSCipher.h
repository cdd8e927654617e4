// Page encryption and the password check.
//
// A database created with a non-empty password keeps the data part of its
// pages (everything after the 40-byte page header) enciphered in the file.
// The password itself is never stored: the crypto header holds a 256-byte
// random block enciphered with it and the checksum of the plain block.
//
// Ciphers (the number is stored in the crypto header's CryptoAlgorithm and in
// every enciphered page's PageCryptoAlgorithm):
//   0 "Rijndael_128"  AES, 16-byte blocks, key = RIPEMD-128(password)
//   1 "Rijndael_256"  AES, 16-byte blocks, key = RIPEMD-256(password)
//   2 "DES_Single"    DES, 8-byte blocks, key = first 8 bytes of RIPEMD-128
//   3 "DES_Triple"    three DES stages over 24-byte blocks, key = RIPEMD-128
//                     zero-extended to 24 bytes (see ABSCipher.cpp)
//   4 "Blowfish"      8-byte blocks, key = RIPEMD-256 (32 bytes)
//   5 "Twofish_128"   16-byte blocks, key = RIPEMD-128
//   6 "Twofish_256"   16-byte blocks, key = RIPEMD-256
//   7 "Square"        16-byte blocks, key = RIPEMD-128
// The key is derived afresh for every buffer, and every buffer starts its
// chaining value F at one block of FF bytes, so equal buffers under the same
// key give equal cipher text. Chaining, B the block size:
//   full block P:          C := E(P xor F);  F := F xor C
//   final n < B bytes:     C := first n bytes of (P xor E(F))
// and the inverse when deciphering (the final partial block again uses E).
//
// Passwords are single-byte (cp1251) strings, hashed as their bytes without a
// terminator. Nothing here logs, shows or keeps a password or a key; key
// material is wiped once a buffer is done.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tarvelon {

// Cipher numbers.
enum : uint8_t {
  ABS_CIPHER_RIJNDAEL_128 = 0,
  ABS_CIPHER_RIJNDAEL_256 = 1,
  ABS_CIPHER_DES_SINGLE = 2,
  ABS_CIPHER_DES_TRIPLE = 3,
  ABS_CIPHER_BLOWFISH = 4,
  ABS_CIPHER_TWOFISH_128 = 5,
  ABS_CIPHER_TWOFISH_256 = 6,
  ABS_CIPHER_SQUARE = 7,
};
inline constexpr uint8_t kABSCipherCount = 8;

// The password of a database: its text and the cipher number. When an
// encrypted database is opened, the cipher stored in the file replaces the
// caller's.
//
// The text is overwritten whenever it is dropped: on Clear, on destruction,
// before an assignment replaces it, and in the object a move leaves behind
// (which is then empty). Copies are never made implicitly: a copy is spelt
// TABSPassword(other), and a holder that keeps its own takes one by moving
// that copy in (there is no copy assignment).
struct TABSPassword {
  std::string Password;         // single-byte text
  uint8_t CryptoAlgorithm = 0;  // 0 to 7

  TABSPassword() = default;
  TABSPassword(std::string password, uint8_t cryptoAlgorithm)
      : Password(std::move(password)), CryptoAlgorithm(cryptoAlgorithm) {}
  explicit TABSPassword(const TABSPassword& other)
      : Password(other.Password), CryptoAlgorithm(other.CryptoAlgorithm) {}
  TABSPassword(TABSPassword&& other) noexcept;
  TABSPassword& operator=(const TABSPassword& other) = delete;
  TABSPassword& operator=(TABSPassword&& other) noexcept;
  ~TABSPassword() { Clear(); }

  // Overwrites the whole text buffer, then empties the text.
  void Clear() noexcept;
};

// The engine's name of a cipher ("Rijndael_128", ...); "" above 7.
std::string_view CipherName(uint8_t cipherNumber);
// The cipher number of a name (exact spelling), or -1 when unknown.
[[nodiscard]] int CipherByName(std::string_view name);
// Bytes per block: 16, 8 or 24; 0 above 7.
uint32_t CipherBlockSize(uint8_t cipherNumber);

// Transform length bytes of buffer in place with the cipher and the key
// derived from password. A cipher number above 7 leaves the buffer unchanged
// and reports true. A failure of the cipher is not raised: they report false
// and the buffer is left as the cipher left it (a checksum will tell). A null
// buffer with a non-zero length is refused with false.
[[nodiscard]] bool EncryptBuffer(uint8_t cipherNumber, void* buffer, size_t length, std::string_view password);
[[nodiscard]] bool DecryptBuffer(uint8_t cipherNumber, void* buffer, size_t length, std::string_view password);

// ---- Pages ----------------------------------------------------------------
// The page-level steps of the page cache. `page` is a whole page of pageSize
// bytes, header included; only the data part (pageSize - 40 bytes) is ever
// enciphered. The caller applies them only when the database is encrypted and
// the page is one that is enciphered (see IsEncipheredPageType).
struct TABSPageCipherLayout {
  static constexpr uint32_t kHeaderSize = 40;               // page header bytes
  static constexpr uint32_t kDataCRCOffset = 14;            // uint32 DataCRC
  static constexpr uint32_t kPageCryptoAlgorithmOffset = 20;  // uint8
};

// False for the page types whose pages always stay plain: the allocation map
// pages (2 EAM, 3 PFS) and the direct-access files that are read and locked
// byte by byte (5 active sessions, 7 table locks). True for all others.
bool IsEncipheredPageType(int16_t pageType);

// Before a page is written: store password.CryptoAlgorithm in
// PageCryptoAlgorithm and CalcCRC32(0, data part) in DataCRC, then encipher
// the data part in place. Returns false when the cipher failed.
[[nodiscard]] bool EncipherPageForWrite(uint8_t* page, uint32_t pageSize, const TABSPassword& password);
// After the write: decipher the data part in place again so that the cached
// page stays plain (uses the PageCryptoAlgorithm stored by the step above).
[[nodiscard]] bool RestorePageAfterWrite(uint8_t* page, uint32_t pageSize, const TABSPassword& password);
// Alternative to the two steps above that leaves the cached page untouched
// except for its PageCryptoAlgorithm and DataCRC fields: fills fileImage
// (pageSize bytes, must not overlap page) with the page as it goes to the
// file. Returns false when the cipher failed.
[[nodiscard]] bool MakeEncipheredPageImage(uint8_t* page, uint8_t* fileImage, uint32_t pageSize,
                                           const TABSPassword& password);
// After a page was read: decipher the data part in place with the cipher
// named by the page's own PageCryptoAlgorithm and the given password; then,
// when checkCRC is set, compare CalcCRC32(0, data part) with DataCRC and raise
// EABSException "Decrypt page error. Check CRC failed. PageNo: %d" when they
// differ (also when the cipher failed).
void DecipherPageAfterRead(uint8_t* page, uint32_t pageSize, int32_t pageNo, std::string_view password,
                           bool checkCRC);

// ---- Password check block -------------------------------------------------
inline constexpr size_t kPasswordCheckBlockSize = 256;

// For a new encrypted database (non-empty password): fills block (256 bytes)
// with random bytes, each 0 to 254, from the system's secure random source,
// returns CalcCRC32(0, plain block) for PasswordCheckCRC and leaves the block
// enciphered in place. Raises EABSException when password.CryptoAlgorithm is
// above 7 (such a block would check with any password) or the cipher fails.
[[nodiscard]] uint32_t MakePasswordCheckBlock(const TABSPassword& password, uint8_t* block);

// True when block (256 bytes, as stored) deciphers with cipherNumber and
// password to data whose checksum equals checkCRC. The block is not changed.
[[nodiscard]] bool IsPasswordCorrect(uint8_t cipherNumber, std::string_view password, const uint8_t* block,
                                     uint32_t checkCRC);

// The open-time check: copies cryptoAlgorithm into password, then raises
// EABSException "Cannot open database - incorrect password" (native error
// 30445) unless IsPasswordCorrect.
void CheckPassword(TABSPassword& password, uint8_t cryptoAlgorithm, const uint8_t* block,
                   uint32_t checkCRC);

}  // namespace tarvelon
