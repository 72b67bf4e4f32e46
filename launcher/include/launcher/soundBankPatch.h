#pragma once
// Sound bank patcher. A bank is a RIFF file of form "FEV " whose "SND "
// chunks each hold an FSB5 sample bank. make_sound_index describes a new
// bank as one "SNDI" entry: its size, where its "SND " chunks lie and,
// zstd-compressed, every byte except the audio. patch_sound_banks rebuilds
// each bank an index names from the old bank on disk: the new non-audio
// bytes from the index, each new sample's audio copied from the old sample
// of the same name and size, everything else as the old bank had it or
// zero. The download that follows only fetches what differs.
#include <cstdint>
#include <string>
#include <vector>

class IGenLoad;
class IGenSave;

constexpr int FSB5_HEADER_SIZE = 60;
constexpr int FSB5_MAX_SAMPLES = 65536;
constexpr int FSB5_MAX_NAME_LENGTH = 4095;
// "FSB5" is looked for among the first bytes of a "SND " chunk's data.
constexpr int FSB5_SEARCH_BYTES = 255;
constexpr int SOUND_INDEX_LEVEL = 18;

// One parsed FSB5 sample bank.
struct Fsb5Info
{
  uint8_t header[FSB5_HEADER_SIZE] = {};
  int64_t fsb5Offset = 0;  // position of "FSB5"
  int64_t headerTotal = 0; // 60 + sample headers + name table; 0: not parsed
  int64_t chunkDataStart = 0;
  int64_t audioStart = 0; // fsb5Offset + headerTotal
  std::vector<uint32_t> sampleOffsets; // relative to the audio start
  std::vector<std::string> sampleNames; // empty without a name table

  uint32_t numSamples() const;
  int32_t dataSize() const;
};
void reset_fsb5_info(Fsb5Info &info);

struct SoundBankChunk
{
  uint32_t id = 0;
  int32_t size = 0;
  uint32_t offset = 0; // position of the chunk id
  uint32_t length = 0; // size + 8
};

struct SoundBankInfo
{
  uint8_t riffHead[12] = {};
  std::vector<SoundBankChunk> chunks; // the "SND " chunks in file order
  std::vector<Fsb5Info> fsb;          // one per chunk
};

struct SoundIndexChunk
{
  uint32_t offset = 0;     // in the bank
  uint32_t length = 0;     // with its 8-byte header
  uint32_t blobOffset = 0; // of its non-audio part
  uint32_t blobLength = 0;
};

struct SoundIndexEntry
{
  uint32_t headerSize = 0, blobSize = 0, compressedSize = 0, bankSize = 0, chunkCount = 0;
  std::vector<SoundIndexChunk> chunks;
  std::string bankName;
  std::vector<uint8_t> blob;
};

// Parses the bank behind `stream` (from position 0). Format errors are
// logged ("ERR: ...") and give false.
bool parse_sound_bank(IGenLoad &stream, SoundBankInfo &out);
// Parses the FSB5 of the "SND " chunk at `chunk_ofs`, ending at `chunk_end`;
// leaves headerTotal 0 on failure.
void parse_fsb5(Fsb5Info &info, int64_t chunk_ofs, IGenLoad &stream, int64_t chunk_end);

// Writes the index entry of the bank at `bank_path`.
bool make_sound_index(const char *bank_path, IGenSave &cwr);
// Reads one entry; false (logged) for a damaged or incomplete one, and for
// one without a blob or chunk records.
bool load_sound_index_entry(SoundIndexEntry &entry, IGenLoad &stream);

// True when every entry was read (banks that could not be patched
// included), false when an entry could not be loaded. An index that cannot
// be opened or is empty changes nothing and gives true.
bool patch_sound_banks(const char *index_path, const char *bank_folder);
bool patch_sound_banks_from_stream(IGenLoad &index, const char *bank_folder);
