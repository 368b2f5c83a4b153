/*
 * Computes MD5, SHA-256 and HMAC-SHA256 through OpenSSL and hands the results back as raw bytes.
 * The one-shot functions first run setUpDigests, then hold an openssl::Use while they call
 * OpenSSL. Sha256 does the same work in steps on a context it keeps: construct, update as often as
 * needed, then digest once. A failed OpenSSL computation is thrown as a RuntimeError, so a caller
 * does not get a short or empty digest in its place.
 */
#include "orv/update/digests.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "orv/base/openssl_setup.hpp"
#include "orv/fork/after_fork.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::update {

namespace {

// The caller must have set up the digests and hold an openssl::Use. The buffer fits the largest
// digest; size says how much was filled, 16 bytes for MD5 and 32 for SHA-256.
std::string evpDigestOf(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), out, &size, md, nullptr) != 1) {
        throw RuntimeError("digest computation failed");
    }
    return std::string(reinterpret_cast<const char*>(out), size);
}

std::string hmacOf(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // HMAC returns a pointer, null on failure, where the EVP calls return 1 on success.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size)) {
        throw RuntimeError("HMAC computation failed");
    }
    return std::string(reinterpret_cast<const char*>(out), size);
}

SetUpOnce fetched;

// The core's digests, computed once over nothing: what that first computation fetches stays
// in OpenSSL's caches for every later one. One that fails here (an algorithm a restricted
// OpenSSL refuses) fails again, and is reported, where it is asked for.
void fetchDigests() {
    openssl::initOnce();
    const openssl::Use tls;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    for (const EVP_MD* md : {EVP_md5(), EVP_sha256()}) {
        (void)EVP_Digest("", 0, out, &size, md, nullptr);
    }
    (void)HMAC(EVP_sha256(), "", 0, reinterpret_cast<const unsigned char*>(""), 0, out, &size);
}

std::string evpDigest(const EVP_MD* md, std::string_view data) {
    setUpDigests();
    const openssl::Use tls;
    return evpDigestOf(md, data);
}

}  // namespace

void setUpDigests() { fetched(fetchDigests); }

std::string hmacSha256(std::string_view key, std::string_view data) {
    setUpDigests();
    const openssl::Use tls;
    return hmacOf(key, data);
}

std::string md5(std::string_view data) { return evpDigest(EVP_md5(), data); }

std::string sha256(std::string_view data) { return evpDigest(EVP_sha256(), data); }

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    // EVP_MD_CTX_free accepts null, so this also holds when construction failed before a context
    // existed.
    ~State() {
        const openssl::Use tls;
        EVP_MD_CTX_free(ctx);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    setUpDigests();
    const openssl::Use tls;
    // Stored in state_ at once: if the init below fails, ~Sha256 does not run for the half-built
    // object, but state_ is still destroyed and frees the context.
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
        throw RuntimeError("digest computation failed");
    }
}

// Defaulted here rather than in the header because unique_ptr needs the complete State to delete
// it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
    const openssl::Use tls;
    if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) {
        throw RuntimeError("digest computation failed");
    }
}

// Finalizes the context, and only the constructor initializes it: a further message needs a new
// Sha256.
std::string Sha256::digest() {
    const openssl::Use tls;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(state_->ctx, out, &size) != 1) {
        throw RuntimeError("digest computation failed");
    }
    return std::string(reinterpret_cast<const char*>(out), size);
}

bool digestsEqual(std::string_view a, std::string_view b) {
    // The sizes must be compared first, since CRYPTO_memcmp reads a.size() bytes from both sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned matters: a negative char would shift to a negative index. The high half comes
    // first, so byte 0x3f gives "3f".
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0f];
    }
    return out;
}

}  // namespace orv::update
