#pragma once
// Bencoding (BitTorrent metadata) as the SDK reads and writes it.
//
// KavBencode reads strictly: no blanks, no skipping, every length checked
// against the input; a length beyond 64 bits or an integer outside the
// int64 range fails. Dictionary keys may arrive unsorted or repeated (the
// last one wins). parseWithInfoHash also takes the SHA-1 of the raw bytes
// of the top-level "info" member: the torrent's info-hash.
//
// KavBencoder writes canonical bencoding (keys in sorted byte order, bools
// as i1e / i0e). Floats and nulls cannot be written: the writer logs
// "Value type incompatible with bencode" and fails.
#include <kav/kavParser.h>

#include <string>

class KavBencode : public KavParser
{
public:
  bool parseValue(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target) override;

  // An empty input answers false. For a top-level dictionary, `info_hash`
  // becomes the 20-byte SHA-1 of the last top-level "info" member's value
  // as it stands in the input; without one (or for another top-level kind)
  // it keeps what it held.
  bool parseWithInfoHash(const std::vector<uint8_t> &data, std::vector<uint8_t> &info_hash);

private:
  bool readDict(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target, std::vector<uint8_t> *info_hash);
};

class KavBencoder : public KavBencode
{
public:
  // Appends the bencoding of the value.
  bool toBencode(std::string &output) const { return writeBencode(val, output); }
  // Writes nothing when the value cannot be written.
  bool saveFile(const KavPath &path) const;

  // A failure stops at once; what was appended so far stays in the output.
  static bool writeBencode(const KavParserVal &value, std::string &output);
};
