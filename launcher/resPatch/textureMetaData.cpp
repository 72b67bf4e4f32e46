// The texture-name suffix in both directions, the configuration-block form
// and the device-code lookups of TextureMetaData.
#include <launcher/textureMetaData.h>

#include <debug/tarsLog.h>
#include <generic/tarsVector.h>
#include <ioSys/tarsDataBlock.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsProcess.h>
#include <util/tarsStrCase.h>
#include <util/tarsWideText.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Converts texture settings between a record, a compact suffix after the last '?' of a texture
// name, and a configuration block. decode() resets the record, walks the suffix with scan_suffix()
// and then checks ranges with isValid(); encode() leaves out fields at their default, so both
// sides must agree on letters and omitted values. read() and write() do the same for blocks, with
// words in place of letters. The letter, word and device tables are indexed by the setting codes,
// so their order must match the enums. A name function called without a buffer uses its own static
// one, which its next such call overwrites.
const char ADDR_CHARS[] = "wmcbo";
const char *const ADDR_WORDS[] = {"wrap", "mirror", "clamp", "border", "mirrorOnce"};
const char AFUNC_CHARS[] = "imda";
const char *const AFUNC_WORDS[] = {"min", "mul", "div", "abs"};
const char FILT_CHARS[] = "dsbnpl";
const char *const FILT_WORDS[] = {"default", "smooth", "best", "none", "point", "linear"};
const int TEX_FILTER_DEVICE[] = {2, 2, 3, 5, 1, 2};
const int MIP_FILTER_DEVICE[] = {3, 3, 3, 1, 2, 3};

int char_code(const char *table, char c)
{
  // strchr also finds the terminating zero, so without this test the end of the text would yield
  // the table's length (5 for ADDR_CHARS) as a code.
  if (!c)
    return -1;
  const char *at = strchr(table, c);
  return at ? int(at - table) : -1;
}

int word_code(const char *const *words, int count, const char *word)
{
  // The comparison ignores case, unlike the suffix letters looked up by char_code().
  for (int i = 0; i < count; i++)
    if (str_icmp(words[i], word) == 0)
      return i;
  return -1;
}

