/*
 * Checks how passwords are encrypted to Base64 text, decrypted again, and recognised in their
 * bracketed plain form, and where the passphrase comes from. Three kinds of evidence back the
 * cipher: round trips, fixed vectors, and a second implementation built here on libcrypto. The
 * fixture shields the tests from passphrases set on the machine, and tests that need another
 * source lay their own environment over it for a limited scope. Malformed stored text must give
 * some valid UTF-8 and never an exception.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/password.h"
#include "core/text.h"
#include "test_support.h"

namespace kova {
namespace {

using test::ScopedEnv;

// The final b is written as \x62 because a plain 'b' after \x80 would be taken as a further hex
// digit. The emoji needs two UTF-16 units, so the text has four units, or eight bytes to encrypt.
const std::string kEmoji = "a\xF0\x9F\x98\x80\x62";                                            // a😀b
const std::string kJapanese = "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89";  // パスワード

// The file variable points to a path that does not exist instead of being removed, so that no
// passphrase file is found either.
class PasswordTest : public testing::Test {
  protected:
    // Only the built-in passphrase, whatever this machine has configured.
    ScopedEnv noPassphrase_{ScopedEnv::Values{{"KOVA_PASSPHRASE", std::nullopt},
                                              {"CREDENTIALS_DIRECTORY", std::nullopt},
                                              {"KOVA_PASSPHRASE_FILE", "/nonexistent/kova/passphrase"}}};
};

TEST_F(PasswordTest, RoundTripsAndKeepsTheLength) {
    // The last entry has 105 UTF-16 units, or 210 bytes, so the register shifts through many
    // blocks.
    const std::vector<std::string> passwords = {
        "secret", "masterkey", kJapanese,     kEmoji,
        "",       " spaced  ", "[bracketed]", std::string(100, 'x') + kJapanese};
    for (const auto& password : passwords) {
        SCOPED_TRACE(password);
        const std::string stored = EncryptString(password);
        EXPECT_EQ(DecryptString(stored), password);
        EXPECT_EQ(DecryptPassword(stored), password);
        // The cipher adds no padding and no header: two bytes for each UTF-16 unit. "secret" has 6
        // units and so 12 bytes, which become 16 Base64 characters.
        EXPECT_EQ(base64Decode(stored).size(), utf8ToUtf16(password).size() * 2);
        EXPECT_EQ(base64Encode(base64Decode(stored)), stored);  // canonical Base64, no line breaks
        EXPECT_EQ(EncryptString(password), stored);             // every call starts afresh
        EXPECT_EQ(DecryptString(EncryptString(password, "Another1"), "Another1"), password);
    }
    EXPECT_EQ(EncryptString(""), "");
    // Only the last letter differs in case, and the stored text must still differ.
    EXPECT_NE(EncryptString("secret"), EncryptString("secreT"));
}

// Computed once with a separate implementation of the format (another language
// and Blowfish library); they pin down the key derivation, the initial register
// and the direction of the register shift.
TEST_F(PasswordTest, MatchesFixedVectors) {
    struct Vector {
        std::string passphrase;
        std::string plain;
        std::string stored;
    };
    const std::vector<Vector> vectors = {
        {"kV7#qM2p", "secret", "vDd0LcSG2EoTT2Cf"},  {"kV7#qM2p", "masterkey", "omL1aZIKlZFlYy0yzSN+xC2q"},
        {"kV7#qM2p", kJapanese, "HlkUhqi6bYhbIg=="}, {"kV7#qM2p", kEmoji, "rpo/pyD+W9A="},
        {"Another1", "secret", "7rc7QLYeDbEd9NxT"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.passphrase + " " + v.plain);
        EXPECT_EQ(EncryptString(v.plain, v.passphrase), v.stored);
        EXPECT_EQ(DecryptString(v.stored, v.passphrase), v.plain);
    }
    // Ties the default to the passphrase of the fixed vectors. If the built-in value changed,
    // passwords already stored under it could no longer be read.
    EXPECT_EQ(protectionPassphrase(), "kV7#qM2p");
    EXPECT_EQ(EncryptString("secret"), "vDd0LcSG2EoTT2Cf");
}

// A straightforward reference through libcrypto's EVP interface: the register for
// byte i is the eight bytes of (IV || ciphertext) that start at i.
class ReferenceCipher {
  public:
    // A separate library context keeps these providers away from the code under test. Blowfish
    // comes from the legacy provider and MD5 from the default one, which has to be loaded by name
    // because loading any provider explicitly turns off its automatic loading.
    ReferenceCipher() : context_(OSSL_LIB_CTX_new()) {
        if (context_ != nullptr) {
            default_ = OSSL_PROVIDER_load(context_, "default");
            legacy_ = OSSL_PROVIDER_load(context_, "legacy");
        }
        if (default_ != nullptr && legacy_ != nullptr) {
            blowfish_ = EVP_CIPHER_fetch(context_, "BF-ECB", nullptr);
            md5_ = EVP_MD_fetch(context_, "MD5", nullptr);
        }
    }
    // Released in reverse order: fetched algorithms, then their providers, then the context that
    // holds them. The algorithm free functions accept null, so a partly failed construction is
    // cleaned up too.
    ~ReferenceCipher() {
        EVP_CIPHER_free(blowfish_);
        EVP_MD_free(md5_);
        if (legacy_ != nullptr) {
            OSSL_PROVIDER_unload(legacy_);
        }
        if (default_ != nullptr) {
            OSSL_PROVIDER_unload(default_);
        }
        OSSL_LIB_CTX_free(context_);
    }
    ReferenceCipher(const ReferenceCipher&) = delete;
    ReferenceCipher& operator=(const ReferenceCipher&) = delete;

    // Must be true before encrypt() is called, since that uses both algorithms without checking.
    bool available() const { return blowfish_ != nullptr && md5_ != nullptr; }

    std::string encrypt(const std::string& plain, const std::string& passphrase) const {
        std::array<unsigned char, 16> key{};
        const std::string keySource = utf16le(passphrase);
        // The key is the MD5 digest of the passphrase as UTF-16LE, whose 16 bytes fill the array
        // exactly.
        EXPECT_EQ(EVP_Digest(keySource.data(), keySource.size(), key.data(), nullptr, md5_, nullptr), 1);
        // The IV is not random but eight zero bytes encrypted under the key, which is why equal
        // input gives equal output.
        std::string history = block(key, std::string(8, '\0'));
        const std::string input = utf16le(plain);
        std::string cipher;
        // Each step encrypts eight bytes of history and uses only the first byte of the result.
        // Step 0 uses the IV, step 1 the last seven IV bytes and the first cipher byte, and step 8
        // the first eight cipher bytes. History holds 8 + i bytes at step i, so substr() always
        // gets a full block.
        for (size_t i = 0; i < input.size(); ++i) {
            const char c = static_cast<char>(input[i] ^ block(key, history.substr(i, 8))[0]);
            cipher += c;
            history += c;
        }
        return base64Encode(cipher);
    }

  private:
    // Low byte first on every machine: the unit 0x30D1 becomes D1 30.
    static std::string utf16le(const std::string& utf8) {
        std::string bytes;
        for (const char16_t u : utf8ToUtf16(utf8)) {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        return bytes;
    }

    // Encrypts exactly one block of eight bytes; the input must hold at least that many.
    std::string block(const std::array<unsigned char, 16>& key, const std::string& in) const {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        std::array<unsigned char, 16> out{};
        int length = 0;
        // The cipher is chosen first without a key because Blowfish's key length can vary and must
        // be set before the key is given. Padding is off so that eight bytes in give eight bytes
        // out. The first failing call stops the chain, and the context is still freed below.
        const bool ok = EVP_EncryptInit_ex2(ctx, blowfish_, nullptr, nullptr, nullptr) == 1 &&
                        EVP_CIPHER_CTX_set_key_length(ctx, 16) == 1 &&
                        EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr) == 1 &&
                        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                        EVP_EncryptUpdate(ctx, out.data(), &length,
                                          reinterpret_cast<const unsigned char*>(in.data()), 8) == 1;
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_TRUE(ok);
        EXPECT_EQ(length, 8);
        return std::string(reinterpret_cast<const char*>(out.data()), 8);
    }

    OSSL_LIB_CTX* context_;
    // These stay null when a load or fetch fails, and both available() and the destructor rely on
    // that.
    OSSL_PROVIDER* default_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    EVP_CIPHER* blowfish_ = nullptr;
    EVP_MD* md5_ = nullptr;
};

TEST_F(PasswordTest, MatchesAnIndependentReference) {
    const ReferenceCipher reference;
    // A missing provider is a matter of the installed libcrypto, so the test is skipped instead of
    // failing.
    if (!reference.available()) {
        GTEST_SKIP() << "libcrypto's legacy provider (Blowfish through EVP) is not available";
    }
    // The third passphrase is one character outside ASCII: three bytes in UTF-8 but two in UTF-16,
    // so hashing the wrong encoding would show. The 37 letters make 74 bytes, which is no multiple
    // of the block size.
    for (const std::string passphrase : {"kV7#qM2p", "Another1", "\xE9\x8D\xB5"}) {
        for (const std::string& plain : {std::string("secret"), kJapanese, kEmoji, std::string(37, 'p')}) {
            SCOPED_TRACE(passphrase + " " + plain);
            EXPECT_EQ(EncryptString(plain, passphrase), reference.encrypt(plain, passphrase));
        }
    }
}

TEST_F(PasswordTest, PlainFormNeedsBothBrackets) {
    // A lone "[" must not serve as both brackets, so at least two characters are needed. Blanks
    // are not trimmed, so " [a]" is not the plain form.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"[]", true},  {"[", false}, {"]", false},  {"[a]", true},  {"a]", false},
        {"[a", false}, {"", false},  {"][", false}, {"[[]]", true}, {" [a]", false},
    };
    for (const auto& [text, plain] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(IsPlainStr(text), plain);
    }
}

TEST_F(PasswordTest, DecryptPasswordHandlesEveryStoredForm) {
    // Only the outer pair is removed, so "[[x]]" gives "[x]". A decrypted "[x]" is not unwrapped
    // again, and a lone "[" goes through decryption like any other text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"[abc]", "abc"},
        {"[]", ""},
        {"[[x]]", "[x]"},
        {"[" + kJapanese + "]", kJapanese},
        {EncryptString("masterkey"), "masterkey"},
        {EncryptString("[x]"), "[x]"},
        {"[", DecryptString("[")},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(DecryptPassword(stored), expected);
    }
}

TEST_F(PasswordTest, MalformedTextGivesAWrongPasswordWithoutFailing) {
    // Covers characters outside the Base64 alphabet, wrong lengths, bare padding, and valid Base64
    // with an odd number of bytes.
    for (const std::string text : {"!!!", "abc", "QQ==", "QUJD", "A", "====", "@@@@####", "\xFF\xFE"}) {
        SCOPED_TRACE(text);
        std::string result;
        EXPECT_NO_THROW(result = DecryptString(text));
        EXPECT_TRUE(isValidUtf8(result));
        EXPECT_NO_THROW(DecryptPassword(text));
    }
    EXPECT_EQ(DecryptString("QQ=="), "");  // one byte is no whole UTF-16 unit

    // An odd trailing byte is dropped; the units before it still decrypt.
    const std::string cipher = base64Decode(EncryptString("secret"));
    EXPECT_EQ(DecryptString(base64Encode(cipher + "\x7F")), "secret");
    // Five bytes hold two whole units and one stray byte. The first two letters survive because
    // each byte depends only on the cipher bytes before it, never on later ones.
    EXPECT_EQ(DecryptString(base64Encode(cipher.substr(0, 5))), "se");

    // The wrong passphrase gives some other text.
    EXPECT_NE(DecryptString(EncryptString("secret"), "Another1"), "secret");
}

TEST_F(PasswordTest, ArbitraryBytesNeverBreakDecryption) {
    // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n) {
            text += static_cast<char>(byte(random));
        }
        const std::string result = DecryptPassword(text);
        ASSERT_TRUE(isValidUtf8(result));
    }
}

TEST_F(PasswordTest, EnvironmentPassphraseReplacesTheBuiltInOne) {
    // Taken before any override, as the value to compare with inside and after the scopes.
    const std::string builtIn = EncryptString("secret");
    {
        // The change takes effect at once, so the passphrase has to be looked up per call and not
        // kept from the first one.
        const ScopedEnv env("KOVA_PASSPHRASE", "Another1");
        EXPECT_EQ(protectionPassphrase(), "Another1");
        EXPECT_EQ(EncryptString("secret"), EncryptString("secret", "Another1"));
        EXPECT_NE(EncryptString("secret"), builtIn);
        EXPECT_EQ(DecryptPassword(EncryptString("secret")), "secret");
        EXPECT_NE(DecryptString(builtIn), "secret");
    }
    {
        const ScopedEnv env("KOVA_PASSPHRASE", "");
        EXPECT_EQ(protectionPassphrase(), "kV7#qM2p");
        EXPECT_EQ(EncryptString("secret"), builtIn);
    }
    // Both scopes have ended, so the built-in passphrase must apply again.
    EXPECT_EQ(EncryptString("secret"), builtIn);
}

// The systemd credential comes first, then the root-only file, then the environment
// (which children inherit and /proc shows), then the built-in value. Empty sources
// (a blank file, an empty variable) count as absent; a final line break is no part of
// the passphrase.
TEST_F(PasswordTest, PassphraseSourcesInOrder) {
    // An empty optional means the source does not exist, while "" creates an empty one. Both must
    // fall through to the next source.
    struct Case {
        const char* name;
        std::optional<std::string> credential, file, environment;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing", {}, {}, {}, "kV7#qM2p"},
        {"environment", {}, {}, "fromEnv", "fromEnv"},
        {"file over environment", {}, "fromFile\n", "fromEnv", "fromFile"},
        {"credential over all", "fromCred\r\n", "fromFile\n", "fromEnv", "fromCred"},
        {"empty credential", "", "fromFile", {}, "fromFile"},
        {"blank file", {}, "\n", "fromEnv", "fromEnv"},
        {"blanks inside kept", {}, " two words \n", {}, " two words "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so files from an earlier case cannot supply the passphrase.
        const test::TempDir dir;
        const auto credentials = dir.path() / "credentials";
        std::filesystem::create_directories(credentials);
        if (c.credential) {
            test::writeFile(credentials / "kova-passphrase", *c.credential);
        }
        const auto file = dir.path() / "etc-kova" / "passphrase";
        if (c.file) {
            std::filesystem::create_directories(file.parent_path());
            test::writeFile(file, *c.file);
        }
        // The paths are set even when no file was created there, so a missing file also has to
        // fall through. In "blanks inside kept", only the line break goes: " two words \n" gives "
        // two words ".
        const ScopedEnv env(ScopedEnv::Values{{"CREDENTIALS_DIRECTORY", credentials.string()},
                                              {"KOVA_PASSPHRASE_FILE", file.string()},
                                              {"KOVA_PASSPHRASE", c.environment}});
        EXPECT_EQ(protectionPassphrase(), c.expected);
    }
}

}  // namespace
}  // namespace kova
