#pragma once

namespace orv::binding {

// The libraries' process-wide set-ups (curl's and OpenSSL's initialisation, the first fetch of
// the digests), made at import, on the importing thread.
void setUpLibraries();

}  // namespace orv::binding