bool is_hex_run(const char *p, int n)
{
  // Stops at the first non-hex character, the terminating zero included, so a text shorter than n
  // is not read past its end.
  for (int i = 0; i < n; i++)
    if (!isxdigit(uint8_t(p[i])))
      return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number at `p` (digits only); the scanner then stands after all
// of its digits.
bool scan_decimal(const char *&p, long &v)
{
  // strtol would also take leading spaces and a sign; this test refuses them before it runs. On
  // refusal both p and v stay as they were.
  if (!is_digit(*p))
    return false;
  v = strtol(p, nullptr, 10);
  while (is_digit(*p))
    p++;
  return true;
}

// Keeps hqMip <= mqMip <= lqMip by raising the later ones. The middle value goes first because the
// last is compared with the raised one: 3, 1, 2 becomes 3, 3, 3.
void raise_mips(TextureMetaData &m)
{
  if (m.mqMip < m.hqMip)
    m.mqMip = m.hqMip;
  if (m.lqMip < m.mqMip)
    m.lqMip = m.mqMip;
}

struct ScanResult
{
  bool ok = true;
  int errAt = 0;                // offset of the offending character from the scan's origin
  // Points into the scanned text, so it lives no longer than that text; null when no "S" field was
  // reached.
  const char *nameAt = nullptr; // text after an "S" field
};

// Walks the fields from `p` on. With `m` the fields are stored (the "S"
// name only with `keep_name`); without it the "<" and ">" characters are
// refused. Offsets count from `origin`.
ScanResult scan_suffix(const char *origin, const char *p, TextureMetaData *m, bool keep_name)
{
  ScanResult r;
  auto fail = [&](const char *at) {
    r.ok = false;
    r.errAt = int(at - origin);
    return r;
  };
  // A check without a record runs the same parsing code and stores into this throwaway, so both
  // uses accept the same field values.
  TextureMetaData scratch;
  TextureMetaData &t = m ? *m : scratch;
  // Fields may come in any order and may repeat, the later one winning. A failure does not undo
  // the fields already stored in the record.
  while (*p)
  {
    char letter = *p;
    const char *op = p + 1;
    switch (letter)
    {
      case '<':
      case '>':
        if (!m)
          return fail(p);
        if (letter == '<')
          t.lessFlag = 1;
        else
          t.greaterFlag = 1;
        p = op;
        continue;
      default: break;
    }
    // Field letters are taken in either case, but value letters are matched exactly. After "Ac" an
    // "M" therefore starts a new field, while an "m" is the V mode mirror.
    switch (toupper(uint8_t(letter)))
    {
      case 'A':
      {
        int u = char_code(ADDR_CHARS, op[0]);
        if (u < 0)
          return fail(op);
        // One to three letters: a missing V repeats U and a missing W repeats V. "Ac" clamps all
        // three, and "Acw" gives clamp, wrap, wrap.
        int v = char_code(ADDR_CHARS, op[1]);
        int w = v >= 0 ? char_code(ADDR_CHARS, op[2]) : -1;
        t.addrU = u;
        t.addrV = v >= 0 ? v : u;
        t.addrW = w >= 0 ? w : t.addrV;
        p = op + 1 + (v >= 0) + (w >= 0);
        break;
      }
      case 'B':
        if (!is_hex_run(op, 8))
          return fail(op);
        // The copy cuts the number at eight digits. Letters such as D are both hex digits and
        // field letters, so strtoul on the text itself could swallow the next field.
        t.borderColor = uint32_t(strtoul(std::string(op, 8).c_str(), nullptr, 16));
        p = op + 8;
        break;
      case 'D':
        t.setFlag(TextureMetaData::FLG_D, true);
        p = op;
        break;
      case 'F':
      {
        int f = char_code(FILT_CHARS, *op);
        // Linear is a mip-only mode, and smooth and best under 'M' are texture-only; isValid()
        // holds the same rule.
        if (f < 0 || f == TextureMetaData::FILT_LINEAR)
          return fail(op);
        t.texFilterMode = f;
        p = op + 1;
        break;
      }
      case 'M':
      {
        int f = char_code(FILT_CHARS, *op);
        if (f < 0 || f == TextureMetaData::FILT_SMOOTH || f == TextureMetaData::FILT_BEST)
          return fail(op);
        t.mipFilterMode = f;
        p = op + 1;
        break;
      }
      case 'L':
      {
        char *end = nullptr;
        // A signed number in thousandths, as read() and write() scale it: "L-250" is a bias of
        // -0.25.
        long v = strtol(op, &end, 10);
        if (end == op)
          return fail(op);
        t.lodBias = int16_t(v);
        p = end;
        break;
      }
      case 'N':
      {
        int f = char_code(AFUNC_CHARS, *op);
        const char *q = op + 1;
        long v = 0;
        // The letter is tested first because at the end of the text q already lies beyond the
        // terminating zero. The upper limit on the number is left to isValid().
        if (f < 0 || !scan_decimal(q, v))
          return fail(op);
        t.aniFunc = uint8_t(f);
        t.anisotropy = uint16_t(v);
        p = q;
        break;
      }
      case 'P':
      case 'T':
      case 'X':
      case 'Z':
      {
        if (*op != '0' && *op != '1')
          return fail(op);
        char up = char(toupper(uint8_t(letter)));
        uint16_t bit = up == 'P' ? TextureMetaData::FLG_NONPOW2
                       : up == 'T' ? TextureMetaData::FLG_OPTIMIZE
                       : up == 'X' ? TextureMetaData::FLG_OVERRIDE
                                   : TextureMetaData::FLG_PACK;
        t.setFlag(bit, *op == '1');
        p = op + 1;
        break;
      }
      case 'Q':
      {
        const char *q = op;
        long v = 0;
        if (!scan_decimal(q, v))
          return fail(op);
        // Mip numbers keep their low four bits, so 17 is stored as 1.
        t.hqMip = unsigned(v) & 15;
        // A '-' belongs to this field only when a digit follows; otherwise it is left for the next
        // round, which refuses it as an unknown letter.
        if (*q == '-' && is_digit(q[1]))
        {
          q++;
          scan_decimal(q, v);
          t.mqMip = unsigned(v) & 15;
          if (*q == '-' && is_digit(q[1]))
          {
            q++;
            scan_decimal(q, v);
            t.lqMip = unsigned(v) & 15;
          }
        }
        // A short form can leave the later mips below the first: "Q3" over 1 and 2 ends as 3, 3,
        // 3.
        raise_mips(t);
        p = q;
        break;
      }
      case 'R':
        t.setFlag(TextureMetaData::FLG_IES_ROTATION, true);
        p = op;
        break;
      case 'S':
        // The name runs to the end of the text, whatever letters it holds, so "S" has to be the
        // last field and encode() writes it last.
        r.nameAt = op;
        if (m && keep_name)
          t.setBaseTex(op);
        return r;
      case 'U':
      {
        const char *q = op;
        long v = 0;
        if (!scan_decimal(q, v))
          return fail(op);
        // Read in base 10, so the leading zero encode() writes is harmless: "U05" gives 5.
        t.stubTexIdx = unsigned(v) & 15;
        p = q;
        break;
      }
      case 'V':
        if (!is_hex_run(op, 4))
          return fail(op);
        // Exactly four digits, cut out for the same reason as the border colour. The value is the
        // scale above 1 in steps of 1/2048: "V0800" is 2048, a scale of 2.
        t.iesScale = uint16_t(strtoul(std::string(op, 4).c_str(), nullptr, 16));
        p = op + 4;
        break;
      default: return fail(p);
    }
  }
  return r;
}

MemString &own_buffer(MemString *buf, MemString &fallback) { return buf ? *buf : fallback; }
} // namespace

