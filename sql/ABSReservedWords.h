// The reserved words of the SQL dialect. A word's index is its position in
// the table; parsers refer to words by these indices. kReservedWordCount (one
// past the last word) marks a token that is not a reserved word.
#pragma once
#include <cstdint>
#include <string_view>

namespace tarvelon {

inline constexpr int16_t kReservedWordCount = 292;

// The upper-case word at index (0 <= index < kReservedWordCount).
std::string_view ReservedWord(int index);

// Index of the word whose upper-case form equals text upper-cased (letters
// a to z only), or kReservedWordCount when it is not a reserved word.
int16_t FindReservedWord(std::string_view text);

// Indices used by the parsers.
enum TReservedWord : int16_t {
  rwALL = 3, rwAND = 6, rwANY = 7, rwAS = 9, rwASC = 10, rwAVG = 14, rwBETWEEN = 16,
  rwBY = 20, rwCASE = 23, rwCAST = 24, rwCOALESCE = 32, rwCOUNT = 44,
  rwCURRENT_DATE = 48, rwCURRENT_TIME = 49, rwCURRENT_TIMESTAMP = 50, rwDATE = 53,
  rwDELETE = 62, rwDESC = 63, rwDISTINCT = 68, rwELSE = 72, rwEND = 73, rwESCAPE = 75,
  rwEXISTS = 80, rwEXTRACT = 82, rwFALSE = 83, rwFROM = 90, rwIN = 102, rwINSERT = 108,
  rwIS = 114, rwLIKE = 123, rwLOWER = 125, rwMAX = 127, rwMIN = 129, rwNOT = 140,
  rwNULL = 141, rwOR = 150, rwSELECT = 179, rwSOME = 185, rwSUBSTRING = 191, rwSUM = 192,
  rwTABLE = 194, rwTHEN = 196, rwTIME = 197, rwTIMESTAMP = 198, rwTRIM = 207,
  rwTRUE = 208, rwUNKNOWN = 211, rwUPDATE = 212, rwUPPER = 213, rwWHEN = 222,
  rwWHERE = 224, rwLASTAUTOINC = 234, rwLTRIM = 239, rwRTRIM = 240, rwPOS = 241, rwLENGTH = 242,
  rwSYSDATE = 243, rwNOW = 244, rwTODATE = 245, rwTOSTRING = 246, rwMIMETOBIN = 263,
  rwROWNUM = 264, rwTRUNCATE = 266,
  rwADD = 2, rwALTER = 5, rwCOLUMN = 35, rwCOMMIT = 36, rwCORRESPONDING = 43, rwCREATE = 45,
  rwCROSS = 46, rwDEFAULT = 59, rwDROP = 71, rwEXCEPT = 76, rwFULL = 91, rwGROUP = 97,
  rwHAVING = 98, rwIMMEDIATE = 101, rwINNER = 105, rwINTEGER = 110, rwINTERSECT = 111,
  rwINTO = 113, rwJOIN = 116, rwKEY = 117, rwLEFT = 121, rwMEMORY = 128, rwMINUS = 130,
  rwNATURAL = 136, rwON = 146, rwORDER = 151, rwOUTER = 152, rwPRIMARY = 161, rwRIGHT = 172,
  rwROLLBACK = 173, rwSET = 182, rwSMALLINT = 184, rwTO = 201, rwTOP = 202, rwTRANSACTION = 204,
  rwUNION = 209, rwUNIQUE = 210, rwUSING = 216, rwVALUES = 218, rwPASSWORD = 230,
  rwBLOBBLOCKSIZE = 231, rwBLOBCOMPRESSIONMODE = 232, rwBLOBCOMPRESSIONALGORITHM = 233,
  rwMODIFY = 235, rwINDEX = 237, rwNOCASE = 238, rwINCREMENT = 249, rwMAXVALUE = 251,
  rwMINVALUE = 252, rwCYCLED = 253, rwNOMAXVALUE = 254, rwNOMINVALUE = 255, rwNOCYCLED = 256,
  rwINITIALVALUE = 257, rwSTARTVALUE = 258, rwRENAME = 259, rwSTART = 260, rwFLUSH = 261,
  rwIF = 265,
  rwNONE = kReservedWordCount,
};

}  // namespace tarvelon
