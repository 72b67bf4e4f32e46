#pragma once
// The public key that zip signatures are checked against: a setting whose
// default is the key built into the program (the file named by the CMake
// cache entry KELVARN_SIGN_PUBLIC_KEY). The application shell replaces it
// from its settings at start-up; any thread may read it.
#include <string>
#include <string_view>

// PEM text of an RSA public key (SubjectPublicKeyInfo).
const char *builtin_sign_public_key();

// What a signature vouches for. A plugin and the launcher's updater program
// each have a key setting of their own ("pluginSignPublicKey",
// "updaterSignPublicKey"), so an archive signed as one cannot be served as
// another; without one the main key stands for it, and archives signed
// before the settings existed keep working.
enum class SignedKind
{
  RESOURCES, // skins, resource archives and manifests: the main key
  PLUGIN,
  UPDATER,
};

// The key in use: the last one set, else the built-in one.
std::string get_sign_public_key();
// An empty text goes back to the built-in key.
void set_sign_public_key(std::string_view pem);
// The kind's own key when one is set, else the main key.
std::string get_sign_public_key(SignedKind kind);
// An empty text goes back to the main key for the kind.
void set_sign_public_key(SignedKind kind, std::string_view pem);

// The key as the settings give it ("signPublicKey"): PEM text as it is, or
// the base64 body alone on one line (what a configuration block holds
// easily), which becomes the PEM text of a public key. Empty stays empty.
std::string sign_key_from_setting(std::string_view text);