// The assignment frees whatever baseTex it finds, so that member must already be null when this
// body runs.
TextureMetaData::TextureMetaData(const TextureMetaData &other) { *this = other; }

TextureMetaData &TextureMetaData::operator=(const TextureMetaData &other)
{
  if (this == &other)
    return *this;
  // Each record owns its copy of the name. The old one is held here and freed after the new copy
  // is made.
  char *keep = baseTex;
  addrU = other.addrU, addrV = other.addrV, addrW = other.addrW, hqMip = other.hqMip;
  mqMip = other.mqMip, lqMip = other.lqMip;
  aniFunc = other.aniFunc;
  anisotropy = other.anisotropy;
  flags = other.flags;
  borderColor = other.borderColor;
  lodBias = other.lodBias;
  texFilterMode = other.texFilterMode, mipFilterMode = other.mipFilterMode, stubTexIdx = other.stubTexIdx;
  lessFlag = other.lessFlag, greaterFlag = other.greaterFlag;
  iesScale = other.iesScale;
  baseTex = other.baseTex ? str_dup(other.baseTex, default_allocator) : nullptr;
  if (keep)
    default_allocator->free(keep);
  return *this;
}

TextureMetaData::~TextureMetaData()
{
  if (baseTex)
    default_allocator->free(baseTex);
}

const TextureMetaData &TextureMetaData::defaults()
{
  static const TextureMetaData record;
  return record;
}

// Goes through the assignment, so a held baseTex is freed and pointers to it become stale.
void TextureMetaData::setDefault() { *this = defaults(); }

// Copies the name; null and empty both become null. The argument must not point into the current
// baseTex, which is freed before the copy is taken.
void TextureMetaData::setBaseTex(const char *name)
{
  if (baseTex)
    default_allocator->free(baseTex);
  baseTex = name && *name ? str_dup(name, default_allocator) : nullptr;
}

// Guards encode() and write(), which refuse a record that fails. Anisotropy 0 is allowed except
// with the div function, and the flags must fit six bits. Addressing modes are not checked here.
bool TextureMetaData::isValid() const
{
  return aniFunc <= AFUNC_ABS && anisotropy <= 16 && !(aniFunc == AFUNC_DIV && anisotropy == 0) && flags <= 63 &&
         texFilterMode != FILT_LINEAR && mipFilterMode != FILT_SMOOTH && mipFilterMode != FILT_BEST;
}

bool TextureMetaData::operator==(const TextureMetaData &o) const
{
  // Names are compared by content; a null name does not equal an empty one.
  bool same_name = (!baseTex && !o.baseTex) || (baseTex && o.baseTex && strcmp(baseTex, o.baseTex) == 0);
  return same_name && addrU == o.addrU && addrV == o.addrV && addrW == o.addrW && hqMip == o.hqMip && mqMip == o.mqMip &&
         lqMip == o.lqMip && aniFunc == o.aniFunc && anisotropy == o.anisotropy && flags == o.flags &&
         borderColor == o.borderColor && lodBias == o.lodBias && texFilterMode == o.texFilterMode &&
         mipFilterMode == o.mipFilterMode && stubTexIdx == o.stubTexIdx && lessFlag == o.lessFlag &&
         greaterFlag == o.greaterFlag && iesScale == o.iesScale;
}

