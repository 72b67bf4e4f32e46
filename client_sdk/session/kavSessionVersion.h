#pragma once
// The manifest-master actions: the current version text of a project
// (GetVersionAction), whether it differs from a local manifest's
// (CheckVersionAction), the current manifest (GetKavpAction), a manifest
// newer than the local one (CheckNewerKavpAction), and the local
// manifest's version without a request (GetKavpVersionAction).
//
// Manifest bytes leave here unverified: checking their signature is the
// job of whoever saves or applies them.
#include "kavSessionHttpAction.h"

#include <kav/kavPath.h>

#include <string>

// The text at "kavp" -> "version" of a bencoded manifest file; the empty
// text when the file cannot be read or parsed, or the key is missing or
// holds no text.
std::string kav_read_kavp_version(const KavPath &path);

// The local manifest of a project: folder, '/', project, ".kavp". The
// project name comes from outside and is joined so that it cannot leave the
// folder; false (and `out` untouched) for a name that would.
bool kav_session_manifest_path(const char *folder, const char *project, KavPath &out);

class KavSession::GetVersionAction final : public KavSession::CommonVersionAction
{
public:
  using CommonVersionAction::CommonVersionAction;
  // "proj", and "tag" only when not empty; time-outs in seconds (0: the
  // HTTP layer's default).
  bool build(const std::string &project, const std::string &tag, int32_t connect, int32_t total);
  // A KavSessionString of the text.
  void *makeResult(const std::string &version) override;
};

class KavSession::CheckVersionAction final : public KavSession::CommonVersionAction
{
public:
  // The result of versions that differ; equal ones give null.
  static void *const differs;

  using CommonVersionAction::CommonVersionAction;
  // "proj" and "tag" (sent also when empty).
  bool build(const KavPath &manifest, const std::string &project, const std::string &tag);
  // Compares with the local manifest's version as it is now.
  void *makeResult(const std::string &version) override;

private:
  KavPath manifestPath;
};

class KavSession::GetKavpAction final : public KavSession::KavpmasterAction
{
public:
  using KavpmasterAction::KavpmasterAction;
  // "proj", "tag", "consist" = "1".
  bool build(const std::string &project, const std::string &tag);
};

class KavSession::CheckNewerKavpAction final : public KavSession::KavpmasterAction
{
public:
  using KavpmasterAction::KavpmasterAction;
  // "proj", "tag", "ver" = the local manifest's version (empty without one).
  bool build(const KavPath &manifest, const std::string &project, const std::string &tag);
};

class KavSession::GetKavpVersionAction final : public KavSession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  // Nothing runs between run and its return.
  void stop() override {}
  // Finishes at once: 0 and a KavBinary of the version bytes, or 7 without
  // a version; sets `done`.
  bool run(const KavPath &manifest);
};
