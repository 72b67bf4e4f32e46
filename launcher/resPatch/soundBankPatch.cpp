// Rebuilds bank files from a sound index and the old banks on disk.
#include <launcher/gameResPatch.h>
#include <launcher/soundBankPatch.h>

#include "packFile.h"
#include "soundBankInternal.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsFileStreams.h>
#include <ioSys/tarsGenIo.h>
#include <ioSys/tarsMemStreams.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
using res_patch::PackFile;

// The bank name comes from the index: only a plain file name in the folder.
bool bank_path_of(const char *folder, const std::string &name, std::string &out)
{
  // An embedded zero is refused because c_str() below would cut the name there, and the path used
  // would differ from the name that was checked. An empty name or "." would point at the folder
  // itself.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return false;
  char buf[4096];
  if (!join_confined_path(buf, sizeof(buf), folder, name.c_str()))
    return false;
  out = buf;
  return true;
}

// Offsets only tell where samples start, so a size is the distance to the next start, and `end`
// closes the last sample. Offsets 0, 100, 250 with an end of 400 give 100, 150 and 150. Descending
// offsets give a negative size, which the caller rejects.
int64_t sample_size(const std::vector<uint32_t> &offsets, size_t j, int64_t end)
{
  int64_t next = j + 1 < offsets.size() ? int64_t(offsets[j + 1]) : end;
  return next - int64_t(offsets[j]);
}

// Audio of the new samples from old samples of the same name and size.
void patch_chunk_audio(const Fsb5Info &old_fsb, int64_t old_chunk_end, const Fsb5Info &new_fsb, int64_t new_audio_start,
  int64_t new_audio_len, PackFile &old_bank, PackFile &out)
{
  // Names may repeat, so each one maps to a list of old indices in file order, and `used` counts
  // how many are spent. The second new sample of a name is paired with the second old one; surplus
  // copies stay unmatched.
  std::map<std::string, std::vector<size_t>> by_name;
  for (size_t i = 0; i < old_fsb.sampleNames.size() && i < old_fsb.sampleOffsets.size(); i++)
    by_name[old_fsb.sampleNames[i]].push_back(i);
  std::map<std::string, size_t> used;
  const size_t new_count = new_fsb.sampleOffsets.size();
  int matched = 0;
  for (size_t j = 0; j < new_count && j < new_fsb.sampleNames.size(); j++)
  {
    auto it = by_name.find(new_fsb.sampleNames[j]);
    if (it == by_name.end())
      continue;
    size_t &next = used[it->first];
    if (next >= it->second.size())
      continue;
    // The old index is spent even if the sizes turn out to differ, so later duplicates keep their
    // place in the pairing.
    const size_t i = it->second[next++];
    const int64_t old_size = sample_size(old_fsb.sampleOffsets, i, old_fsb.dataSize());
    const int64_t new_size = sample_size(new_fsb.sampleOffsets, j, new_audio_len);
    if (old_size != new_size || new_size <= 0)
      continue;
    const int64_t from = old_fsb.audioStart + old_fsb.sampleOffsets[i];
    const int64_t to_rel = new_fsb.sampleOffsets[j];
    // Both ranges stay inside their chunk's audio: offsets from outside
    // must not reach other chunks or past the bank.
    if (from + old_size > old_chunk_end || to_rel + new_size > new_audio_len)
      continue;
    if (!res_patch::copy_pack_range(old_bank, from, out, new_audio_start + to_rel, new_size))
    {
      // A failed copy may have left part of the sample behind, so the slot goes back to zeros.
      out.writeZerosAt(new_audio_start + to_rel, new_size);
      continue;
    }
    matched++;
  }
  float pct = new_count ? float(matched) * 100.f / float(new_count) : 100.f;
  logdbg("  FSB5 audio: %d/%d matched (%.1f%% reused)", matched, int(new_count), double(pct));
}

