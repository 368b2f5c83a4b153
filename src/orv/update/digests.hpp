#pragma once

#include <memory>
#include <string>
#include <string_view>

// The digests firmware and FPGA images are checked with, over OpenSSL. Digests are raw bytes;
// hex() gives the lower-case text form the load results and logs use.
namespace orv::update {

// OpenSSL set up and each digest's implementation fetched, once: a first fetch fills
// OpenSSL's caches under its write locks, which a child forked meanwhile would find held for
// good. The binding calls it at import; otherwise the first digest does (a fork waits for it).
void setUpDigests();

std::string hmacSha256(std::string_view key, std::string_view data);
std::string md5(std::string_view data);
std::string sha256(std::string_view data);

// SHA-256 fed piece by piece, for data that arrives in pages.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view data);
    std::string digest();  // ends the computation

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Compares in time that depends only on the lengths, so a forger learns nothing from how long
// a refusal takes.
bool digestsEqual(std::string_view a, std::string_view b);

std::string hex(std::string_view bytes);

}  // namespace orv::update