const char *TextureMetaData::encode(const char *base_name, MemString *buf) const
{
  static MemString encoded;
  if (!base_name)
    base_name = "";
  // A default record gets no '?' at all: the caller's own pointer comes back and the buffer is
  // left untouched.
  if (*this == defaults())
    return base_name;
  if (!isValid())
    return nullptr;
  MemString &out = own_buffer(buf, encoded);
  auto add = [&](const char *format, auto... args) {
    SafeArgArray<decltype(args)...> arr(args...);
    out.aprintf(0, format, arr.data(), arr.count());
  };
  out.clear();
  add("%s?", base_name);
  if (texFilterMode != FILT_DEF)
    add("F%c", FILT_CHARS[texFilterMode]);
  if (mipFilterMode != FILT_DEF)
    add("M%c", FILT_CHARS[mipFilterMode]);
  // The colour is written only when it is not zero and some axis uses the border mode, always as
  // the eight digits the scanner demands. write() stores any nonzero colour.
  if ((addrU == ADDR_BORDER || addrV == ADDR_BORDER || addrW == ADDR_BORDER) && borderColor)
    add("B%08x", borderColor);
  if (lodBias)
    add("L%d", int(lodBias));
  if (addrU || addrV || addrW)
  {
    add("A%c", ADDR_CHARS[addrU]);
    // Letters the scanner can fill in are dropped: clamp, wrap, wrap becomes "Acw", but wrap,
    // wrap, clamp needs all of "Awwc".
    if (!(addrU == addrV && addrV == addrW))
      add("%c", ADDR_CHARS[addrV]);
    if (addrV != addrW)
      add("%c", ADDR_CHARS[addrW]);
  }
  if (hqMip != 0 || mqMip != 1 || lqMip != 2)
  {
    add("Q%d", int(hqMip));
    // The middle number is also needed when only the last differs, because the scanner reads by
    // position: 0, 1, 5 becomes "Q0-1-5", while 1, 1, 2 is just "Q1".
    if (!(mqMip == 1 && lqMip == 2))
      add("-%d", int(mqMip));
    if (lqMip != 2)
      add("-%d", int(lqMip));
  }
  // Letter and number go together, since the scanner refuses one without the other.
  if (aniFunc != AFUNC_MUL || anisotropy != 1)
    add("N%c%d", AFUNC_CHARS[aniFunc], int(anisotropy));
  if (stubTexIdx)
    add("U%02d", int(stubTexIdx));
  // T and Z are written when their flag is off, the other flags when theirs is on; a missing field
  // stands for the default state.
  if (!hasFlag(FLG_OPTIMIZE))
    add("T0");
  if (!hasFlag(FLG_PACK))
    add("Z0");
  if (hasFlag(FLG_NONPOW2))
    add("P1");
  if (hasFlag(FLG_D))
    add("D");
  if (hasFlag(FLG_OVERRIDE))
    add("X1");
  if (hasFlag(FLG_IES_ROTATION))
    add("R");
  if (iesScale)
    add("V%04x", int(iesScale));
  if (baseTex && *baseTex)
    add("S%s", baseTex);
  return out.str();
}

bool TextureMetaData::decode(const char *text, bool keep_name)
{
  // The reset comes first because the suffix names only departures from the defaults. A text
  // without '?' thus succeeds with a default record.
  setDefault();
  const char *q = text ? strrchr(text, '?') : nullptr;
  if (!q)
    return true;
  ScanResult r = scan_suffix(text, q + 1, this, keep_name);
  // Range errors belong to no single character, so the reported offset is the end of the text.
  if (r.ok && !isValid())
  {
    r.ok = false;
    r.errAt = int(strlen(text));
  }
  if (!r.ok)
    logerr("invalid file string <%s> at %d", text, r.errAt);
  return r.ok;
}

const char *TextureMetaData::decodeFromName(const char *name, MemString *buf)
{
  static MemString decoded;
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
  {
    setDefault();
    return name;
  }
  // Decoding starts at the '?', so the offset that decode() logs counts from there and not from
  // the start of the name.
  if (!decode(q, true))
  {
    logerr("error while decoding string %s", name);
    return nullptr;
  }
  MemString &out = own_buffer(buf, decoded);
  out.setStr(name, int(q - name));
  return out.str();
}

// Returns a pointer into the argument, not a copy: "a?AcSdetail" gives "detail". Null means no
// suffix, a bad suffix or no "S" field. The suffix is scanned without the isValid() range check.
const char *TextureMetaData::getBaseTexName(const char *name)
{
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
    return nullptr;
  ScanResult r = scan_suffix(name, q + 1, nullptr, false);
  if (!r.ok)
  {
    logerr("invalid file string <%s> at %d", name, r.errAt);
    return nullptr;
  }
  return r.nameAt;
}

