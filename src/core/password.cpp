#include "core/password.h"

#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/base64.h"
#include "core/error.h"
#include "core/text.h"

extern char** environ;

namespace kova {

namespace {

constexpr std::string_view kBuiltInPassphrase = "kV7#qM2p";

// Splits by shifting, so the low byte comes first whatever the host's byte order: U+3042 gives 42
// 30. Both the key source and the plaintext pass through here, so any change makes texts that are
// already stored undecodable.
std::string utf16leBytes(std::string_view utf8) {
    const std::u16string units = utf8ToUtf16(utf8);
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t u : units) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

std::string utf16leToUtf8(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Going through unsigned char matters where char is signed: a low byte such as 0x82 would
        // otherwise sign-extend and overwrite the high byte.
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return utf16ToUtf8(units);
}

// Blowfish in 8-bit cipher feedback mode, keyed from the passphrase. The low-level
// BF_* calls work without the legacy provider, which EVP's Blowfish would need. The register
// takes the ciphertext byte in both directions, which is the only difference
// between encrypting and decrypting.
class Cfb8Cipher {
  public:
    explicit Cfb8Cipher(std::string_view passphrase) {
        const std::string keySource = utf16leBytes(passphrase);
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int digestLength = 0;
        if (EVP_Digest(keySource.data(), keySource.size(), digest.data(), &digestLength, EVP_md5(),
                       nullptr) != 1 ||
            digestLength != 16) {
            throw Error("パスワード保護に必要な MD5 を利用できません");
        }
        // BF_set_key() expands the digest into key_, so the digest can be wiped right afterwards.
        BF_set_key(&key_, static_cast<int>(digestLength), digest.data());
        OPENSSL_cleanse(digest.data(), digest.size());
        register_.fill(0);
        // Encrypts the zeroed register in place; this needs the key schedule, so it has to follow
        // BF_set_key().
        BF_ecb_encrypt(register_.data(), register_.data(), &key_, BF_ENCRYPT);
    }
    // OPENSSL_cleanse() is used because a plain memset() on an object about to die may be
    // optimized away.
    ~Cfb8Cipher() {
        OPENSSL_cleanse(&key_, sizeof key_);
        OPENSSL_cleanse(register_.data(), register_.size());
    }
    Cfb8Cipher(const Cfb8Cipher&) = delete;
    Cfb8Cipher& operator=(const Cfb8Cipher&) = delete;

    std::string encrypt(std::string_view plain) { return run(plain, true); }
    std::string decrypt(std::string_view cipher) { return run(cipher, false); }

  private:
    // Each byte costs one block encryption of the register, of which only the first byte is used,
    // as a mask. With mask 0x5A, plaintext 0x41 becomes 0x1B, and 0x1B masked again gives 0x41.
    // Decryption therefore also runs BF_ENCRYPT: both directions must produce the same mask.
    std::string run(std::string_view input, bool encrypting) {
        std::string output(input.size(), '\0');
        std::array<unsigned char, 8> block{};
        for (size_t i = 0; i < input.size(); ++i) {
            BF_ecb_encrypt(register_.data(), block.data(), &key_, BF_ENCRYPT);
            const auto in = static_cast<unsigned char>(input[i]);
            const auto out = static_cast<unsigned char>(in ^ block[0]);
            output[i] = static_cast<char>(out);
            // Drops the oldest byte and makes room at the end for the newest ciphertext byte. The
            // ranges overlap, hence memmove(). A damaged ciphertext byte leaves the register after
            // eight more steps, so later text decodes correctly again.
            std::memmove(register_.data(), register_.data() + 1, register_.size() - 1);
            register_.back() = encrypting ? out : in;
        }
        OPENSSL_cleanse(block.data(), block.size());
        return output;
    }

    BF_KEY key_{};
    std::array<unsigned char, 8> register_{};
};

}  // namespace

namespace {

// The file's content without its final line break; empty when it cannot be read.
std::string passphraseFrom(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Strips the whole run of trailing CRs and LFs, while blanks stay part of the passphrase. A
    // file of nothing but line breaks ends up empty and so counts as giving no passphrase.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::filesystem::path passphraseFile() {
    const char* file = std::getenv("KOVA_PASSPHRASE_FILE");
    return file != nullptr && *file != '\0' ? std::filesystem::path(file)
                                            : std::filesystem::path("/etc/kova/passphrase");
}

std::vector<char*> childEnvironment() {
    static constexpr std::string_view kSecret = "KOVA_PASSPHRASE=";
    std::vector<char*> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::string_view(*e).substr(0, kSecret.size()) != kSecret) {
            out.push_back(*e);
        }
    }
    out.push_back(nullptr);
    return out;
}

std::string protectionPassphrase() {
    // A source that is missing, unreadable or empty falls through to the next without an error.
    if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
        credentials != nullptr && *credentials != '\0') {
        if (std::string p = passphraseFrom(std::filesystem::path(credentials) / "kova-passphrase");
            !p.empty()) {
            return p;
        }
    }
    if (std::string p = passphraseFrom(passphraseFile()); !p.empty()) {
        return p;
    }
    const char* fromEnvironment = std::getenv("KOVA_PASSPHRASE");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return std::string(kBuiltInPassphrase);
}

std::string EncryptString(std::string_view plainUtf8, std::string_view passphrase) {
    if (plainUtf8.empty()) {
        return {};
    }
    std::string plain = utf16leBytes(plainUtf8);
    const std::string cipher = Cfb8Cipher(passphrase).encrypt(plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    return base64Encode(cipher);
}

std::string EncryptString(std::string_view plainUtf8) {
    return EncryptString(plainUtf8, protectionPassphrase());
}

std::string DecryptString(std::string_view base64, std::string_view passphrase) {
    std::string cipher = base64Decode(base64);
    // Rounds down to whole UTF-16 units, 7 bytes to 6. Cutting the end before decrypting is
    // harmless to the rest, as each byte depends only on the ciphertext before it.
    cipher.resize(cipher.size() / 2 * 2);
    if (cipher.empty()) {
        return {};
    }
    std::string plain = Cfb8Cipher(passphrase).decrypt(cipher);
    std::string text = utf16leToUtf8(plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    return text;
}

std::string DecryptString(std::string_view base64) {
    return DecryptString(base64, protectionPassphrase());
}

bool IsPlainStr(std::string_view text) {
    // The size test comes first because front() and back() need a non-empty view; it also keeps
    // the size() - 2 in DecryptPassword() from wrapping around.
    return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

std::string DecryptPassword(std::string_view stored, std::string_view passphrase) {
    if (stored.empty()) {
        return {};
    }
    // "[]" is the plain form of an empty password. Brackets are not in the Base64 alphabet, so a
    // protected text cannot be taken for a plain one.
    if (IsPlainStr(stored)) {
        return std::string(stored.substr(1, stored.size() - 2));
    }
    return DecryptString(stored, passphrase);
}

std::string DecryptPassword(std::string_view stored) {
    return DecryptPassword(stored, protectionPassphrase());
}

}  // namespace kova
