// The header area of a database file and the page header, byte for byte.
//
// The header area begins at the header base (normally 0; a database may sit
// behind leading bytes of a larger file) and holds, relative to the base:
//     0   76  main header
//    76  280  crypto header
//   356   20  reserved header (int16 size word, then zeros)
//   376    4  NextObjectID (int32)
//   380  ...  pages 0, 1, 2, ..., each PageSize bytes
// All integers are little-endian and the structures packed. The in-memory
// images below are plain structs; Encode/Decode move them to and from the
// exact file bytes.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace tarvelon {

inline constexpr char kABSSignature[] = "TARVELONDATABASE";
inline constexpr int kABSSignatureSize = 16;
inline constexpr int16_t kABSMainHeaderSize = 76;
inline constexpr int16_t kABSCryptoHeaderSize = 280;
inline constexpr int16_t kABSReservedHeaderSize = 20;
inline constexpr double kABSFormatVersion = 7.3;
// Files below this version are of the old format (they need conversion).
inline constexpr double kABSMinCurrentVersion = 2.99;
// No release wrote a version outside kABSOldestFormatVersion to
// kABSFormatVersion: a file that claims one has a damaged header.
inline constexpr double kABSOldestFormatVersion = 1.0;
inline constexpr uint8_t kABSFileStateConsistent = 2;
inline constexpr uint8_t kABSFileStateWriting = 1;
inline constexpr uint8_t kABSEncryptedMark = 0xFF;

// Positions relative to the header base.
inline constexpr int64_t kABSCryptoHeaderPosition = 76;
inline constexpr int64_t kABSReservedHeaderPosition = 356;
inline constexpr int64_t kABSNextObjectIDPosition = 376;
inline constexpr int64_t kABSFirstPagePosition = 380;
// Single bytes locked to mark shared states (never written for that).
inline constexpr int64_t kABSTablesLockPosition = 359;
inline constexpr int64_t kABSHeaderLockPosition = 360;
inline constexpr int64_t kABSObjectIDLockPosition = 376;

struct TABSMainHeader {
  std::array<char, 16> Signature{};
  int16_t MainHeaderSize = kABSMainHeaderSize;
  double Version = kABSFormatVersion;
  uint16_t PageSize = 4096;
  uint16_t ExtentPageCount = 8;
  int32_t TotalPageCount = 0;
  int32_t LastUsedPageNo = -1;
  int32_t ChangeCounter = 0;
  uint8_t FileState = kABSFileStateConsistent;
  uint8_t Encrypted = 0;
  std::array<uint8_t, 32> Reserved{};

  static constexpr int kSize = 76;
  // The values a new file starts with, the signature included.
  static TABSMainHeader Initial(uint16_t pageSize, uint16_t extentPageCount);
  void Encode(uint8_t* bytes) const;           // kSize bytes
  static TABSMainHeader Decode(const uint8_t* bytes);
  std::string SignatureText() const { return std::string(Signature.data(), Signature.size()); }
  bool HasSignature() const;
};

struct TABSCryptoHeader {
  int16_t CryptoHeaderSize = kABSCryptoHeaderSize;
  uint8_t CryptoAlgorithm = 0;
  std::array<uint8_t, 256> PasswordCheckBlock{};
  uint32_t PasswordCheckCRC = 0;

  static constexpr int kSize = 280;
  void Encode(uint8_t* bytes) const;  // kSize bytes; reserved bytes zero
  static TABSCryptoHeader Decode(const uint8_t* bytes);
};

// True when the 18 bytes at p are the signature followed by the int16 76.
bool IsHeaderStart(const uint8_t* p);

// ---- Page header (first 40 bytes of every page) ---------------------------
inline constexpr int kABSPageHeaderSize = 40;
inline constexpr char kABSPageSignature[] = "ABSP";
inline constexpr int kPageSignatureOffset = 0;
inline constexpr int kPageWriteCounterOffset = 4;
inline constexpr int kPageTypeOffset = 8;
inline constexpr int kPageNextPageNoOffset = 10;
inline constexpr int kPageDataCRCOffset = 14;
inline constexpr int kPageCryptoAlgorithmOffset = 20;
inline constexpr int kPageOwnerTableIDOffset = 22;
inline constexpr int kPageReserved26Offset = 26;
// WriteCounter of a page freed on disk.
inline constexpr int32_t kABSFreedPageWriteCounter = 2147483647;
// WriteCounter after 2147483644 starts again at 0.
inline constexpr int32_t kABSWriteCounterWrap = 2147483645;
// Fresh pages start with a random WriteCounter below this.
inline constexpr int32_t kABSInitialWriteCounterLimit = 0x3FFFFFFF;

// Page types.
enum : int16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocks = 7,
  ptTableMetaData = 8,
  ptTableMostUpdated = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12,
};
inline constexpr int32_t kAnyPageType = 255;

// The name used in messages ("PFS Page", ...); raises "Unknown Page Type:
// (%d)" above 12 or below 0.
std::string PageTypeName(int32_t pageType);
// Raises "Wrong page type. Found '%s', but expecting: '%s'" when found
// differs from expected ("Unknown Page Type: (%d)" when found has no name).
void CheckPageType(int32_t found, int32_t expected, int32_t nativeError);

// Fills a zeroed page header with the values of a new page of the type.
void InitPageHeader(uint8_t* header, int16_t pageType, int32_t writeCounter);

}  // namespace tarvelon
