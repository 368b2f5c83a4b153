#pragma once

// OpenSSL's process-wide state, for the digests and curl's HTTPS alike: set up once and kept
// whole while any thread of the core may be inside OpenSSL, however the process ends.
namespace orv::openssl {

// Initialises OpenSSL once, before anything of the core uses it, without the exit hook it
// registers by default: that hook frees OpenSSL's global state when the process ends, while
// a thread may still be inside a TLS handshake, a read or a digest. A host that initialised
// OpenSSL first has registered that hook already; for that case the core's own exit hook,
// registered here and so run before OpenSSL's, closes the way in (see `Use`). OSError when
// OpenSSL cannot be initialised. The binding calls it at import, on the importing thread; a
// C++ host may call it at start-up, or leave it to the first use (a fork waits for it).
void initOnce();

// Held around every call of the core that may reach OpenSSL's global state (curl's steps of
// a transfer and its clean-ups, a digest); it initialises OpenSSL first if need be. Once the
// process has started to end, a thread that comes to one never returns: it waits for the
// end, so OpenSSL's exit hook never frees what it is using; the core's exit hook waits for
// the threads already inside to leave.
class Use {
public:
    Use();
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
};

}  // namespace orv::openssl
