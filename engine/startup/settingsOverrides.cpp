// Overrides of the settings block: merges, allow rules and "config" options.
#include <debug/tarsLog.h>
#include <ioSys/tarsBlkBinary.h>
#include <startup/tarsArgv.h>
#include <startup/tarsSettings.h>
#include <util/tarsOAHashNameMap.h>
#include <util/tarsSecretText.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
uint32_t fnv1(const char *s)
{
  uint32_t h = 0x811C9DC5u;
  for (; s && *s; s++)
    h = (h * 16777619u) ^ uint8_t(*s);
  return h;
}

const char *name_or_empty(const char *s) { return s ? s : ""; }

// Appends a copy of param `idx` of `src` to `dst` under the same name.
void add_param_copy(DataBlock &dst, const DataBlock &src, uint32_t idx)
{
  const char *name = src.getName(src.getParamNameId(idx));
  switch (src.getParamType(idx))
  {
    case DataBlock::TYPE_STRING: dst.addStr(name, src.getStrByIndex(idx)); break;
    case DataBlock::TYPE_INT: dst.addInt(name, src.getIntByIndex(idx)); break;
    case DataBlock::TYPE_REAL: dst.addReal(name, src.getRealByIndex(idx)); break;
    case DataBlock::TYPE_POINT2: dst.addPoint2(name, src.getPoint2ByIndex(idx)); break;
    case DataBlock::TYPE_POINT3: dst.addPoint3(name, src.getPoint3ByIndex(idx)); break;
    case DataBlock::TYPE_POINT4: dst.addPoint4(name, src.getPoint4ByIndex(idx)); break;
    case DataBlock::TYPE_IPOINT2: dst.addIPoint2(name, src.getIPoint2ByIndex(idx)); break;
    case DataBlock::TYPE_IPOINT3: dst.addIPoint3(name, src.getIPoint3ByIndex(idx)); break;
    case DataBlock::TYPE_IPOINT4: dst.addIPoint4(name, src.getIPoint4ByIndex(idx)); break;
    case DataBlock::TYPE_BOOL: dst.addBool(name, src.getBoolByIndex(idx)); break;
    case DataBlock::TYPE_E3DCOLOR: dst.addE3dcolor(name, src.getE3dcolorByIndex(idx)); break;
    case DataBlock::TYPE_MATRIX: dst.addTm(name, src.getTmByIndex(idx)); break;
    case DataBlock::TYPE_INT64: dst.addInt64(name, src.getInt64ByIndex(idx)); break;
    default: break;
  }
}

// Overwrites param `at` of `dst` with param `idx` of `src` (same type).
void set_param_copy(DataBlock &dst, uint32_t at, const DataBlock &src, uint32_t idx)
{
  switch (src.getParamType(idx))
  {
    case DataBlock::TYPE_STRING: dst.setStrByIndex(at, src.getStrByIndex(idx)); break;
    case DataBlock::TYPE_INT: dst.setIntByIndex(at, src.getIntByIndex(idx)); break;
    case DataBlock::TYPE_REAL: dst.setRealByIndex(at, src.getRealByIndex(idx)); break;
    case DataBlock::TYPE_POINT2: dst.setPoint2ByIndex(at, src.getPoint2ByIndex(idx)); break;
    case DataBlock::TYPE_POINT3: dst.setPoint3ByIndex(at, src.getPoint3ByIndex(idx)); break;
    case DataBlock::TYPE_POINT4: dst.setPoint4ByIndex(at, src.getPoint4ByIndex(idx)); break;
    case DataBlock::TYPE_IPOINT2: dst.setIPoint2ByIndex(at, src.getIPoint2ByIndex(idx)); break;
    case DataBlock::TYPE_IPOINT3: dst.setIPoint3ByIndex(at, src.getIPoint3ByIndex(idx)); break;
    case DataBlock::TYPE_IPOINT4: dst.setIPoint4ByIndex(at, src.getIPoint4ByIndex(idx)); break;
    case DataBlock::TYPE_BOOL: dst.setBoolByIndex(at, src.getBoolByIndex(idx)); break;
    case DataBlock::TYPE_E3DCOLOR: dst.setE3dcolorByIndex(at, src.getE3dcolorByIndex(idx)); break;
    case DataBlock::TYPE_MATRIX: dst.setTmByIndex(at, src.getTmByIndex(idx)); break;
    case DataBlock::TYPE_INT64: dst.setInt64ByIndex(at, src.getInt64ByIndex(idx)); break;
    default: break;
  }
}

