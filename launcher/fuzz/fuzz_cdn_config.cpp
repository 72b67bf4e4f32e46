// Answers of the CDN configuration service: any bytes as the JSON the
// request reads, the configuration taken from them, the table shown to a
// script made from it and read back, and the page cut of the news text.
#include "fuzzSupport.h"

#include <launcher/cdnConfig.h>
#include <launcher/launcherNet.h>

#include <kav/kavJson.h>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  // The news text is a piece of the page.
  const std::string_view news = news_text_of(text);
  fuzz_check(news.size() <= text.size() &&
    (news.empty() || (news.data() >= text.data() && news.data() + news.size() <= text.data() + text.size())));

  KavJson reader;
  if (!reader.parse(text))
    return 0;
  const KavParserVal &answer = reader.value();
  CdnConfig config = read_cdn_config(answer);
  for (const CdnConfig::Seed &s : config.seeds)
    fuzz_check(!s.url.empty() && s.weight >= 1);
  const CdnTable table = make_cdn_table(config, answer.find("country").toString(), answer);
  read_back_cdn_table(table, config);
  fuzz_check(config.minSpeed >= 0 && config.desiredSpeed >= 0 && config.checkPeriod >= 0);
  for (const CdnConfig::Seed &s : config.seeds)
    fuzz_check(!s.url.empty() && s.weight >= 1);
  return 0;
}
