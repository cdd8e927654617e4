// Writes a candidate data file for the kandidate-file tests with whatever
// candidates it is given, repeated numbers included, which the encoder
// refuses: kandidate_fixture [--cut N] OUTPUT NUMBER NAME [NUMBER NAME ...].
// Names are written as given (ASCII); district 12, the current data version.
// --cut N drops the last N bytes before the checksum and writes the
// checksum of what is left, as a cut file that passes the checksum has it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/DataFile.h"
#include "tarvelon_settings.h"

int main(int argc, char** argv) {
  std::size_t cut = 0;
  if (argc > 2 && std::string(argv[1]) == "--cut") {
    cut = static_cast<std::size_t>(std::atoi(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: kandidate_fixture [--cut N] OUTPUT NUMBER NAME [NUMBER NAME ...]\n");
    return 2;
  }
  tarvelon::TDataFileHeader header;
  header.version = tarvelon::kDataVersion;
  header.dataType = tarvelon::kDataTypeCandidates;
  header.district = 12;
  std::vector<tarvelon::TCandidate> candidates;
  for (int i = 2; i + 1 < argc; i += 2) candidates.push_back({std::atoi(argv[i]), argv[i + 1]});
  std::string data = tarvelon::EncodeDataFile(header, candidates, tarvelon::settings::DataFileKey());
  if (cut > 0) {
    if (cut + 1 >= data.size()) return 2;
    data.resize(data.size() - 1 - cut);
    data.push_back(static_cast<char>(tarvelon::DataHashOf(data)));
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(data.data(), 1, data.size(), out) != data.size() || std::fclose(out) != 0) return 1;
  return 0;
}