// Cuts at the last '?' without looking at the suffix, so a malformed one is removed too. A name
// without '?' is returned as the same pointer.
const char *TextureMetaData::stripSuffix(const char *name, MemString *buf)
{
  static MemString stripped;
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
    return name;
  MemString &out = own_buffer(buf, stripped);
  out.setStr(name, int(q - name));
  return out.str();
}

void TextureMetaData::read(const DataBlock &blk, const char *sub_name)
{
  setDefault();
  // Values in the sub-block override those of the outer block, which serve as its fallback in each
  // lookup below.
  const DataBlock *sub = sub_name ? blk.getBlockByName(sub_name) : nullptr;
  auto has = [&](const char *key) { return blk.paramExists(key) || (sub && sub->paramExists(key)); };
  auto str = [&](const char *key) -> const char * {
    const char *v = blk.getStr(key, nullptr);
    return sub ? sub->getStr(key, v) : v;
  };
  auto num = [&](const char *key, int def) {
    int v = blk.getInt(key, def);
    return sub ? sub->getInt(key, v) : v;
  };
  auto real = [&](const char *key, float def) {
    float v = blk.getReal(key, def);
    return sub ? sub->getReal(key, v) : v;
  };
  auto flag = [&](const char *key, bool def) {
    bool v = blk.getBool(key, def);
    return sub ? sub->getBool(key, v) : v;
  };
  auto addr_of = [&](const char *key, int current) {
    const char *w = str(key);
    if (!w)
      return current;
    int code = word_code(ADDR_WORDS, 5, w);
    if (code < 0)
    {
      logdbg("invalid addressing mode <%s>", w);
      code = ADDR_WRAP;
    }
    return code;
  };

  // The common mode is the fallback for each axis. An outer "addrU" still wins over an "addr" in
  // the sub-block, as both blocks are searched per key.
  int all = addr_of("addr", ADDR_WRAP);
  addrU = addr_of("addrU", all);
  addrV = addr_of("addrV", all);
  addrW = addr_of("addrW", all);

  hqMip = unsigned(num("hqMip", hqMip)) & 15;
  mqMip = unsigned(num("mqMip", mqMip)) & 15;
  lqMip = unsigned(num("lqMip", lqMip)) & 15;
  raise_mips(*this);

  int aniso = num("anisotropy", -1);
  const char *func = str("aniFunc");
  // A number without a function means an absolute level: anisotropy 4 alone gives abs and 4.
  // Negative numbers count as absent.
  if (aniso >= 0 && !func)
    aniFunc = AFUNC_ABS;
  if (func)
  {
    int code = word_code(AFUNC_WORDS, 4, func);
    if (code < 0)
    {
      logdbg("invalid anisotropic function <%s>", func);
      code = AFUNC_MIN;
    }
    aniFunc = uint8_t(code);
  }
  if (aniso >= 0)
    anisotropy = uint16_t(aniso);

  auto filter_of = [&](const char *key, bool tex, int current) {
    const char *w = str(key);
    if (!w)
      return current;
    int code = word_code(FILT_WORDS, 6, w);
    // Unknown words and words meant for the other kind of filter both fall back to the default
    // mode.
    bool ok = code >= 0 && (tex ? code != FILT_LINEAR : (code != FILT_SMOOTH && code != FILT_BEST));
    if (!ok)
    {
      logdbg("invalid filtering mode <%s> for %s", w, tex ? "tex" : "mip");
      code = FILT_DEF;
    }
    return code;
  };
  texFilterMode = filter_of("texFilterMode", true, texFilterMode);
  mipFilterMode = filter_of("mipFilterMode", false, mipFilterMode);

  if (has("borderColor"))
  {
    E3DCOLOR c = blk.getE3dcolor("borderColor", E3DCOLOR(borderColor));
    borderColor = (sub ? sub->getE3dcolor("borderColor", c) : c).u;
  }
  // Stored in thousandths, truncated toward zero: 0.5 becomes 500, and write() turns it back into
  // 0.5.
  if (has("lodBias"))
    lodBias = int16_t(std::trunc(double(real("lodBias", 0.f)) * 1000.0));
  stubTexIdx = unsigned(num("stubTexIdx", stubTexIdx)) & 15;

  setFlag(FLG_NONPOW2, flag("nonPow2", hasFlag(FLG_NONPOW2)));
  setFlag(FLG_OPTIMIZE, flag("optimize", hasFlag(FLG_OPTIMIZE)));
  setFlag(FLG_PACK, flag("pack", hasFlag(FLG_PACK)));
  setFlag(FLG_OVERRIDE, flag("override", hasFlag(FLG_OVERRIDE)));
  setFlag(FLG_IES_ROTATION, flag("iesRotation", hasFlag(FLG_IES_ROTATION)));

  // Stored as the part above 1 in steps of 1/2048: 1.5 becomes 1024 and 1 becomes 0. Scales from 1
  // to just under 33 fit the 16 bits.
  if (has("iesScale"))
    iesScale = uint16_t(int(std::trunc(double(real("iesScale", 1.f)) * 2048.0 - 2048.0)));
  if (has("baseTex"))
    setBaseTex(str("baseTex"));

  // The bad values stay in the record after this message; encode() then returns null and write()
  // leaves its block alone.
  if (!isValid())
    logdbg("invalid TextureMetaData read from datablock");
}

