#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// Protection of passwords stored in settings files and in the mail settings.
//
// A stored password is either in the plain form "[password]", which an
// administrator types into a settings file by hand, or in the protected form:
// Base64 of the password's UTF-16LE bytes encrypted with Blowfish in 8-bit cipher
// feedback mode. The key is the MD5 digest of the passphrase's UTF-16LE bytes; the
// initial register is the encryption of eight zero bytes. Each call starts from
// that register, so equal passwords give equal texts and the ciphertext has as
// many bytes as the plaintext. This keeps passwords from being read at a glance;
// it is not a defence against anyone who has the programs.
//
// None of these functions fails on bad input: text that does not decode gives a
// wrong password, which then shows as a login error. They throw kova::Error only
// when libcrypto itself cannot provide MD5.

// The passphrase that every program shares, from the first of these that gives a
// non-empty text (a final line break is dropped):
//  1. the systemd credential "kova-passphrase" ($CREDENTIALS_DIRECTORY, LoadCredential=),
//     which is how the service's unit receives it without reading a root-only file;
//  2. the root-only file passphraseFile();
//  3. $KOVA_PASSPHRASE (children inherit it and /proc shows it, so it comes last);
//  4. the built-in one.
std::string protectionPassphrase();

// $KOVA_PASSPHRASE_FILE when set, otherwise /etc/kova/passphrase (mode 0600, root).
std::filesystem::path passphraseFile();

// The environment to start a child process with (lmutil, systemctl, useradd, ...):
// this process's, without KOVA_PASSPHRASE, which no child needs. The entries point into
// environ and end with a null pointer; use them before the environment changes.
std::vector<char*> childEnvironment();

// The protected form of a UTF-8 password; empty for an empty password.
std::string EncryptString(std::string_view plainUtf8);
std::string EncryptString(std::string_view plainUtf8, std::string_view passphrase);

// Decodes a protected form back to UTF-8. An odd trailing byte is dropped and
// unpaired UTF-16 surrogates become U+FFFD.
std::string DecryptString(std::string_view base64);
std::string DecryptString(std::string_view base64, std::string_view passphrase);

// At least two bytes, beginning with '[' and ending with ']'.
bool IsPlainStr(std::string_view text);

// Empty for empty, the text between the brackets for the plain form, otherwise
// DecryptString().
std::string DecryptPassword(std::string_view stored);
std::string DecryptPassword(std::string_view stored, std::string_view passphrase);

}  // namespace kova
