// The manifest-master file fetch: ask the master where the file is, fetch
// it, check its MD5, ask again naming the URLs that failed.
#include <kav/kavEncoding.h>
#include <kav/kavFallback.h>
#include <kav/kavLog.h>
#include <kav/kavStrings.h>

#include <curl/curl.h>

#include <string>

// send() copies this before each question to the master, so a new value counts from the next
// question on, not for a download already running.
std::atomic<int32_t> kavpmasterFileTimeout{0};

namespace
{
using KavHttp::HttpReqAsync;
// An MD5 digest is 16 bytes, written as 32 hex digits.
constexpr size_t kHashLength = 32;
} // namespace

KavpmasterGetFile::KavpmasterGetFile(int32_t maxRetries_) : KavFallbackRequest(std::string(), true), maxRetries(maxRetries_)
{
}

KavpmasterGetFile::KavpmasterGetFile(int32_t maxRetries_, const std::string &host)
    : KavFallbackRequest(host, true), maxRetries(maxRetries_)
{
}

KavpmasterGetFile::KavpmasterGetFile(int32_t maxRetries_, const std::vector<std::string> &hosts,
                                     const std::string &extraHost)
    : KavFallbackRequest(hosts, extraHost, true), maxRetries(maxRetries_)
{
}

HttpReqAsync *KavpmasterGetFile::send()
{
  fileTimeout = kavpmasterFileTimeout;
  return KavFallbackRequest::send();
}

void KavpmasterGetFile::finish()
{
  // With both flags set, a late onError() goes to the base class and can't start another retry.
  fileStage = true;
  finished = true;
  KavFallbackRequest::finish();
}

HttpReqAsync *KavpmasterGetFile::startDownload()
{
  // The default connect time-out; the download's own total limit (0: none).
  const KavHttpManager &m = *KavHttpManager::instance();
  return startAttempt(new HttpReqAsync(fileUrl, KavHttp::GET, m.connectTimeout, fileTimeout, this));
}

HttpReqAsync *KavpmasterGetFile::fetchFile()
{
  // Goes straight to fileUrl without asking the master; a failure still leads to a question,
  // through tryNextFallback().
  fileStage = true;
  finished = false;
  return startDownload();
}

void KavpmasterGetFile::onMasterAnswer(const std::string &u, const std::vector<uint8_t> &answer)
{
  const char *text = reinterpret_cast<const char *>(answer.data());
  if (kav_range_starts_with(text, text + answer.size(), "NOITEM"))
  {
    target->onError(u, KAV_HTTP_ERR_NO_ITEM);
    finish();
    return;
  }
  // Only a line feed splits, so an answer with CR LF leaves a 33-character hash, which the length
  // check below refuses.
  const std::vector<std::string> lines = kav_split(std::string_view(text, answer.size()), '\n');
  if (lines.size() >= 2)
  {
    expectedHash = lines[0];
    fileUrl = lines[1];
  }
  if (expectedHash.size() == kHashLength && fileUrl.size() > 4 && fileUrl.compare(0, 4, "http") == 0)
  {
    fileStage = true;
    finished = false;
    if (!startDownload())
    {
      target->onError(u, KAV_HTTP_ERR_ABORTED);
      finish();
    }
    return;
  }
  kav_log_printf("Unexpected answer from %s", kav_http_shown_url(u).c_str());
  // fileStage is still false here, so this moves to the next master host and uses up none of the
  // retries.
  if (!tryNextFallback())
  {
    target->onError(u, finalCode(KAV_HTTP_ERR_BAD_ANSWER));
    finish();
  }
}

void KavpmasterGetFile::onData(const std::string &u, const std::vector<uint8_t> &answer)
{
  // An abort wins even over a complete answer; otherwise a hash mismatch could start a new
  // question.
  if (wasAborted())
  {
    target->onError(u, KAV_HTTP_ERR_ABORTED);
    finish();
    return;
  }
  if (!fileStage)
  {
    onMasterAnswer(u, answer);
    return;
  }
  const std::string hash = kav_md5_hex(answer.data(), answer.size());
  if (hash == expectedHash)
  {
    // The headers were held back until the hash matched. A target that turns them down gets no
    // body, yet the fetch still ends.
    if (target->onHeaders(u, fileHeaders))
      target->onData(u, answer);
    finish();
    return;
  }
  kav_log_printf("%s hash %s doesn't match with %s", kav_http_shown_url(u).c_str(), hash.c_str(), expectedHash.c_str());
  tryNextFallback();
}

void KavpmasterGetFile::onError(const std::string &u, int32_t code)
{
  if (fileStage && !finished && !kav_http_is_abort_code(code))
  {
    kav_log_printf("An error %d occurred (%s), retrying", static_cast<int>(code),
                   curl_easy_strerror(static_cast<CURLcode>(code)));
    tryNextFallback();
    return;
  }
  KavFallbackRequest::onError(u, code);
}

HttpReqAsync *KavpmasterGetFile::tryNextFallback()
{
  if (!fileStage)
    return KavFallbackRequest::tryNextFallback();
  // A failed download: ask the master again, naming every URL that failed,
  // until the retries are used up. The outcome is handed over here when
  // nothing more starts.
  if (retries++ >= maxRetries)
  {
    // The count is compared before it grows: with maxRetries 2 the first two failures ask again
    // and the third ends here, after three downloads.
    target->onError(std::string(), finalCode(KAV_HTTP_ERR_TOO_MANY));
    finish();
    return nullptr;
  }
  if (!fileUrl.empty())
    triedUrls.push_back(fileUrl);
  // Numbering restarts at 0 and the list only grows, so old entries are overwritten in place: two
  // failures give ignore[0] and ignore[1].
  unsigned index = 0;
  for (const std::string &tried : triedUrls)
    params["ignore[" + std::to_string(index++) + "]"] = tried;
  // Must precede send(), or the master's answer would be hashed as if it were the file.
  fileStage = false;
  finished = false;
  HttpReqAsync *req = send();
  if (!req)
  {
    target->onError(fileUrl, KAV_HTTP_ERR_ABORTED);
    finish();
  }
  return req;
}

// The target isn't asked yet: the file's headers wait for the hash check in onData(), the master's
// are dropped.
bool KavpmasterGetFile::onHeaders(const std::string &, KavHttpParams &h)
{
  if (fileStage)
    fileHeaders = h;
  return true;
}

void KavpmasterGetFile::onProgress(const std::string &u, int32_t percent)
{
  if (fileStage)
    target->onProgress(u, percent);
}