void TextureMetaData::write(DataBlock &blk) const
{
  if (!isValid())
  {
    logdbg("cannot write invalid TextureMetaData to datablock");
    return;
  }
  // Cleared only after the validity check, so a refused record leaves the block's old content in
  // place.
  blk.clearData();
  if (addrU || addrV || addrW)
  {
    // Clamp, clamp, wrap is stored as "addr" clamp plus "addrW" wrap; when U and V differ each
    // axis gets its own key.
    if (addrU == addrV)
    {
      blk.setStr("addr", ADDR_WORDS[addrU]);
      if (addrW != addrU)
        blk.setStr("addrW", ADDR_WORDS[addrW]);
    }
    else
    {
      blk.setStr("addrU", ADDR_WORDS[addrU]);
      blk.setStr("addrV", ADDR_WORDS[addrV]);
      blk.setStr("addrW", ADDR_WORDS[addrW]);
    }
  }
  if (hqMip)
    blk.setInt("hqMip", hqMip);
  if (mqMip != 1)
    blk.setInt("mqMip", mqMip);
  if (lqMip != 2)
    blk.setInt("lqMip", lqMip);
  if (aniFunc != AFUNC_MUL || anisotropy != 1)
  {
    // The function is written even when it is mul, because read() takes a lone anisotropy as abs.
    blk.setStr("aniFunc", AFUNC_WORDS[aniFunc]);
    if (anisotropy != 1)
      blk.setInt("anisotropy", anisotropy);
  }
  if (texFilterMode)
    blk.setStr("texFilterMode", FILT_WORDS[texFilterMode]);
  if (mipFilterMode)
    blk.setStr("mipFilterMode", FILT_WORDS[mipFilterMode]);
  if (borderColor)
    blk.setE3dcolor("borderColor", E3DCOLOR(borderColor));
  if (lodBias)
    blk.setReal("lodBias", float(lodBias * 0.001));
  if (stubTexIdx)
    blk.setInt("stubTexIdx", stubTexIdx);
  if (hasFlag(FLG_NONPOW2))
    blk.setBool("nonPow2", true);
  if (!hasFlag(FLG_OPTIMIZE))
    blk.setBool("optimize", false);
  if (!hasFlag(FLG_PACK))
    blk.setBool("pack", false);
  if (hasFlag(FLG_OVERRIDE))
    blk.setBool("override", true);
  if (hasFlag(FLG_IES_ROTATION))
    blk.setBool("iesRotation", true);
  if (iesScale)
    blk.setReal("iesScale", float(iesScale * (1.0 / 2048) + 1));
  if (baseTex && *baseTex)
    blk.setStr("baseTex", baseTex);
}

// Device codes are the addressing codes plus one, 1 to 5; a value out of range gives 1, the same
// as wrap.
int TextureMetaData::deviceAddrMode(int addr) { return addr >= 0 && addr <= ADDR_MIRRORONCE ? addr + 1 : 1; }
// The tables have six entries; a larger mode uses the entry of the default filter.
int TextureMetaData::deviceTexFilter() const { return TEX_FILTER_DEVICE[texFilterMode < 6 ? texFilterMode : 0]; }
int TextureMetaData::deviceMipFilter() const { return MIP_FILTER_DEVICE[mipFilterMode < 6 ? mipFilterMode : 0]; }

const wchar_t *utf8_to_wide_main(const char *text, int len)
{
  static tars::Vector<wchar_t> wide;
  // The buffer is shared without a lock, so other threads get a fixed text. Treat a result as good
  // only until the next call.
  if (!is_main_thread())
    return L"???";
  const wchar_t *w = utf8_to_wide_tab(wide, text, len);
  return w ? w : L"";
}