// Merges `source` into `target` level by level; `params` says how one level's params are merged. A
// name the target had beforehand is merged into its block, any other gets a new block: target {a}
// with source {a, b, b} ends as {a, b, b}, the two b blocks kept apart.
template <typename ParamsMerge>
void merge_blocks(DataBlock &target, const DataBlock &source, ParamsMerge &&params)
{
  // Taken before blocks are added; otherwise the second b would be merged into the first.
  std::set<uint32_t> before;
  for (uint32_t i = 0; i < target.blockCount(); i++)
    before.insert(fnv1(name_or_empty(target.getBlock(i)->getBlockName())));
  for (uint32_t i = 0; i < source.blockCount(); i++)
  {
    const DataBlock *sub = source.getBlock(i);
    const char *name = name_or_empty(sub->getBlockName());
    DataBlock *dst = before.count(fnv1(name)) ? target.addBlock(name) : target.addNewBlock(name);
    if (dst)
      merge_blocks(*dst, *sub, params);
  }
  params(target, source);
}

bool has_param_named(const DataBlock &blk, const char *name)
{
  int id = blk.getNameId(name);
  return id >= 0 && blk.findParam(id) >= 0;
}

void log_not_allowed(const DataBlock &blk, const char *name)
{
  log_message(LOGLEVEL_DEBUG, "Settings: '%s/%s' is not allowed for overwrite! check settings.blk",
    name_or_empty(blk.getBlockName()), name);
}

std::mutex filter_names_lock;
// Shared by the filters gen_default_override_filter returns, so names added later also bind the
// earlier ones.
std::set<std::string> &filter_names()
{
  static std::set<std::string> names;
  return names;
}
} // namespace

// Params of a name are replaced as a group, whatever their types: x=1, x=2 with x=3 over them
// leaves x=3. Replaced params move to the end.
void merge_override_block(DataBlock &target, const DataBlock &source)
{
  merge_blocks(target, source, [](DataBlock &t, const DataBlock &s) {
    // All removals come before all additions; in one loop the second of two same-named source
    // params would remove the first.
    for (uint32_t i = 0; i < s.paramCount(); i++)
      while (t.removeParam(s.getName(s.getParamNameId(i))))
      {
      }
    for (uint32_t i = 0; i < s.paramCount(); i++)
      add_param_copy(t, s, i);
  });
}

// Like merge_override_block, but a param that keeps its type keeps its place. The k-th target
// param of a name is paired with the k-th source one: with ints 1, 2, 3 and a single source int 7,
// the first becomes 7 and the last two are removed.
void merge_override_block_in_place(DataBlock &target, const DataBlock &source)
{
  merge_blocks(target, source, [](DataBlock &t, const DataBlock &s) {
    std::vector<int> seen;
    for (uint32_t i = 0; i < s.paramCount(); i++)
    {
      int sid = s.getParamNameId(i);
      // A name is handled whole at its first occurrence, so repeats are passed over.
      if (std::find(seen.begin(), seen.end(), sid) != seen.end())
        continue;
      seen.push_back(sid);
      const char *name = s.getName(sid);
      std::vector<uint32_t> src, dst;
      for (int k = int(i); k >= 0; k = s.findParam(sid, k))
        src.push_back(uint32_t(k));
      // The id may differ between the two blocks, so it is looked up again by name.
      int tid = t.getNameId(name);
      for (int k = tid >= 0 ? t.findParam(tid) : -1; k >= 0; k = t.findParam(tid, k))
        dst.push_back(uint32_t(k));
      // Same-type pairs are set in place; target params left over (or of
      // another type) are removed from the back, so earlier indices stay put;
      // the rest of the source is appended.
      std::vector<uint32_t> appended, removed;
      for (size_t k = 0; k < std::max(src.size(), dst.size()); k++)
        if (k < src.size() && k < dst.size() && t.getParamType(dst[k]) == s.getParamType(src[k]))
          set_param_copy(t, dst[k], s, src[k]);
        else
        {
          if (k < dst.size())
            removed.push_back(dst[k]);
          if (k < src.size())
            appended.push_back(src[k]);
        }
      for (size_t k = removed.size(); k-- > 0;)
        t.removeParamById(removed[k]);
      for (uint32_t k : appended)
        add_param_copy(t, s, k);
    }
  });
}

