// Whether a sound server listens on a unix socket: a connect() of our own,
// so that the library can tell at once, without loading a client library or
// waiting for one, whether a server is there at all.
#pragma once

#include <string>

namespace rvz {

// `path` is a file's path, or "@name" for an abstract socket.
bool UnixSocketAnswers(const std::string& path);

}  // namespace rvz