// Builds the new bank in layers, each written over the one before: the old bank's bytes, the
// header parts from the index blob, then audio moved from old samples. The entry must have passed
// load_sound_index_entry, which guarantees a first chunk and ranges inside bank and blob.
void patch_bank(const SoundIndexEntry &e, const std::string &bank_path)
{
  FullFileLoadCB bank(bank_path.c_str(), DF_READ | DF_QUIET);
  if (!bank.getFileHandle())
  {
    logwarn("failed to open bank file %s", bank_path);
    return;
  }
  SoundBankInfo old;
  if (!parse_sound_bank(bank, old))
  {
    logerr("failed to parse bank file %s", bank_path);
    return;
  }
  // Chunks are paired by position, so old.chunks[k] and old.fsb[k] below need equal counts on both
  // sides.
  if (old.chunks.size() != e.chunks.size())
  {
    logerr("SND chunk count mismatch between bank file and index file: %d in bank, %d in index", int(old.chunks.size()),
      int(e.chunks.size()));
    return;
  }
  const int64_t old_len = bank.getTargetDataSize();
  bank.close();
  // The stated size is written out whole: a few bytes of index must not
  // fill the disk.
  if (int64_t(e.bankSize) > res_patch::MAX_PATCHED_FILE_SIZE || !res_patch::room_for(bank_path, e.bankSize))
  {
    logerr("sound index: bank size %lld of %s refused (too large or no room on disk)", int64_t(e.bankSize), bank_path);
    return;
  }
  PackFile old_bank;
  if (!old_bank.openRead(bank_path.c_str()))
  {
    logwarn("failed to open bank file %s", bank_path);
    return;
  }
  const std::string temp_path = bank_path + ".tmp";
  res_patch::TempPackFile temp;
  if (!temp.create(temp_path))
  {
    logerr("failed to create tmp bank file %s", temp_path);
    return;
  }
  PackFile &out = temp.file();
  // Growing from 100 to 150 bytes keeps 100 and zeroes 50; shrinking from 150 to 100 keeps 100 and
  // zeroes none.
  const int64_t keep = std::min<int64_t>(old_len, e.bankSize);
  if (!res_patch::copy_pack_range(old_bank, 0, out, 0, keep))
    out.writeZerosAt(0, keep);
  out.writeZerosAt(keep, int64_t(e.bankSize) - keep);
  // The blob opens with everything that precedes the first chunk, so that chunk's offset is also
  // the length to copy.
  out.writeAt(0, e.blob.data(), e.chunks[0].offset);
  for (size_t k = 0; k < e.chunks.size(); k++)
  {
    const SoundIndexChunk &c = e.chunks[k];
    if (c.blobLength == 0)
      continue;
    uint8_t hdr[8];
    memcpy(hdr, "SND ", 4);
    // The record's length counts the 8 header bytes, the stored size does not: 264 is stored as
    // 256, in bytes 00 01 00 00. Lengths below 8 were refused by entry_in_bounds, so this cannot
    // wrap.
    const uint32_t size = c.length - 8;
    for (int i = 0; i < 4; i++)
      hdr[4 + i] = uint8_t(size >> (8 * i));
    out.writeAt(c.offset, hdr, 8);
    const uint8_t *part = e.blob.data() + c.blobOffset;
    out.writeAt(int64_t(c.offset) + 8, part, c.blobLength);

    InPlaceMemLoadCB part_stream(part, int(c.blobLength));
    Fsb5Info fresh;
    if (!res_patch::parse_fsb5_at(fresh, 0, part_stream, c.blobLength, c.blobLength))
    {
      logerr("failed to load FSB5 data for blob %d in index file, skipping audio patching for this blob", int(k));
      continue;
    }
    const int64_t audio_start = int64_t(c.offset) + 8 + c.blobLength;
    const int64_t audio_len = int64_t(c.length) - 8 - c.blobLength;
    // Clearing first leaves zeros, not stale audio, in slots that find no match. A chunk at 200
    // with length 1000 and a header part of 300 has its audio at 508, 692 bytes long, ending with
    // the chunk at 1200.
    out.writeZerosAt(audio_start, audio_len);
    const SoundBankChunk &oc = old.chunks[k];
    patch_chunk_audio(old.fsb[k], int64_t(oc.offset) + oc.length, fresh, audio_start, audio_len, old_bank, out);
  }
  // Closed before the rename, since on Windows an open file can block being replaced.
  old_bank.close();
  // The rebuilt bank replaces the old one in one rename: a crash leaves
  // one of the two under the name.
  if (!temp.commit(bank_path))
  {
    logerr("failed to rename new bank file %s to %s", temp_path, bank_path);
    return;
  }
  logdbg("bank %s updated successfully", bank_path);
}
} // namespace

bool patch_sound_banks_from_stream(IGenLoad &index, const char *bank_folder)
{
  const int64_t size = index.getTargetDataSize();
  while (index.tell() < size)
  {
    SoundIndexEntry e;
    bool ok = false;
    try
    {
      ok = load_sound_index_entry(e, index);
    }
    catch (const IGenLoad::LoadException &)
    {
      ok = false;
    }
    // A bad entry ends the run with false; banks from earlier entries stay patched.
    if (!ok)
    {
      logerr("failed to load index file");
      return false;
    }
    std::string bank_path;
    if (!bank_path_of(bank_folder ? bank_folder : ".", e.bankName, bank_path))
    {
      logerr("sound index: refused bank name <%s>", e.bankName);
      continue;
    }
    logdbg("patching bank file %s...", bank_path);
    if (!file_exists(bank_path.c_str()))
    {
      logdbg("bank file %s does not exist, skipping...", bank_path);
      continue;
    }
    patch_bank(e, bank_path);
  }
  return true;
}

bool patch_sound_banks(const char *index_path, const char *bank_folder)
{
  FullFileLoadCB index(index_path, DF_READ | DF_QUIET);
  // An index that cannot be opened counts as nothing to patch, not as a failure.
  if (!index.getFileHandle())
    return true;
  return patch_sound_banks_from_stream(index, bank_folder);
}