// Removes from `blk` what `rules` doesn't permit and logs it. A param needs one of the same name
// in the rules; with allow-all or force that need falls away. A param named under __exclude_allow
// is refused either way.
void filter_allowed_overrides(DataBlock &blk, const DataBlock &rules, bool force_default)
{
  bool allowAll = rules.getBool("__allow_all_params", false);
  const DataBlock *exclude = rules.getBlockByName("__exclude_allow");
  if (!exclude)
    exclude = &DataBlock::emptyBlock;
  // Passed down to nested blocks as their default, while __allow_all_params counts for this level
  // alone.
  bool force = rules.getBool("__allow_force_apply_all", force_default);

  // From the back, so a removal doesn't shift the indices still to come.
  for (int i = int(blk.paramCount()) - 1; i >= 0; i--)
  {
    const char *name = blk.getName(blk.getParamNameId(uint32_t(i)));
    bool excluded = has_param_named(*exclude, name);
    bool refused = (allowAll || force) ? excluded : (excluded || !has_param_named(rules, name));
    if (refused)
    {
      log_not_allowed(blk, name);
      blk.removeParamById(uint32_t(i));
    }
  }
  for (int i = int(blk.blockCount()) - 1; i >= 0; i--)
  {
    DataBlock *sub = blk.getBlock(uint32_t(i));
    const char *name = name_or_empty(sub->getBlockName());
    const DataBlock *subRules = rules.getBlockByName(name);
    // A block with rules is filtered by them even under force. One without is kept whole under
    // force and dropped otherwise.
    if (subRules)
      filter_allowed_overrides(*sub, *subRules, force);
    else if (!force)
    {
      // Logged first, as the name belongs to the block about to go.
      log_not_allowed(blk, name);
      blk.removeBlockById(uint32_t(i));
    }
  }
}

// `overrides` is filtered in place, so the caller's block loses its refused entries.
void apply_overrides(DataBlock &target, DataBlock &overrides, bool force_default, bool keep_as_given, bool in_place)
{
  if (keep_as_given)
  {
    // Saved before filtering, so it also shows what is refused below.
    DataBlock *orig = target.addBlock("originalConfigBlk");
    orig->setFrom(&overrides);
  }
  // Read from the target before merging, so these overrides have no say in it. Without rules the
  // empty block refuses everything unless force is set.
  bool force = target.getBool("__allow_force_apply_all", force_default);
  const DataBlock *rules = target.getBlockByName("__allowedConfigOverrides");
  DataBlock empty;
  filter_allowed_overrides(overrides, rules ? *rules : empty, force);
  if (in_place)
    merge_override_block_in_place(target, overrides);
  else
    merge_override_block(target, overrides);
}

std::string settings_override_log_text(const char *text)
{
  std::string t = name_or_empty(text);
  size_t shown = secret_text_shown_length(t);
  if (shown == std::string::npos)
    return t;
  // The log line shows at most 255 bytes of the name.
  if (shown > 255)
    t.erase(255, shown - 255);
  // With 300 bytes shown, bytes 255 to 299 are already cut, so what followed them now starts at
  // 255.
  return hide_secret_text(t);
}

// Folders before the '=' become nested blocks: "a/b/size:i=4" parses "size:i=4" and merges it into
// block b of a.
void apply_config_override(DataBlock &blk, const char *text, const char *option_name)
{
  std::string t = name_or_empty(text);
  size_t eq = t.find('=');
  // Split only up to the '=', so a slash in the value doesn't count. Without '=' the whole text is
  // taken.
  std::string path = t.substr(0, eq);
  DataBlock *at = &blk;
  size_t start = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
    at = at->addBlock(path.substr(start, slash - start).c_str());
  std::string last = t.substr(start);
  DataBlock parsed;
  bool ok = datablock_load_with_flags(parsed, 1, DataBlock::acceptUntypedParams,
    [&] { return parsed.loadText(last.c_str(), int(last.size()), option_name); });
  std::string shown = settings_override_log_text(text);
  if (ok)
  {
    merge_override_block(*at, parsed);
    log_message(LOGLEVEL_DEBUG, "applied '%s' to '%s'", shown.c_str(), option_name);
  }
  else
    log_message(LOGLEVEL_WARN, "can't apply '%s' to '%s'", shown.c_str(), option_name);
}

void apply_config_overrides(DataBlock &blk, const OverrideFilter &filter)
{
  int index = 0;
  // get_argv_value moves `index` past each match, so later options are applied later and win. An
  // option without a value gives "" and is skipped for lack of '='. A null filter lets everything
  // through.
  while (const char *v = get_argv_value("config", index, nullptr))
    if (strchr(v, '=') && (!filter || filter(v)))
      apply_config_override(blk, v, "config");
}

OverrideFilter gen_default_override_filter(const NameMap *names)
{
  if (names)
  {
    std::lock_guard<std::mutex> hold(filter_names_lock);
    for (uint32_t i = 0; i < names->nameCount(); i++)
      filter_names().insert(names->getName(i));
  }
  return [](const char *text) {
    std::string t = name_or_empty(text);
    std::lock_guard<std::mutex> hold(filter_names_lock);
    // The name runs to the first ':', so "a/b:i=1" is looked up as "a/b"; listed names are
    // refused.
    return !filter_names().count(t.substr(0, t.find(':')));
  };
}
